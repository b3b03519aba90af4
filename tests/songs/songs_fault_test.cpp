// tarnwick-record against players that send what they should not, each test with a sound
// server of the run's kind and a session bus of its own: a cover that is a FIFO or no
// picture, a flood of songs with huge titles or covers, a sound server restart in the middle of
// a song. The recorder must neither hang nor grow, and must keep every second it heard.

#include "tests/support/mp3_decoder.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recorder_session.h"
#include "tests/support/wait.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "songs_fault_test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Whether `process` has ended, waiting up to `timeoutMs`. QProcess's own wait says false for a
// process whose end was already seen while a wait handled events.
bool Ended(QProcess& process, int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

// The peak memory of a running process, in MiB (VmHWM).
double PeakMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return -1;
}

class SongsFaultTest : public ::testing::Test {
protected:
    SongsFaultTest() : server(PrivateSoundServer::Current()) {}

    // A minute on PulseAudio; on PipeWire, whose run comes second, long enough for memory or
    // files that grow with each song to show many times over, and under a minute in all.
    static int FloodSeconds() { return PrivateSoundServer::Current() == PrivateSoundServer::Kind::PipeWire ? 40 : 60; }

    void SetUp() override
    {
        App();
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        ASSERT_FALSE(bus.address().isEmpty()) << "no private session bus";
        environment = server.environment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        folder = files.filePath("out");
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    void TearDown() override
    {
        for (QProcess* process : {&player, &recorder})
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10'000);
            }
    }

    void StartRecorder(const QStringList& extra = {})
    {
        recorder.setProcessEnvironment(environment);
        recorder.start(TARNWICK_RECORD_BIN, QStringList{"--folder", folder, "--split-ms", "0"} + extra);
        ASSERT_TRUE(recorder.waitForStarted(10'000));
        ASSERT_TRUE(WaitUntil([&] { return server.DefaultSink() == "tarnwick_fennick"; }, 20'000))
            << QString::fromLocal8Bit(recorder.readAll()).toStdString();
    }
    void StartPlayer(const QStringList& arguments)
    {
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player.start(TARNWICK_FLOOD_PLAYER_BIN, arguments);
        ASSERT_TRUE(player.waitForStarted(10'000));
        ASSERT_TRUE(WaitUntil([&] {
            player.waitForReadyRead(20);
            return player.readAll().contains("playing");
        }, 20'000));
        playing.start();
    }
    // Stops the recorder as a user does; how long it took, in ms (-1: it did not end).
    qint64 StopRecorder(int signalNumber = SIGTERM, int waitMs = 20'000)
    {
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(recorder.processId()), signalNumber);
        const bool ended = Ended(recorder, waitMs);
        output = QString::fromLocal8Bit(recorder.readAll());
        return ended ? clock.elapsed() : -1;
    }
    std::pair<double, double> Flood(const QStringList& playerArguments);
    QStringList Mp3Names() const { return QDir(folder).entryList({"*.mp3"}, QDir::Files, QDir::Name); }
    double DecodedSeconds() const
    {
        double seconds = 0;
        for (const QString& name : Mp3Names()) {
            const DecodedMp3 decoded = DecodeMp3File(QDir(folder).filePath(name));
            EXPECT_TRUE(decoded.ok) << name.toStdString();
            seconds += decoded.seconds();
        }
        return seconds;
    }
    int Covers(const QString& name) const
    {
        TagLib::MPEG::File file(QFile::encodeName(QDir(folder).filePath(name)).constData());
        return file.hasID3v2Tag() ? int(file.ID3v2Tag()->frameListMap()["APIC"].size()) : 0;
    }
    void ExpectSoundGivenBack()
    {
        EXPECT_EQ(server.DefaultSink(), "builtin_analog");
        EXPECT_FALSE(server.SinkNames().contains("tarnwick_fennick"));
        EXPECT_TRUE(output.contains("Sound restored.")) << output.toStdString();
    }

    PrivateSoundServer server;
    PrivateSessionBus bus;
    QTemporaryDir files;
    QProcessEnvironment environment;
    QString folder;
    QProcess recorder;
    QProcess player;
    QElapsedTimer playing;
    QString output;
};

// The floods: how much the client library holds, and how sound and stream events arrive,
// differ between PulseAudio and PipeWire.
class SongsFloodTest : public SongsFaultTest {};

// A player whose cover is a FIFO nobody writes to: opening it for reading would wait for a
// writer for good. The recorder goes on, stops within 2 s of SIGTERM, gives the sound back
// and keeps every second it heard.
TEST_F(SongsFaultTest, AFifoAsCoverHangsNothing)
{
    const QString fifo = files.filePath("cover.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    StartRecorder({"--min-seconds", "0"});
    StartPlayer({"--name", "fifo", "--seconds", "20", "--every", "1.5", "--art-url", "file://" + fifo});
    // A song's track closed, named and tagged while the FIFO is the cover: past the place a
    // wait on it would hang. The player plays on meanwhile.
    EXPECT_TRUE(WaitUntil([&] { return !QDir(folder).entryList({"Flood - *.mp3"}, QDir::Files).isEmpty(); }, 15'000))
        << "no song's track was finished";
    const double heard = playing.elapsed() / 1000.0;
    const qint64 stopMs = StopRecorder(SIGTERM, 15'000);
    ASSERT_GE(stopMs, 0) << "the recorder hung: " << output.toStdString();
    std::printf("stopped %lld ms after SIGTERM; %.2f s played, %.2f s in %lld files\n", static_cast<long long>(stopMs),
                heard, DecodedSeconds(), static_cast<long long>(Mp3Names().size()));
    EXPECT_LT(stopMs, 2000);
    EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
    ExpectSoundGivenBack();
    EXPECT_GE(Mp3Names().size(), 3) << output.toStdString();
    // Counted from the second song on: where the first one begins in the stream is the
    // songs layer's to place, and not what is looked at here.
    EXPECT_GE(DecodedSeconds(), heard - 1.5 - 0.5) << output.toStdString();
    for (const QString& name : Mp3Names())
        EXPECT_EQ(Covers(name), 0) << name.toStdString();
}

// A player that sends a new song every few tenths of a second for FloodSeconds(), each with
// megabytes of title or of cover. Returns the recorder's peak memory (MiB) and the size of
// its files beyond their sound (MiB).
std::pair<double, double> SongsFaultTest::Flood(const QStringList& playerArguments)
{
    StartRecorder({"--min-seconds", "0"});
    StartPlayer(QStringList{"--name", "flood", "--seconds", QString::number(FloodSeconds())} + playerArguments);
    double peak = 0;
    while (player.state() != QProcess::NotRunning && playing.elapsed() < (FloodSeconds() + 20) * 1000) {
        peak = std::max(peak, PeakMiB(recorder.processId()));
        player.waitForFinished(500);
    }
    peak = std::max(peak, PeakMiB(recorder.processId()));
    EXPECT_GE(StopRecorder(SIGINT), 0) << output.toStdString();
    qint64 bytes = 0;
    for (const QString& name : Mp3Names())
        bytes += QFileInfo(QDir(folder).filePath(name)).size();
    const double seconds = DecodedSeconds();
    const double beyondMiB = (double(bytes) - seconds * 128000 / 8) / (1024.0 * 1024.0);
    std::printf("peak memory %.1f MiB; %lld files, %.1f s of sound, %.2f MiB beyond it\n", peak,
                static_cast<long long>(Mp3Names().size()), seconds, beyondMiB);
    EXPECT_GE(seconds, FloodSeconds() - 3.0) << output.toStdString();
    ExpectSoundGivenBack();
    return {peak, beyondMiB};
}

// A 15 MB cover with every song, a song every 0.3 s: no cover that big is taken, and none
// is held once per track.
TEST_F(SongsFloodTest, AFloodOfHugeCoversKeepsMemoryAndFilesBounded)
{
    const QString cover = files.filePath("cover.png");
    // A real PNG whose pixels cannot be compressed.
    QImage image(2300, 2300, QImage::Format_RGB888);
    uint32_t seed = 1;
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = uchar(seed >> 24);
        }
    }
    ASSERT_TRUE(image.save(cover, "PNG", 0));
    ASSERT_GT(QFileInfo(cover).size(), 15 * 1024 * 1024);
    const auto [peak, beyond] = Flood({"--every", "0.3", "--art-url", cover});
    EXPECT_LT(peak, 100.0);
    EXPECT_LT(beyond, 5.0);
}

// 8 MB titles, a song every 0.35 s: neither the songs kept nor the tags grow with them.
TEST_F(SongsFloodTest, AFloodOfHugeTitlesKeepsMemoryAndFilesBounded)
{
    const auto [peak, beyond] = Flood({"--every", "0.35", "--title-bytes", QString::number(8 * 1024 * 1024)});
    EXPECT_LT(peak, 100.0);
    EXPECT_LT(beyond, 5.0);
}

// A cover is taken when it is a whole picture, never for its first bytes: a file that begins
// like a JPEG and goes on with text (a system file's lines) goes into no tag.
TEST_F(SongsFaultTest, OnlyAWholePictureBecomesACover)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(qRgb(10, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    struct Case {
        const char* name;
        QByteArray bytes;
        int covers;
    };
    const Case cases[] = {
        {"a PNG", png, 1},
        {"a fake JPEG", QByteArray("\xff\xd8\xff") + "root:$6$secret:19000:0:99999:7:::\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString path = files.filePath(QStringLiteral("cover-%1").arg(c.covers));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        StartRecorder({"--min-seconds", "0"});
        StartPlayer({"--name", "art", "--seconds", "5", "--every", "2", "--art-url", QUrl::fromLocalFile(path).toString()});
        ASSERT_TRUE(Ended(player, 20'000));
        ASSERT_GE(StopRecorder(SIGINT), 0) << output.toStdString();
        ASSERT_GE(Mp3Names().size(), 2) << output.toStdString();
        for (const QString& name : Mp3Names()) {
            if (name.startsWith("Flood - ")) {
                EXPECT_EQ(Covers(name), c.covers) << name.toStdString();
            }
        }
    }
}


// Seconds of a steady tone of `hz` in an MP3 file: 10 ms windows where it sounds.
double ToneSeconds(const QString& path, double hz)
{
    const DecodedMp3 decoded = DecodeMp3File(path);
    EXPECT_TRUE(decoded.ok) << path.toStdString();
    constexpr int kWindow = 441;
    double seconds = 0;
    for (int64_t at = 0; at + kWindow <= decoded.sampleFrames(); at += kWindow)
        if (TonePower(decoded.pcm, at, kWindow, hz) > 1e-3)
            seconds += kWindow / 44100.0;
    return seconds;
}

// A restart: how the sound of a song held back for its cut is written when the server goes
// differs in timing between PulseAudio and PipeWire.
class SongsRestartTest : public SongsFaultTest {
protected:
    // Waits for the recorder's first line, which comes once the recording runs.
    ::testing::AssertionResult WaitForRecording()
    {
        started.clear();
        if (WaitUntil([&] {
                recorder.waitForReadyRead(20);
                started += recorder.readAllStandardOutput();
                return started.contains("Recording into") || recorder.state() == QProcess::NotRunning;
            }, 20'000)
            && started.contains("Recording into"))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the recording did not start: " << started.toStdString()
                                             << recorder.readAllStandardError().toStdString();
    }
    QByteArray started;
};

// The sound server restarts in the middle of a song that a player plays on afterwards, while
// the recorder holds that song's sound back for its cut. The recording ends with a message,
// and its files hold every second the server played before it went, each song named and
// tagged; a recording started on the new server takes the rest of the song into a track.
TEST_F(SongsRestartTest, ASongPlaysOnOverAServerRestartAndNothingPlayedIsLost)
{
    struct Song {
        QString artist, title;
        double hz, seconds;
    };
    struct Case {
        const char* name;
        std::vector<Song> songs;
        int restartAt; // seconds the server has played
    };
    const Case cases[] = {
        {"in the first song", {{"Artist A", "Song A", 500, 12}}, 7},
        {"in the second song", {{"Artist A", "Song A", 500, 3}, {"Artist B", "Song B", 1300, 9}}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QStringList arguments{"--name", "restart", "--play-on"};
        double length = 0;
        for (const Song& song : c.songs) {
            arguments << "--song"
                      << QStringLiteral("/t/s%1|%2|%3|Album|%4|%5|%4")
                             .arg(arguments.size())
                             .arg(song.title, song.artist)
                             .arg(song.seconds)
                             .arg(song.hz);
            length += song.seconds;
        }
        StartRecorder({"--min-seconds", "0"});
        ASSERT_TRUE(WaitForRecording());
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        player.start(TARNWICK_FAKE_PLAYER_BIN, arguments);
        ASSERT_TRUE(player.waitForStarted(10'000));
        QByteArray said;
        const auto playerSays = [&](const QByteArray& what) {
            player.waitForReadyRead(20);
            said += player.readAll();
            return said.contains(what);
        };
        ASSERT_TRUE(WaitUntil([&] { return playerSays(QStringLiteral("heard %1\n").arg(c.restartAt).toUtf8()); }, 30'000))
            << said.toStdString();
        ASSERT_TRUE(server.Restart()) << "the sound server did not come back";
        ASSERT_TRUE(WaitUntil([&] { return playerSays("back at ") && said.indexOf('\n', said.indexOf("back at ")) > 0; }, 20'000))
            << said.toStdString();
        const int backAt = said.indexOf("back at ") + 8;
        const double playsOnAt = said.mid(backAt, said.indexOf('\n', backAt) - backAt).toDouble();
        ASSERT_GT(playsOnAt, 0) << said.toStdString();
        const int lost = said.indexOf("lost ");
        ASSERT_GE(lost, 0) << said.toStdString();
        // What the old server played, and where the player plays on from: what that server
        // still held unplayed went with it.
        const QList<QByteArray> lostLine = said.mid(lost + 5, said.indexOf('\n', lost) - lost - 5).split(' ');
        ASSERT_EQ(lostLine.size(), 2) << said.toStdString();
        const double heard = lostLine[0].toDouble();
        const double written = lostLine[1].toDouble();
        ASSERT_GE(written, heard) << said.toStdString();

        // The recording ends by itself: the server it recorded from is gone.
        ASSERT_TRUE(Ended(recorder, 20'000)) << "the recorder did not notice the restart";
        output = QString::fromLocal8Bit(started + recorder.readAllStandardOutput() + recorder.readAllStandardError());
        EXPECT_EQ(recorder.exitCode(), 3) << output.toStdString();
        EXPECT_TRUE(output.contains("the sound server went away")) << output.toStdString();
        QStringList names;
        double before = 0, kept = 0;
        const Song* current = nullptr;
        for (const Song& song : c.songs) {
            if (before >= heard)
                break;
            names << song.artist + " - " + song.title + ".mp3";
            current = &song;
            before += song.seconds;
        }
        ASSERT_EQ(Mp3Names(), names) << output.toStdString();
        for (int i = 0; i < names.size(); ++i) {
            const QString path = QDir(folder).filePath(names[i]);
            kept += ToneSeconds(path, c.songs[size_t(i)].hz);
            EXPECT_EQ(Id3TextFrame(path, "TIT2"), QStringList{c.songs[size_t(i)].title}) << names[i].toStdString();
            EXPECT_EQ(Id3TextFrame(path, "TPE1"), QStringList{c.songs[size_t(i)].artist}) << names[i].toStdString();
        }
        std::printf("%s: the server played %.3f s before its restart (%.3f s written); the tracks hold %.3f s of it\n",
                    c.name, heard, written, kept);
        // What the server still held for the recording when it went is lost with it.
        EXPECT_GE(kept, heard - 0.25) << output.toStdString();

        // A recording on the new server while the song plays on: it has the rest of the song
        // from the moment it runs.
        for (const QString& name : names)
            ASSERT_TRUE(QFile::remove(QDir(folder).filePath(name)));
        StartRecorder({"--min-seconds", "0"});
        ASSERT_TRUE(WaitForRecording());
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double startedAfter = double(now.tv_sec) + double(now.tv_nsec) / 1e9 - playsOnAt;
        const double left = length - written - startedAfter;
        // Where the player's stream and the recording are, to tell what went wrong: once as the
        // recording runs, then every 2 s.
        const auto listStreams = [&] {
            return server.Pactl({"list", "short", "sink-inputs"}) + "\n" + server.Pactl({"list", "short", "source-outputs"});
        };
        const QString streamsAtStart = listStreams();
        QString streams;
        while (player.state() != QProcess::NotRunning && !player.waitForFinished(2000))
            streams = listStreams();
        ASSERT_EQ(player.exitCode(), 0) << said.toStdString();
        ASSERT_GE(StopRecorder(SIGINT), 0) << output.toStdString();
        output = QString::fromLocal8Bit(started) + output + QString::fromLocal8Bit(recorder.readAllStandardError());
        output += QStringLiteral("\nthe recording ran %1 s after the server was back, with %2 s of the song left")
                      .arg(startedAfter, 0, 'f', 2)
                      .arg(left, 0, 'f', 3);
        output += "\nthe streams as the recording ran:\n" + streamsAtStart + "\nthe streams before the stop:\n" + streams;
        EXPECT_EQ(recorder.exitCode(), 0) << output.toStdString();
        ExpectSoundGivenBack();
        const QStringList after = Mp3Names();
        ASSERT_EQ(after.size(), 1) << after.join(", ").toStdString() << "\n" << output.toStdString();
        const QString path = QDir(folder).filePath(after.front());
        EXPECT_TRUE(after.front().startsWith(current->artist + " - " + current->title)) << after.front().toStdString();
        EXPECT_EQ(Id3TextFrame(path, "TIT2"), QStringList{current->title});
        const double rest = ToneSeconds(path, current->hz);
        std::printf("%s: after the restart %.3f s of the song in \"%s\", %.3f s of it left when the recording ran "
                    "(%.2f s after the server was back)\n",
                    c.name, rest, qPrintable(after.front()), left, startedAfter);
        EXPECT_GE(rest, left - 0.25) << output.toStdString();
    }
}

} // namespace
} // namespace tarnwick::test
