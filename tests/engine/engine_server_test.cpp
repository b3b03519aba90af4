// tarnwick-record following a fake player on a private session bus, against the sound server
// of scripts/with-pulse.sh or scripts/with-pipewire.sh (skipped without one): songs made like
// real ones are cut where each begins, announced early or late; a recorder killed during a
// song loses almost nothing of it, and the next start names and tags the song's file.

#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/song_material.h"
#include "tests/support/sound_server.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;

QString TagTitle(const QString& path)
{
    TagLib::FileRef file(QFile::encodeName(path).constData());
    return file.isNull() || !file.tag() ? QString() : QString::fromUtf8(file.tag()->title().toCString(true));
}

class SongCutsOnTheServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            GTEST_SKIP() << "needs the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh";
        ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        folder = dir.filePath("music");
    }

    // Writes the songs as raw files and returns the player's --song arguments.
    QStringList SongArguments(const std::vector<MaterialSong>& songs)
    {
        QStringList arguments;
        for (size_t k = 0; k < songs.size(); ++k) {
            const QString path = dir.filePath(QStringLiteral("song%1.raw").arg(k));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(PcmBytes(songs[k].pcm));
            const double seconds = double(songs[k].frames()) / kRate;
            arguments << "--song"
                      << QStringLiteral("/t/%1|%2|Material||%3|440|0|%4").arg(k).arg(songs[k].title).arg(seconds, 0, 'f', 6).arg(path);
        }
        return arguments;
    }

    // Starts tarnwick-record and waits for its first line: it records from then on.
    void StartRecorder(QProcess& recorder, const QStringList& extra = {})
    {
        QProcessEnvironment withLog = environment;
        withLog.insert("QT_LOGGING_RULES", "tarnwick.capture.*=true");
        recorder.setProcessEnvironment(withLog);
        recorder.setProcessChannelMode(QProcess::MergedChannels);
        recorder.start(TARNWICK_RECORD_BIN,
                       QStringList{"--folder", folder, "--min-seconds", "0"} + extra);
        ASSERT_TRUE(recorder.waitForStarted(5000));
        while (!recorder.canReadLine() && recorder.waitForReadyRead(10'000)) {
        }
        // It records once the virtual device is the default.
        QElapsedTimer waited;
        waited.start();
        while (DefaultSinkName() != "tarnwick_fennick" && waited.elapsed() < 20'000)
            QThread::msleep(50);
        ASSERT_EQ(DefaultSinkName(), "tarnwick_fennick");
    }

    void StartPlayer(QProcess& player, const QStringList& arguments)
    {
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player.start(TARNWICK_FAKE_PLAYER_BIN, arguments);
        ASSERT_TRUE(player.waitForStarted(5000));
    }

    // The first stream after the recorder set up its device may wait seconds before it
    // plays; a short first one lets the player's clock tell what reached the recorder.
    void WarmUp()
    {
        QProcess warmUp;
        ASSERT_NO_FATAL_FAILURE(StartPlayer(warmUp, {"--name", "warmup", "--song", "/t/w|Warm Up|Material||1|440|1"}));
        ASSERT_TRUE(warmUp.waitForFinished(20'000));
    }

    QString SongFile(const QString& title) const { return QDir(folder).filePath("Material - " + title + ".mp3"); }

    PrivateSessionBus bus;
    QTemporaryDir dir;
    QProcessEnvironment environment;
    QString folder;
};

// The songs played gaplessly by a player that announces each 0.5 s early, or 0.8 s late,
// into a recorder started first: one file per song, each beginning within 20 ms of its song's
// first sample, the first song's from the first sample the capture delivered.
TEST_F(SongCutsOnTheServer, EachSongsFileBeginsAtItsFirstSample)
{
    // Of a length no player would round to, as a real song's.
    const std::vector<MaterialSong> songs = SongMaterial(kRate, 4.25);
    const std::vector<int16_t> played = JoinSongs(songs);
    const std::vector<int64_t> starts = SongStarts(songs);
    const QStringList songArguments = SongArguments(songs);
    const int seconds = static_cast<int>(played.size() / 2 / kRate) + 4;
    std::vector<std::vector<double>> errorsMs(songs.size());
    for (const char* announcement : {"--announce-early", "--announce-late"}) {
        SCOPED_TRACE(announcement);
        QDir(folder).removeRecursively();
        QProcess recorder;
        ASSERT_NO_FATAL_FAILURE(StartRecorder(recorder, {"--duration", QString::number(seconds + 3) + "s"}));
        QProcess player;
        const QString by = QString(announcement) == "--announce-early" ? "0.5" : "0.8";
        ASSERT_NO_FATAL_FAILURE(StartPlayer(player, QStringList{"--name", "material", announcement, by} + songArguments));
        EXPECT_TRUE(player.waitForFinished(seconds * 1000 + 10'000));
        ASSERT_TRUE(recorder.waitForFinished(seconds * 1000 + 25'000));
        const QString output = QString::fromUtf8(recorder.readAll());
        EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
        const QStringList files = QDir(folder).entryList({"*.mp3"}, QDir::Files, QDir::Name);
        EXPECT_EQ(files.size(), static_cast<qsizetype>(songs.size())) << files.join(", ").toStdString() << "\n"
                                                                       << output.toStdString();
        bool off = false;
        for (size_t k = 0; k < songs.size(); ++k) {
            SCOPED_TRACE(songs[k].title.toStdString());
            const DecodedMp3 decoded = DecodeMp3File(SongFile(songs[k].title), true);
            ASSERT_TRUE(decoded.ok) << decoded.error.toStdString() << "\n" << output.toStdString();
            // The file's sound 1.5 s in, found in what was played, tells where the file begins.
            const int64_t probeAt = FramesFor(1.5, kRate);
            ASSERT_GT(decoded.sampleFrames(), probeAt + 4096);
            const int64_t found = Locate(decoded.pcm, probeAt, 4096, played, starts[k] + probeAt, kRate / 2);
            int64_t offset = found - probeAt - starts[k];
            if (k == 0) {
                // The first song's file may begin with the digital zero a new stream starts
                // with; the song begins where its sound does.
                int64_t sound = 0;
                while (sound < decoded.sampleFrames() && decoded.pcm[size_t(2 * sound)] == 0
                       && decoded.pcm[size_t(2 * sound + 1)] == 0)
                    ++sound;
                offset += sound;
            }
            errorsMs[k].push_back(double(offset) * 1000.0 / kRate);
            off = off || std::abs(errorsMs[k].back()) > 20.0;
        }
        if (off)
            std::printf("%s\n", qPrintable(output));
    }
    std::printf("cut error by song start (ms) on %s, announced 0.5 s early and 0.8 s late:\n",
                OnPipeWire() ? "PipeWire" : "PulseAudio");
    for (size_t k = 0; k < songs.size(); ++k) {
        std::vector<double> sizes;
        for (const double e : errorsMs[k])
            sizes.push_back(std::abs(e));
        std::sort(sizes.begin(), sizes.end());
        std::printf("  %-28s errors", songs[k].start.toUtf8().constData());
        for (const double e : errorsMs[k])
            std::printf(" %7.2f", e);
        std::printf("   median %6.2f  worst %6.2f\n", sizes[sizes.size() / 2], sizes.back());
        // The first song's too: the capture may miss the first block or two the server renders
        // ahead of a new stream (10 ms each on PulseAudio), no more.
        EXPECT_LE(sizes.back(), 20.0) << songs[k].start.toStdString();
    }
}

// tarnwick-record follows a player's song and is killed 8 s into it, 6 s of which it holds
// back; started again, it writes the held sound into the song's file and names and tags it.
// The file holds the song from its first sample to within 0.3 s of the kill.
TEST_F(SongCutsOnTheServer, AKilledRecordersSongIsWholeUpToTheKillAfterTheNextStart)
{
    const std::vector<int16_t> song = MusicLikePcm(FramesFor(20.0, kRate), kRate, 21);
    const QStringList songArguments = SongArguments({{"Killed Song", "", song}});
    QProcess recorder;
    ASSERT_NO_FATAL_FAILURE(StartRecorder(recorder));
    ASSERT_NO_FATAL_FAILURE(WarmUp());
    QProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player, QStringList{"--name", "killed"} + songArguments));
    // The player says when its first frame goes to the server.
    while (!player.canReadLine() && player.waitForReadyRead(10'000)) {
    }
    QElapsedTimer played;
    played.start();
    QThread::msleep(8'000);
    ::kill(static_cast<pid_t>(recorder.processId()), SIGKILL);
    const double killedAt = double(played.elapsed()) / 1000.0;
    ASSERT_TRUE(recorder.waitForFinished(20'000));
    QProcess next;
    const QString killedOutput = QString::fromUtf8(recorder.readAll());
    // What both runs said, when something below fails.
    const auto tell = qScopeGuard([&] {
        if (HasFailure())
            std::printf("the killed run:\n%s\nthe next run:\n%s\n", qPrintable(killedOutput), qPrintable(QString::fromUtf8(next.readAll())));
    });
    player.kill();
    player.waitForFinished(5000);
    // Its sound ends with it, or it would go on into the next start's recording.
    EXPECT_TRUE(WaitUntil([] {
        const auto inputs = SinkInputs();
        return std::none_of(inputs.begin(), inputs.end(), [](const SinkInputText& input) {
            return input.text.find("Tarnwick Fake Player") != std::string::npos;
        });
    }, 10'000)) << "the killed player's sound plays on";
    EXPECT_FALSE(QDir(folder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty())
        << "the held sound is on disk";

    // The next start finishes what the killed run held.
    ASSERT_NO_FATAL_FAILURE(StartRecorder(next, {"--duration", "1s"}));
    ASSERT_TRUE(next.waitForFinished(30'000));
    const QString path = SongFile("Killed Song");
    ASSERT_TRUE(QFile::exists(path)) << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
    EXPECT_EQ(TagTitle(path), "Killed Song");
    EXPECT_TRUE(QDir(folder).entryList({".tarnwick-held-*"}, QDir::Files | QDir::Hidden).isEmpty());
    // One stream, as a player decodes it: its Info frame's delay and padding cut.
    const DecodedMp3 decoded = DecodeMp3File(path, true);
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    const auto infoFrames = std::count_if(decoded.frames.begin(), decoded.frames.end(),
                                          [](const Mp3FrameHeader& frame) { return frame.xingOrInfo; });
    EXPECT_EQ(infoFrames, 1) << "one stream, its Info frame first";
    EXPECT_TRUE(!decoded.frames.empty() && decoded.frames.front().xingOrInfo);
    // The file's second second and its last one, found in the song.
    const int64_t probe = 4096;
    const int64_t head = FramesFor(1.0, kRate);
    const int64_t tail = decoded.sampleFrames() - kRate;
    ASSERT_GT(tail, head);
    const int64_t headInSong = Locate(decoded.pcm, head, probe, song, head, kRate / 4);
    const int64_t tailInSong = Locate(decoded.pcm, tail, probe, song, tail, kRate / 2);
    const double begins = double(headInSong - head) / kRate;
    const double ends = double(tailInSong + kRate) / kRate;
    std::printf("killed %.3f s into the song; its file holds it from %.3f s to %.3f s: %.3f s lost\n", killedAt,
                begins, ends, killedAt - ends);
    EXPECT_NEAR(begins, 0.0, 0.1) << "the song from its start (a new stream's first few tens of ms may not be captured)";
    EXPECT_LE(killedAt - ends, 0.3);
    // The decoded length is the song's stretch the file holds: nothing inserted or lost inside.
    EXPECT_NEAR(double(tailInSong - tail), double(headInSong - head), 2.0);
}

} // namespace
} // namespace tarnwick::test
