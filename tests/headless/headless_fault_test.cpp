// tarnwick-record as a user runs it, against a PulseAudio server of each test's own: what it
// records from a real player, how it refuses to start, and what is left on disk when the
// server dies, the recorder is killed or the disk fills up. Every test ends by decoding every
// track file left on disk and checking it against what the recorder said it kept.

#include "tests/support/private_sound_server.h"
#include "tests/support/test_application.h"
#include "tests/support/wait.h"
#include "tests/support/mp3_decoder.h"
#include "tests/support/pcm_generators.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tarnwick::test {
namespace {

constexpr int kRate = 44100;

QCoreApplication& App()
{
    return TestApplication();
}

// One run of tarnwick-record.
class Recorder {
public:
    Recorder(const QProcessEnvironment& environment, const QStringList& arguments,
             const std::function<void()>& childSetUp = {})
    {
        process_.setProcessEnvironment(environment);
        if (childSetUp)
            process_.setChildProcessModifier(childSetUp);
        process_.start(TARNWICK_RECORD_BIN, arguments);
        process_.waitForStarted(10'000);
    }
    ~Recorder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }

    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }
    qint64 pid() const { return process_.processId(); }

    // The exit status, or -1 when it did not end in time (or died by a signal).
    int WaitForExit(int timeoutMs = 20'000)
    {
        if (!process_.waitForFinished(timeoutMs))
            return -1;
        out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QString& out() const { return out_; }
    const QString& err() const { return err_; }
    std::string Transcript() const { return ("stdout:\n" + out_ + "\nstderr:\n" + err_).toStdString(); }

    // The file names the recorder reported as kept.
    QStringList KeptNames() const
    {
        QStringList names;
        static const QRegularExpression line(R"(^Track (\S+\.mp3)\s.*\skept \()", QRegularExpression::MultilineOption);
        for (auto it = line.globalMatch(out_); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }

private:
    QProcess process_;
    QString out_;
    QString err_;
};

// A player: paplay on the server's default sink, as any application would play.
class Player {
public:
    Player(const PrivateSoundServer& server, const QString& rawFile)
    {
        process_.setProcessEnvironment(server.environment());
        process_.start("paplay", {"--raw", "--format=s16le", "--rate=44100", "--channels=2", rawFile});
        process_.waitForStarted(10'000);
    }
    ~Player()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }
    bool WaitForEnd(int timeoutMs) { return process_.waitForFinished(timeoutMs) && process_.exitCode() == 0; }

private:
    QProcess process_;
};

class RecorderProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(server_.ok()) << server_.error().toStdString();
        ASSERT_TRUE(files_.isValid());
        folder_ = files_.filePath("out");
        ASSERT_TRUE(QDir().mkpath(folder_));
    }

    // Raw PCM of music-like sound, to be played.
    QString MusicFile(const char* name, double seconds, uint32_t seed)
    {
        const QString path = files_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PcmBytes(MusicLikePcm(FramesFor(seconds, kRate), kRate, seed)));
        return path;
    }

    // Tarnwick is ready to record once the virtual device is the default.
    bool WaitUntilReady(Recorder& recorder)
    {
        return WaitUntil([&] { return server_.DefaultSink() == "tarnwick_fennick"; }, 20'000, 50);
    }

    QStringList Mp3Names() const { return QDir(folder_).entryList({"*.mp3"}, QDir::Files, QDir::Name); }

    // Every file on disk decodes, and the files are exactly those reported as kept.
    void ExpectNothingLost(const Recorder& recorder)
    {
        const QStringList names = Mp3Names();
        for (const QString& name : names) {
            const DecodedMp3 decoded = DecodeMp3File(QDir(folder_).filePath(name));
            EXPECT_TRUE(decoded.ok) << name.toStdString() << ": " << decoded.error.toStdString();
            EXPECT_GT(decoded.seconds(), 0) << name.toStdString();
        }
        QStringList kept = recorder.KeptNames();
        kept.sort();
        EXPECT_EQ(kept, names) << recorder.Transcript();
    }

    double DecodedSeconds(const QString& name) const
    {
        return DecodeMp3File(QDir(folder_).filePath(name)).seconds();
    }

    QString PlayDevPath() const { return server_.home() + "/.local/share/Temp/PlayDev.ini"; }

    // The saved settings, written as a user (or an old version) might have left them.
    void WriteSettings(const QByteArray& lines)
    {
        const QString path = server_.configHome() + "/Tarnwick/Settings.conf";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile settings(path);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write("[General]\nIsCheckUpdate=0\n" + lines);
    }

    // A real playback device of the user's, made the default, as a USB headset would be.
    QString PlugInHeadset()
    {
        const QString module = server_.Pactl({"load-module", "module-null-sink", "sink_name=usb_headset",
                                              "sink_properties=\"device.description='USB Headset Analog Stereo'\""});
        server_.Pactl({"set-default-sink", "usb_headset"});
        return module;
    }

    PrivateSoundServer server_{PrivateSoundServer::Kind::PulseAudio};
    QTemporaryDir files_;
    QString folder_;
};

TEST_F(RecorderProcessTest, RecordsWhatAPlayerPlaysWithTheSavedSettingsAndGivesTheSoundBack)
{
    // The user's saved settings are the defaults; the command line overrides the bit rate for
    // this run only.
    const QString settingsPath = server_.configHome() + "/Tarnwick/Settings.conf";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath).path()));
    const QByteArray saved = "[General]\nBitRateStr=96kbps\nSampleRateStr=32000Hz\nIsCheckUpdate=0\n"
                             "IsAutoNoSave=1\nIsAutoSplitTime=0\nAutoSplitTime=300\nNotSaveTime=5\n"
                             "SavedFold=" + folder_.toUtf8() + "\n";
    {
        QFile settings(settingsPath);
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(saved);
    }

    const QString music = MusicFile("music.raw", 7.0, 5);
    Recorder recorder(server_.environment(), {"--bitrate", "160"});
    ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
    {
        Player player(server_, music);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    QThread::msleep(500);
    recorder.Signal(SIGINT);
    ASSERT_EQ(recorder.WaitForExit(), 0) << recorder.Transcript();

    // The user's device is the default again and the virtual device it loaded is gone.
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    EXPECT_FALSE(server_.SinkNames().contains("tarnwick_fennick"));

    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 1) << recorder.Transcript();
    const DecodedMp3 decoded = DecodeMp3File(QDir(folder_).filePath(names.front()));
    ASSERT_TRUE(decoded.ok) << decoded.error.toStdString();
    EXPECT_NEAR(decoded.seconds(), 7.0, 0.5);
    EXPECT_GT(RmsLevel(decoded.pcm), 0.02) << "the track holds no sound";
    ASSERT_FALSE(decoded.frames.empty());
    EXPECT_EQ(decoded.frames.front().bitRateKbps, 160);
    EXPECT_EQ(decoded.frames.front().sampleRate, 32000);
    ExpectNothingLost(recorder);
    EXPECT_TRUE(recorder.out().contains("SIGINT received: stopping.")) << recorder.Transcript();
    EXPECT_TRUE(recorder.out().contains("Sound restored.")) << recorder.Transcript();

    QFile settings(settingsPath);
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_EQ(settings.readAll(), saved) << "the command line's settings must never be saved";
}

TEST_F(RecorderProcessTest, RefusesToStartWithoutASoundServerOrWithBadOptions)
{
    QFile notAFolder(files_.filePath("plain-file"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();

    const struct {
        QStringList arguments;
        bool serverAnswers;
        int status;
        const char* message;
    } cases[] = {
        {{"--bitrate", "100"}, true, 2, "Invalid bit rate \"100\""},
        {{"--duration", "forever"}, true, 2, "Invalid duration"},
        {{"--folder", notAFolder.fileName() + "/sub"}, true, 2, "could not be created"},
        {{"--folder", folder_, "--duration", "5s"}, false, 1, "no sound server"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment = server_.environment();
        if (!c.serverAnswers)
            environment.insert("PULSE_SERVER", "unix:" + files_.filePath("no-server/native"));
        Recorder recorder(environment, c.arguments);
        EXPECT_EQ(recorder.WaitForExit(), c.status) << c.arguments.join(' ').toStdString() << "\n" << recorder.Transcript();
        EXPECT_TRUE(recorder.err().contains(c.message)) << recorder.Transcript();
        // Nothing was switched: the user's sound stays as it was.
        EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
        EXPECT_FALSE(server_.SinkNames().contains("tarnwick_fennick"));
    }
    EXPECT_TRUE(Mp3Names().isEmpty());
}

TEST_F(RecorderProcessTest, ALostTerminalOrOutputReaderStillEndsWellAndGivesTheSoundBack)
{
    // The remote session's terminal hangs up in the middle of a track.
    const QString music = MusicFile("music.raw", 6.0, 9);
    {
        Recorder recorder(server_.environment(), {"--folder", folder_, "--min-seconds", "5", "--split-ms", "0"});
        ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
        {
            Player player(server_, music);
            ASSERT_TRUE(player.WaitForEnd(30'000));
        }
        recorder.Signal(SIGHUP);
        EXPECT_EQ(recorder.WaitForExit(), 0) << recorder.Transcript();
        EXPECT_TRUE(recorder.out().contains("SIGHUP received: stopping.")) << recorder.Transcript();
    }
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 1);
    EXPECT_NEAR(DecodedSeconds(names[0]), 6.0, 0.5);

    // The output goes into a pipe whose reader has already gone (`tarnwick-record | head`).
    QProcess pipeline;
    pipeline.setProcessEnvironment(server_.environment());
    pipeline.start("bash", {"-c", R"("$0" "$@" | true; exit "${PIPESTATUS[0]}")", TARNWICK_RECORD_BIN,
                            "--folder", folder_, "--duration", "2s"});
    ASSERT_TRUE(pipeline.waitForFinished(20'000));
    EXPECT_EQ(pipeline.exitCode(), 0) << pipeline.readAllStandardError().toStdString();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
}

TEST_F(RecorderProcessTest, AServerThatDiesEndsTheRunWithAMessageAndWholeTracks)
{
    const QString first = MusicFile("first.raw", 6.0, 1);
    const QString second = MusicFile("second.raw", 20.0, 2);
    Recorder recorder(server_.environment(), {"--folder", folder_, "--min-seconds", "5", "--split-ms", "0"});
    ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
    {
        Player player(server_, first);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    // A new player stream is a new track; the server dies seven seconds into it.
    Player player(server_, second);
    QThread::msleep(7'000);
    server_.Kill();

    EXPECT_EQ(recorder.WaitForExit(20'000), 3) << "the recorder hung or ended as if all was well\n"
                                               << recorder.Transcript();
    EXPECT_TRUE(recorder.err().contains("sound server went away")) << recorder.Transcript();
    EXPECT_FALSE(recorder.out().contains("Sound restored.")) << "there was no server left to restore";

    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 2) << recorder.Transcript();
    EXPECT_NEAR(DecodedSeconds(names[0]), 6.0, 0.5);
    EXPECT_GT(DecodedSeconds(names[1]), 5.0);
    ExpectNothingLost(recorder);
}

TEST_F(RecorderProcessTest, ARecorderKilledMidTrackLeavesDecodableFilesAndTheNextRunRestoresTheSound)
{
    const QString first = MusicFile("first.raw", 6.0, 3);
    const QString second = MusicFile("second.raw", 20.0, 4);
    {
        Recorder recorder(server_.environment(), {"--folder", folder_, "--min-seconds", "5", "--split-ms", "0"});
        ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
        {
            Player player(server_, first);
            ASSERT_TRUE(player.WaitForEnd(30'000));
        }
        Player player(server_, second);
        QThread::msleep(4'000);
        recorder.Signal(SIGKILL);
        EXPECT_EQ(recorder.WaitForExit(), -1);
    }

    // The finished track is whole; the one cut off decodes up to its last whole frame.
    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 2);
    EXPECT_NEAR(DecodedSeconds(names[0]), 6.0, 0.5);
    for (const QString& name : names) {
        const DecodedMp3 decoded = DecodeMp3File(QDir(folder_).filePath(name));
        EXPECT_TRUE(decoded.ok) << name.toStdString() << ": " << decoded.error.toStdString();
        EXPECT_FALSE(decoded.frames.empty());
    }
    EXPECT_GT(DecodedSeconds(names[1]), 1.0);

    // Killed, it could not give the sound back; the next run must give back the user's own
    // device, not the virtual one it finds as the default.
    EXPECT_EQ(server_.DefaultSink(), "tarnwick_fennick");
    QTemporaryDir next;
    Recorder again(server_.environment(), {"--folder", next.path(), "--duration", "2s"});
    EXPECT_EQ(again.WaitForExit(), 0) << again.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
}

TEST_F(RecorderProcessTest, AFullDiskStopsTheRecordingWithAMessageAndKeepsEarlierTracks)
{
    // A 64 KB disk when the test may mount one; otherwise a limit on the recorder's file
    // sizes makes its writes fail the same way.
    QProcess mount;
    mount.start("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", folder_});
    const bool mounted = mount.waitForFinished(10'000) && mount.exitCode() == 0;
    struct Unmount {
        bool mounted;
        QString folder;
        ~Unmount()
        {
            if (mounted)
                QProcess::execute("umount", {"-l", folder});
        }
    } unmount{mounted, folder_};
    std::function<void()> limitFiles;
    if (!mounted) {
        limitFiles = [] {
            rlimit limit{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, SIG_IGN);
        };
    }

    const QString first = MusicFile("first.raw", 6.0, 5);
    const QString second = MusicFile("second.raw", 15.0, 6);
    // 64 kbit/s: the first track (about 48 KB) fits, the second does not.
    Recorder recorder(server_.environment(),
                      {"--folder", folder_, "--bitrate", "64", "--min-seconds", "5", "--split-ms", "0"}, limitFiles);
    ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
    {
        Player player(server_, first);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    Player player(server_, second);

    EXPECT_EQ(recorder.WaitForExit(30'000), 3) << recorder.Transcript();
    EXPECT_TRUE(recorder.err().contains("Recording failed: ")) << recorder.Transcript();
    // It ended on its own and gave the sound back.
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");

    const QStringList names = Mp3Names();
    ASSERT_GE(names.size(), 1) << recorder.Transcript();
    EXPECT_NEAR(DecodedSeconds(names[0]), 6.0, 0.5);
    for (const QString& name : names) {
        const DecodedMp3 decoded = DecodeMp3File(QDir(folder_).filePath(name));
        EXPECT_TRUE(decoded.ok) << name.toStdString() << ": " << decoded.error.toStdString();
    }
    EXPECT_TRUE(recorder.KeptNames().contains(names[0])) << recorder.Transcript();
}

// Two recorders at once would both play the sound to the card, and the first to end would
// give the sound back under the other, which then records silence. The second start leaves
// the sound alone and says which recorder runs; the first records on, undisturbed.
TEST_F(RecorderProcessTest, ASecondRecorderLeavesTheSoundAloneAndNamesTheRunningOne)
{
    const QString music = MusicFile("music.raw", 6.0, 11);
    Recorder first(server_.environment(), {"--folder", folder_, "--split-ms", "0"});
    ASSERT_TRUE(WaitUntilReady(first)) << first.Transcript();
    const QStringList sinksBefore = server_.SinkNames();

    QTemporaryDir otherFolder;
    Recorder second(server_.environment(), {"--folder", otherFolder.path(), "--duration", "2s"});
    EXPECT_EQ(second.WaitForExit(), 4) << second.Transcript();
    EXPECT_TRUE(second.err().contains(QStringLiteral("Another recorder is running: tarnwick-record (process %1)")
                                          .arg(first.pid())))
        << second.Transcript();
    EXPECT_FALSE(second.out().contains("Sound restored.")) << second.Transcript();
    // Nothing of the first one's routing was touched.
    EXPECT_EQ(server_.DefaultSink(), "tarnwick_fennick");
    EXPECT_EQ(server_.SinkNames(), sinksBefore);
    EXPECT_TRUE(QDir(otherFolder.path()).entryList({"*.mp3"}, QDir::Files).isEmpty());

    {
        Player player(server_, music);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    QThread::msleep(500);
    first.Signal(SIGINT);
    ASSERT_EQ(first.WaitForExit(), 0) << first.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 1) << first.Transcript();
    const DecodedMp3 decoded = DecodeMp3File(QDir(folder_).filePath(names.front()));
    EXPECT_NEAR(decoded.seconds(), 6.0, 0.5);
    EXPECT_GT(RmsLevel(decoded.pcm), 0.02) << "the first recorder recorded silence";
    ExpectNothingLost(first);
}

// The user's headset was the default when a recorder was killed, and was unplugged before
// the next run. That run must not leave the silent virtual device the default nor claim the
// sound was restored: the best remaining real device takes over, the run says so, and the
// virtual device the killed run left is removed.
TEST_F(RecorderProcessTest, AfterAKillAndAnUnpluggedDeviceTheNextRunGivesBackARealDevice)
{
    const QString headset = PlugInHeadset();
    ASSERT_FALSE(headset.isEmpty());
    ASSERT_EQ(server_.DefaultSink(), "usb_headset");
    {
        Recorder recorder(server_.environment(), {"--folder", folder_});
        ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
        recorder.Signal(SIGKILL);
        EXPECT_EQ(recorder.WaitForExit(), -1);
    }
    server_.Pactl({"unload-module", headset});
    ASSERT_FALSE(server_.SinkNames().contains("usb_headset"));
    ASSERT_TRUE(server_.SinkNames().contains("tarnwick_fennick"));

    Recorder again(server_.environment(), {"--folder", folder_, "--duration", "2s"});
    EXPECT_EQ(again.WaitForExit(), 0) << again.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    EXPECT_FALSE(server_.SinkNames().contains("tarnwick_fennick")) << "the crashed run's virtual device is still there";
    EXPECT_FALSE(again.out().contains("Sound restored.")) << again.Transcript();
    EXPECT_TRUE(again.out().contains("Your playback device \"USB Headset Analog Stereo\" is gone; the sound now plays on "
                                     "\"Built-in Audio Analog Stereo\"."))
        << again.Transcript();
}

// PlayDev.ini replaced by a symbolic link to a file of the user's, or by a FIFO: the link's
// target is never written, and the FIFO blocks neither the start nor the end.
TEST_F(RecorderProcessTest, ASymlinkOrFifoAsPlayDevIniNeitherHarmsAFileNorBlocks)
{
    const QString precious = files_.filePath("precious.txt");
    {
        QFile file(precious);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the user's own notes");
    }
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
        QFile::remove(PlayDevPath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(PlayDevPath()).path()));
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(PlayDevPath()).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(precious, PlayDevPath()));

        Recorder recorder(server_.environment(), {"--folder", folder_});
        ASSERT_TRUE(WaitUntilReady(recorder)) << "the start hung\n" << recorder.Transcript();
        recorder.Signal(SIGTERM);
        ASSERT_EQ(recorder.WaitForExit(), 0) << recorder.Transcript();
        EXPECT_TRUE(recorder.out().contains("Sound restored.")) << recorder.Transcript();
        EXPECT_EQ(server_.DefaultSink(), "builtin_analog");

        const QFileInfo saved(PlayDevPath());
        EXPECT_TRUE(saved.isFile() && !saved.isSymLink());
        QFile file(PlayDevPath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString card = "Built-in Audio Analog Stereo"; // as raw UTF-16LE on this little-endian machine
        EXPECT_EQ(file.readAll(), QByteArray(reinterpret_cast<const char*>(card.utf16()), card.size() * 2));
        QFile notes(precious);
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        EXPECT_EQ(notes.readAll(), "the user's own notes");
    }
}

// A file-size limit (ulimit -f) on the recorder: the write fails as on a full disk, the run
// ends with status 3 and gives the sound back, instead of dying of SIGXFSZ.
TEST_F(RecorderProcessTest, AFileSizeLimitEndsTheRunAsAFullDiskDoes)
{
    const QString first = MusicFile("first.raw", 6.0, 12);
    const QString second = MusicFile("second.raw", 15.0, 13);
    Recorder recorder(server_.environment(),
                      {"--folder", folder_, "--bitrate", "64", "--min-seconds", "5", "--split-ms", "0"}, [] {
                          rlimit limit{64 * 1024, 64 * 1024};
                          setrlimit(RLIMIT_FSIZE, &limit);
                          std::signal(SIGXFSZ, SIG_DFL);
                      });
    ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
    {
        Player player(server_, first);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    Player player(server_, second);

    EXPECT_EQ(recorder.WaitForExit(30'000), 3) << "killed instead of ending\n" << recorder.Transcript();
    EXPECT_TRUE(recorder.err().contains("Recording failed: ")) << recorder.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    EXPECT_FALSE(server_.SinkNames().contains("tarnwick_fennick"));
    // The first track is whole and kept; the one cut off is reported as failed, not kept.
    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 2) << recorder.Transcript();
    EXPECT_EQ(recorder.KeptNames(), QStringList{names[0]}) << recorder.Transcript();
    EXPECT_TRUE(recorder.out().contains("Track " + names[1])) << recorder.Transcript();
    EXPECT_TRUE(recorder.out().contains("failed: Cannot write the track file")) << recorder.Transcript();
}

// Saved values the options dialog would not allow: a silence length of 0 split a seven-second
// tone into thousands of tracks, a huge minimum length deleted them all. The defaults are
// used, with one warning line each.
TEST_F(RecorderProcessTest, OutOfRangeSettingsRecordAToneAsOneTrack)
{
    WriteSettings("AutoSplitTime=0\nNotSaveTime=2147483647\nSavedFold=" + folder_.toUtf8() + "\n");
    const QString tone = files_.filePath("tone.raw");
    {
        QFile file(tone);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PcmBytes(TonePcm(FramesFor(7.0, kRate), kRate, 440.0)));
    }
    Recorder recorder(server_.environment(), {});
    ASSERT_TRUE(WaitUntilReady(recorder)) << recorder.Transcript();
    {
        Player player(server_, tone);
        ASSERT_TRUE(player.WaitForEnd(30'000));
    }
    QThread::msleep(500);
    recorder.Signal(SIGINT);
    ASSERT_EQ(recorder.WaitForExit(), 0) << recorder.Transcript();
    EXPECT_EQ(recorder.err().count("Warning: "), 2) << recorder.Transcript();
    const QStringList names = Mp3Names();
    ASSERT_EQ(names.size(), 1) << recorder.Transcript();
    EXPECT_NEAR(DecodedSeconds(names[0]), 7.0, 0.5);
    ExpectNothingLost(recorder);
}

} // namespace
} // namespace tarnwick::test
