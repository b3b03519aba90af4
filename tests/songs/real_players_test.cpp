// tarnwick-record with the players people use, from Debian's packages, each on a private
// session bus against the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh:
// one file per song, named and tagged from what the player announces, cut where the songs
// meet. The songs are tones of their own pitch, so each file tells which song it holds.

#include "tests/support/mp3_decoder.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/qt_printers.h"
#include "tests/support/real_players.h"
#include "tests/support/sound_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tarnwick::test {
namespace {

constexpr int kWindowFrames = 220; // 5 ms at 44.1 kHz

// Goertzel power of `hz` in frames [from, from + count) of the left channel.
double Power(const std::vector<int16_t>& pcm, int64_t from, int64_t count, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / 44100);
    double s1 = 0, s2 = 0;
    for (int64_t i = from; i < from + count; ++i) {
        const double s = pcm[static_cast<size_t>(2 * i)] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(count * count);
}

// Seconds of each song's tone in a file: 5 ms windows in which that tone is clearly the
// strongest.
std::vector<double> TonesIn(const QString& path, const std::vector<ToneSong>& songs)
{
    const DecodedMp3 decoded = DecodeMp3File(path);
    EXPECT_TRUE(decoded.ok) << path.toStdString();
    std::vector<double> seconds(songs.size(), 0.0);
    std::vector<double> power(songs.size());
    for (int64_t at = 0; at + kWindowFrames <= decoded.sampleFrames(); at += kWindowFrames) {
        for (size_t i = 0; i < songs.size(); ++i)
            power[i] = Power(decoded.pcm, at, kWindowFrames, songs[i].hz);
        const size_t best = size_t(std::max_element(power.begin(), power.end()) - power.begin());
        if (power[best] < 1e-4)
            continue; // silence
        bool clear = true;
        for (size_t i = 0; i < songs.size(); ++i)
            clear = clear && (i == best || power[i] * 4 < power[best]);
        if (clear)
            seconds[best] += kWindowFrames / 44100.0;
    }
    return seconds;
}

QStringList TextFrame(const QString& path, const char* id)
{
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    QStringList values;
    if (!file.isValid() || !file.hasID3v2Tag())
        return values;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameListMap()[id])
        if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame))
            for (const TagLib::String& value : text->fieldList())
                values << QString::fromUtf8(value.toCString(true));
    return values;
}

class RealPlayers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh";
        ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config")); // the user's settings stay out
        folder = dir.filePath("music");
        songFolder = dir.filePath("songs");
        QDir().mkpath(songFolder);
    }

    // Tagged FLAC files of `songs`.
    QStringList FlacSongs(const std::vector<ToneSong>& list)
    {
        songs = list;
        QStringList paths;
        for (size_t i = 0; i < songs.size(); ++i)
            paths << MakeFlacSong(songFolder, songs[i], int(i));
        return paths;
    }

    // Records while `play` starts the player (once the recorder is ready) and `played`
    // waits for it to end; the recording stops a moment after, or after `maxSeconds`.
    void Record(int maxSeconds, const std::function<bool()>& play, const std::function<bool()>& played)
    {
        QProcess recorder;
        recorder.setProcessEnvironment(environment);
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(TARNWICK_RECORD_BIN, {"--folder", folder, "--duration", QString::number(maxSeconds) + "s",
                                             "--min-seconds", "0", "--no-pass-through", "--player-tracks"});
        ASSERT_TRUE(recorder.waitForStarted(5000));
        // The first line comes once the sound is set up and the recording runs.
        while (!recorder.canReadLine() && recorder.waitForReadyRead(10'000)) {
        }
        ASSERT_TRUE(play()) << "the player did not start";
        EXPECT_TRUE(played()) << "the player did not finish";
        // The last song's sound is still on its way through the server and the held-back
        // sound of the recorder.
        QThread::msleep(1500);
        recorder.terminate();
        ASSERT_TRUE(recorder.waitForFinished(20'000));
        output = QString::fromUtf8(recorder.readAll()).replace('\r', '\n');
        EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
        files = QDir(folder).entryList({"*.mp3"}, QDir::Files, QDir::Name);
    }

    QString Path(const QString& name) const { return QDir(folder).filePath(name); }

    // One file per song, "Artist - Title.mp3", tagged, holding its song's tone and no
    // other's; returns the worst cut error in seconds (sound of another song in a file, or
    // of its own song missing from it).
    double ExpectOneTaggedFilePerSong(const std::vector<ToneSong>& expected, const QString& player)
    {
        QStringList names;
        for (const ToneSong& song : expected)
            names << song.artist + " - " + song.title + ".mp3";
        QStringList sorted = names;
        sorted.sort();
        EXPECT_EQ(files, sorted) << output.toStdString();
        for (const QString& name : files) {
            if (names.contains(name))
                continue;
            const std::vector<double> tones = TonesIn(Path(name), songs);
            QString held;
            for (size_t j = 0; j < tones.size(); ++j)
                held += QStringLiteral(" %1 s of song %2").arg(tones[j], 0, 'f', 3).arg(j + 1);
            ADD_FAILURE() << "a file of no song: " << name.toStdString() << ":" << held.toStdString();
        }
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const QString path = Path(names[int(i)]);
            if (!QFileInfo::exists(path))
                continue;
            EXPECT_EQ(TextFrame(path, "TIT2"), QStringList{expected[i].title});
            EXPECT_EQ(TextFrame(path, "TPE1"), QStringList{expected[i].artist});
            if (!expected[i].album.isEmpty()) {
                EXPECT_EQ(TextFrame(path, "TALB"), QStringList{expected[i].album});
            }
            const std::vector<double> tones = TonesIn(path, songs);
            double others = 0;
            for (size_t j = 0; j < tones.size(); ++j)
                if (std::abs(songs[j].hz - expected[i].hz) > 1)
                    others += tones[j];
            double own = 0;
            for (size_t j = 0; j < tones.size(); ++j)
                if (std::abs(songs[j].hz - expected[i].hz) <= 1)
                    own += tones[j];
            // The first song's first moments may play before the recorder saw the stream,
            // the last one's last moments after it stopped: only the cuts between songs count.
            const double missing = std::max(0.0, expected[i].seconds - own);
            std::printf("%s: %s: %.3f s of its song (of %.1f), %.3f s of others\n", qPrintable(player),
                        qPrintable(names[int(i)]), own, expected[i].seconds, others);
            worst = std::max({worst, others, missing});
        }
        std::printf("%s on %s: worst cut error %.3f s\n", qPrintable(player), OnPipeWire() ? "PipeWire" : "PulseAudio",
                    worst);
        return worst;
    }

    PrivateSessionBus bus;
    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString folder;
    QString songFolder;
    std::vector<ToneSong> songs;
    QString output;
    QStringList files;
};

const std::vector<ToneSong> kThreeSongs{
    {"First Song", "Anna Arden", "Tones", 3.0, 500},
    {"Second Song", "Ben Brook", "Tones", 3.0, 900},
    {"Third Song", "Cara Cole", "Tones", 3.0, 1400},
};

// mpv plays a gapless playlist of three tagged FLAC files.
TEST_F(RealPlayers, MpvGaplessPlaylist)
{
    if (!MpvPlayer::Available())
        GTEST_SKIP() << "mpv or mpv-mpris is not installed";
    const QStringList paths = FlacSongs(kThreeSongs);
    ASSERT_FALSE(paths.contains(QString()));
    MpvPlayer mpv;
    Record(30, [&] { return mpv.Start(environment, paths); }, [&] { return mpv.WaitForExit(25'000); });
    const double worst = ExpectOneTaggedFilePerSong(kThreeSongs, "mpv");
    EXPECT_LE(worst, 0.1) << output.toStdString();
}

} // namespace
} // namespace tarnwick::test
