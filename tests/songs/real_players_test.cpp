// tarnwick-record with the players people use, from Debian's packages, each on a private
// session bus against the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh:
// one file per song, named and tagged from what the player announces, cut where the songs
// meet. The songs are tones of their own pitch, so each file tells which song it holds.

#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_analysis.h"
#include "tests/support/pcm_generators.h"
#include "tests/support/qt_printers.h"
#include "tests/support/real_players.h"
#include "tests/support/recorder_session.h"
#include "tests/support/song_material.h"
#include "tests/support/sound_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tarnwick::test {
namespace {

constexpr int kWindowFrames = 220; // 5 ms at 44.1 kHz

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
            power[i] = TonePower(decoded.pcm, at, kWindowFrames, songs[i].hz);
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

class RealPlayers : public ::testing::Test, protected RecorderSession {
protected:
    RealPlayers() : RecorderSession(true) {} // VLC runs as another user

    void SetUp() override
    {
        if (!HasSoundServer())
            GTEST_SKIP() << "needs the sound server of scripts/with-pulse.sh or scripts/with-pipewire.sh";
        ASSERT_TRUE(ready()) << "no private session bus";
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
        // Tracks under five seconds are deleted, as users have it at first: some players open
        // a stream for a moment, without sound, before the one they play in.
        ASSERT_TRUE(Start(recorder, TARNWICK_RECORD_BIN,
                          {"--folder", folder, "--duration", QString::number(maxSeconds) + "s", "--min-seconds", "5",
                           "--no-pass-through", "--player-tracks"}));
        ASSERT_TRUE(play()) << "the player did not start";
        EXPECT_TRUE(played()) << "the player did not finish";
        // The last song's sound is still on its way through the server and the held-back
        // sound of the recorder.
        QThread::msleep(1500);
        recorder.terminate();
        ASSERT_TRUE(Finish(recorder, 20'000));
        EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
    }

    // One file per song, "Artist - Title.mp3", tagged, holding its song's tone and no
    // other's; returns the worst cut error in seconds (sound of another song in a file, or
    // of its own song missing from it).
    double ExpectOneTaggedFilePerSong(const std::vector<ToneSong>& expected, const QString& player,
                                      bool firstBeginsLate = false)
    {
        QStringList names;
        for (const ToneSong& song : expected)
            names << song.artist + " - " + song.title + ".mp3";
        // A track of no song is named by the time it began: it sorts before the songs.
        QStringList songFiles;
        for (const QString& name : files) {
            if (names.contains(name)) {
                songFiles << name;
                continue;
            }
            const std::vector<double> tones = TonesIn(Path(name), songs);
            double sound = 0;
            QString held;
            for (size_t j = 0; j < tones.size(); ++j) {
                held += QStringLiteral(" %1 s of song %2").arg(tones[j], 0, 'f', 3).arg(j + 1);
                sound += tones[j];
            }
            std::printf("%s: a file of no song: %s:%s\n", qPrintable(player), qPrintable(name), qPrintable(held));
            // Allowed: a stream the player opens without sound as it starts; and a radio's
            // sound before its first stream title is known, which is no title's.
            const bool silent = sound < 0.05;
            const bool beforeFirstTitle = firstBeginsLate && name == files.first() && sound - tones[0] < 0.05
                                          && tones[0] < 1.5;
            EXPECT_TRUE(silent || beforeFirstTitle) << name.toStdString() << ":" << held.toStdString();
        }
        QStringList sorted = names;
        sorted.sort();
        EXPECT_EQ(songFiles, sorted) << output.toStdString();
        double worst = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const QString path = Path(names[int(i)]);
            if (!QFileInfo::exists(path))
                continue;
            EXPECT_EQ(Id3TextFrame(path, "TIT2"), QStringList{expected[i].title});
            EXPECT_EQ(Id3TextFrame(path, "TPE1"), QStringList{expected[i].artist});
            if (!expected[i].album.isEmpty()) {
                EXPECT_EQ(Id3TextFrame(path, "TALB"), QStringList{expected[i].album});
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
            const double missing = firstBeginsLate && i == 0 ? 0.0 : std::max(0.0, expected[i].seconds - own);
            std::printf("%s: %s: %.3f s of its song (of %.1f), %.3f s of others\n", qPrintable(player),
                        qPrintable(names[int(i)]), own, expected[i].seconds, others);
            worst = std::max({worst, others, missing});
        }
        std::printf("%s on %s: %zu songs, %lld files, worst cut error %.3f s\n", qPrintable(player),
                    OnPipeWire() ? "PipeWire" : "PulseAudio", expected.size(), qlonglong(files.size()), worst);
        return worst;
    }

    QStringList Mp3Songs(const std::vector<ToneSong>& list)
    {
        songs = list;
        QStringList paths;
        for (size_t i = 0; i < songs.size(); ++i)
            paths << MakeMp3Song(songFolder, songs[i], int(i));
        return paths;
    }

    // The station plays `list` once while `player` listens; one file per title.
    template <typename Listen>
    void RecordRadio(const QString& player, Listen listen)
    {
        const std::vector<ToneSong> list{
            {"First Song", "Anna Arden", "", 8.0, 500},
            {"Second Song", "Ben Brook", "", 6.0, 900},
            {"Third Song", "Cara Cole", "", 6.0, 1400},
        };
        const QStringList paths = Mp3Songs(list);
        ASSERT_FALSE(paths.contains(QString()));
        RadioStation station;
        ASSERT_TRUE(station.Start(dir.path(), paths)) << station.Output().toStdString();
        listen(station.url());
        std::vector<ToneSong> expected = list;
        for (ToneSong& song : expected)
            song.album.clear();
        const double worst = ExpectOneTaggedFilePerSong(expected, player, true);
        EXPECT_LE(worst, 0.25) << output.toStdString();
    }

    QString songFolder;
    std::vector<ToneSong> songs;
};

// Songs a little longer than the shortest track kept.
const std::vector<ToneSong> kThreeSongs{
    {"First Song", "Anna Arden", "Tones", 5.5, 500},
    {"Second Song", "Ben Brook", "Tones", 5.5, 900},
    {"Third Song", "Cara Cole", "Tones", 5.5, 1400},
};

// mpv plays a gapless playlist of three tagged FLAC files.
TEST_F(RealPlayers, MpvGaplessPlaylist)
{
    if (!MpvPlayer::Available())
        GTEST_SKIP() << "mpv or mpv-mpris is not installed";
    const QStringList paths = FlacSongs(kThreeSongs);
    ASSERT_FALSE(paths.contains(QString()));
    MpvPlayer mpv;
    Record(40, [&] { return mpv.Start(environment, paths); }, [&] { return mpv.WaitForExit(35'000); });
    const double worst = ExpectOneTaggedFilePerSong(kThreeSongs, "mpv");
    EXPECT_LE(worst, 0.1) << output.toStdString();
}

// mpv plays songs made like real ones gaplessly (a loud start, a fade-in, a click before
// near-silence, 280 ms of digital zero, a crossfade, a fade-out into a loud start): each
// song's file begins and ends within 20 ms of the song's own first and last sample (the
// median within 5 ms), and the files hold every sample once.
TEST_F(RealPlayers, MpvGaplessMaterialIsCutAtEachSongsFirstAndLastSample)
{
    if (!MpvPlayer::Available())
        GTEST_SKIP() << "mpv or mpv-mpris is not installed";
    constexpr int kRate = 44100;
    const std::vector<MaterialSong> material = SongMaterial(kRate, 5.25);
    const std::vector<int16_t> played = JoinSongs(material);
    const std::vector<int64_t> starts = SongStarts(material);
    QStringList paths;
    for (size_t k = 0; k < material.size(); ++k) {
        const QString raw = QDir(songFolder).filePath(QStringLiteral("material%1.raw").arg(k));
        const QString flac = QDir(songFolder).filePath(QStringLiteral("material%1.flac").arg(k));
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PcmBytes(material[k].pcm));
        file.close();
        QProcess sox;
        sox.start("sox", {"-t", "raw", "-r", QString::number(kRate), "-e", "signed-integer", "-b", "16", "-c", "2", "-L",
                          raw, flac});
        ASSERT_TRUE(sox.waitForFinished(20'000) && sox.exitCode() == 0) << sox.readAllStandardError().toStdString();
        QProcess tags;
        tags.start("metaflac", {"--remove-all-tags", "--set-tag=TITLE=" + material[k].title, "--set-tag=ARTIST=Material",
                                "--set-tag=TRACKNUMBER=" + QString::number(k + 1), flac});
        ASSERT_TRUE(tags.waitForFinished(20'000) && tags.exitCode() == 0);
        paths << flac;
    }
    // Where each cut went and why, in the log of a failure.
    environment.insert("QT_LOGGING_RULES", "tarnwick.capture.cuts=true");
    MpvPlayer mpv;
    Record(45, [&] { return mpv.Start(environment, paths); }, [&] { return mpv.WaitForExit(40'000); });
    QStringList names;
    for (const MaterialSong& song : material)
        names << "Material - " + song.title + ".mp3";
    QStringList sorted = names;
    sorted.sort();
    ASSERT_EQ(files, sorted) << "one file per song, no other\n" << output.toStdString();

    // Where each file's sound lies in what was played: a probe 1.5 s after its start and one
    // 1.5 s before its end, found in the played sound.
    const int64_t probe = 4096;
    const int64_t inset = FramesFor(1.5, kRate);
    std::vector<int64_t> fileStart(material.size()), fileEnd(material.size());
    std::vector<double> startErrorMs(material.size()), endErrorMs(material.size());
    for (size_t k = 0; k < material.size(); ++k) {
        SCOPED_TRACE(material[k].title.toStdString());
        const DecodedMp3 decoded = DecodeMp3File(Path(names[int(k)]), true);
        ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
        const int64_t frames = decoded.sampleFrames();
        ASSERT_GT(frames, 2 * inset + probe);
        const int64_t songEnd = starts[k] + material[k].frames();
        fileStart[k] = Locate(decoded.pcm, inset, probe, played, starts[k] + inset, kRate / 2) - inset;
        const int64_t tailAt = frames - inset - probe;
        fileEnd[k] = Locate(decoded.pcm, tailAt, probe, played, songEnd - inset - probe, kRate / 2) + inset + probe;
        // The first file may begin with the digital zero a new stream starts with, the last
        // end with the zero of a stream that ended (after the encoder, a faint ringing below
        // -50 dBFS): the song is where its sound is.
        auto silent = [&](int64_t f) {
            return std::abs(int{decoded.pcm[size_t(2 * f)]}) < 104 && std::abs(int{decoded.pcm[size_t(2 * f + 1)]}) < 104;
        };
        if (k == 0)
            for (int64_t f = 0; f < frames && silent(f); ++f)
                ++fileStart[k];
        if (k + 1 == material.size())
            for (int64_t f = frames - 1; f >= 0 && silent(f); --f)
                --fileEnd[k];
        startErrorMs[k] = double(fileStart[k] - starts[k]) * 1000.0 / kRate;
        endErrorMs[k] = double(fileEnd[k] - songEnd) * 1000.0 / kRate;
        if (k > 0) {
            EXPECT_EQ(fileStart[k], fileEnd[k - 1]) << "every sample once: the file before ends where this one begins";
        }
    }
    std::printf("mpv on %s, cut error (ms) at each song's first and last sample:\n", OnPipeWire() ? "PipeWire" : "PulseAudio");
    std::vector<double> all;
    for (size_t k = 0; k < material.size(); ++k) {
        std::printf("  %-28s start %7.2f  end %7.2f\n", material[k].start.toUtf8().constData(), startErrorMs[k], endErrorMs[k]);
        // The first song's start is where the capture of a new stream begins, which may miss
        // the few milliseconds the server rendered ahead; every cut between two songs counts.
        if (k > 0)
            all.push_back(std::abs(startErrorMs[k]));
        EXPECT_LE(std::abs(startErrorMs[k]), 20.0) << material[k].start.toStdString();
        EXPECT_LE(std::abs(endErrorMs[k]), 20.0) << material[k].start.toStdString();
        if (k + 1 < material.size())
            all.push_back(std::abs(endErrorMs[k]));
    }
    std::sort(all.begin(), all.end());
    std::printf("  cuts between songs: median %.2f, worst %.2f\n", all[all.size() / 2], all.back());
    EXPECT_LE(all[all.size() / 2], 5.0);
}

// VLC plays the same files; it stops between two songs and plays the next one in a new stream.
TEST_F(RealPlayers, VlcPlaylist)
{
    if (!VlcPlayer::Available())
        GTEST_SKIP() << "VLC is not installed";
    // VLC itself may drop up to a few seconds of the start of its first song ("playback way
    // too late: flushing buffers" in its log, on a busy machine): that song is longer, and only
    // what it played counts there.
    std::vector<ToneSong> list = kThreeSongs;
    list[0].seconds = 9;
    const QStringList paths = FlacSongs(list);
    ASSERT_FALSE(paths.contains(QString()));
    VlcPlayer vlc;
    Record(40, [&] { return vlc.Start(environment, paths, dir.path()); }, [&] { return vlc.WaitForExit(35'000); });
    const double worst = ExpectOneTaggedFilePerSong(list, "VLC", true);
    // Each song's new stream starts its file where its sound begins: nothing of it in the
    // file before.
    EXPECT_LE(worst, 0.15) << output.toStdString();
    if (HasFailure())
        std::printf("VLC said: %s\n", qPrintable(vlc.Output()));
}

// Audacious without a window, its MPRIS 2 plugin switched on.
TEST_F(RealPlayers, AudaciousPlaylist)
{
    if (!AudaciousPlayer::Available())
        GTEST_SKIP() << "Audacious is not installed";
    // Audacious gives a song's length in whole seconds (5 s for these 5.5 s songs): no cut
    // may be chained from it.
    const QStringList paths = FlacSongs(kThreeSongs);
    ASSERT_FALSE(paths.contains(QString()));
    AudaciousPlayer audacious;
    Record(40, [&] { return audacious.Start(environment, paths, dir.path()); },
           [&] { return audacious.WaitUntilPlayed(35'000); });
    const double worst = ExpectOneTaggedFilePerSong(kThreeSongs, "Audacious");
    EXPECT_LE(worst, 0.25) << output.toStdString() << audacious.Output().toStdString();
}

// Strawberry plays a gapless playlist of the tagged files, as a desktop user has it.
TEST_F(RealPlayers, StrawberryPlaylist)
{
    if (!StrawberryPlayer::Available())
        GTEST_SKIP() << "Strawberry is not installed";
    const QStringList paths = FlacSongs(kThreeSongs);
    ASSERT_FALSE(paths.contains(QString()));
    StrawberryPlayer strawberry;
    Record(50, [&] { return strawberry.Start(environment, paths, dir.path()); },
           [&] { return strawberry.WaitUntilPlayed(40'000); });
    const double worst = ExpectOneTaggedFilePerSong(kThreeSongs, "Strawberry");
    EXPECT_LE(worst, 0.25) << output.toStdString();
    if (HasFailure())
        std::printf("Strawberry said: %s\n", qPrintable(strawberry.Output().right(3000)));
}

// Chromium plays a page whose <audio> plays the songs and names each one to the media
// session; the sound comes from its audio process, a child of the browser's.
TEST_F(RealPlayers, ChromiumWebPlayer)
{
    if (!ChromiumPlayer::Available())
        GTEST_SKIP() << "chromium, Xvfb or python3 is not installed";
    const QStringList paths = FlacSongs(kThreeSongs);
    ASSERT_FALSE(paths.contains(QString()));
    ChromiumPlayer chromium;
    Record(50, [&] { return chromium.Start(environment, paths, kThreeSongs, dir.path()); },
           [&] { return chromium.WaitUntilPlayed(45'000); });
    const double worst = ExpectOneTaggedFilePerSong(kThreeSongs, "Chromium");
    EXPECT_LE(worst, 0.25) << output.toStdString();
    if (HasFailure())
        std::printf("Chromium said: %s\n", qPrintable(chromium.Output().right(3000)));
}

// A second window begins to play in the middle of the first song and announces nothing; the
// browser's player switches to it (its page's title, no artist) and its sound comes in a
// stream of its own: the songs of the first window are still one file each, named after them.
TEST_F(RealPlayers, ChromiumSecondTab)
{
    if (!ChromiumPlayer::Available())
        GTEST_SKIP() << "chromium, Xvfb or python3 is not installed";
    const std::vector<ToneSong> list(kThreeSongs.begin(), kThreeSongs.begin() + 2);
    const QStringList paths = FlacSongs(list);
    ASSERT_FALSE(paths.contains(QString()));
    ChromiumPlayer chromium;
    Record(50, [&] { return chromium.Start(environment, paths, list, dir.path(), 3000); },
           [&] { return chromium.WaitUntilPlayed(45'000); });
    QStringList names;
    for (const ToneSong& song : list)
        names << song.artist + " - " + song.title + ".mp3";
    EXPECT_EQ(files, names) << output.toStdString();
    for (int i = 0; i < files.size() && i < names.size(); ++i) {
        EXPECT_EQ(Id3TextFrame(Path(files[i]), "TIT2"), QStringList{list[size_t(i)].title});
        // Each song whole in its file: the second window's start did not cut the first song.
        // The second window plays on a little after the last song (its sound is in the
        // stream recorded, the one connected longest).
        const double seconds = double(DecodeMp3File(Path(files[i])).sampleFrames()) / 44100;
        EXPECT_GE(seconds, list[size_t(i)].seconds - 0.3) << files[i].toStdString();
        if (i == 0) {
            EXPECT_LE(seconds, list[0].seconds + 0.3) << files[i].toStdString();
        }
    }
}

// Internet radio in mpv: its title is the stream's address until the first stream title,
// then "Artist - Title"; the length grows once a second.
TEST_F(RealPlayers, RadioInMpv)
{
    if (!MpvPlayer::Available() || !RadioStation::Available())
        GTEST_SKIP() << "mpv, mpv-mpris, icecast2 or ezstream is not installed";
    RecordRadio("mpv radio", [&](const QString& url) {
        MpvPlayer mpv;
        Record(50, [&] { return mpv.Start(environment, {url}); }, [&] { return mpv.WaitForExit(45'000); });
    });
}

// Internet radio in VLC: the station in the title, the stream title in vlc:nowplaying.
TEST_F(RealPlayers, RadioInVlc)
{
    if (!VlcPlayer::Available() || !RadioStation::Available())
        GTEST_SKIP() << "VLC, icecast2 or ezstream is not installed";
    RecordRadio("VLC radio", [&](const QString& url) {
        VlcPlayer vlc;
        Record(50, [&] { return vlc.Start(environment, {url}, dir.path()); }, [&] { return vlc.WaitForExit(45'000); });
    });
    for (const QString& name : files) {
        if (!name.startsWith("Recorded_")) {
            EXPECT_EQ(Id3TextFrame(Path(name), "TRSN"), QStringList{RadioStation::kStationName}) << name.toStdString();
        }
    }
}

} // namespace
} // namespace tarnwick::test
