// The window program as a user starts it (offscreen), against a PulseAudio server of each
// test's own: a second start brings the running window to the front and leaves the sound
// alone, and a quit signal ends it even when its settings cannot be saved.

#include "tests/support/private_sound_server.h"
#include "tests/support/test_application.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace tarnwick::test {
namespace {

QCoreApplication& App()
{
    return TestApplication();
}

// One run of a program; what it wrote is collected as it goes.
class Program {
public:
    Program(const QString& binary, const QProcessEnvironment& environment, const QStringList& arguments = {})
    {
        process_.setProcessEnvironment(environment);
        process_.start(binary, arguments);
        process_.waitForStarted(10'000);
    }
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10'000);
        }
    }
    qint64 pid() const { return process_.processId(); }
    void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // The exit status, or -1 when it did not end in time (or died by a signal).
    int WaitForExit(int timeoutMs = 20'000)
    {
        const bool finished = process_.waitForFinished(timeoutMs);
        Collect();
        if (!finished)
            return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QString err()
    {
        Collect();
        return err_;
    }
    std::string Transcript()
    {
        Collect();
        return ("stdout:\n" + out_ + "\nstderr:\n" + err_).toStdString();
    }

private:
    void Collect()
    {
        out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    QProcess process_;
    QString out_;
    QString err_;
};

class WindowProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(server_.ok()) << server_.error().toStdString();
        environment_ = server_.environment();
        environment_.insert("QT_QPA_PLATFORM", "offscreen");
        environment_.insert("QT_LOGGING_RULES", "tarnwick.app.info=true");
        environment_.insert("TARNWICK_UPDATE_URL", "http://127.0.0.1:9/");
    }

    QString SettingsPath() const { return server_.configHome() + "/Tarnwick/Settings.conf"; }
    void WriteSettings(const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsPath()).path()));
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    bool WaitUntilRouted() const
    {
        return WaitUntil([&] { return server_.DefaultSink() == "tarnwick_fennick"; }, 20'000, 50);
    }

    PrivateSoundServer server_{PrivateSoundServer::Kind::PulseAudio};
    QProcessEnvironment environment_;
};

TEST_F(WindowProcessTest, ASecondStartRaisesTheRunningWindowAndLeavesTheSoundAlone)
{
    WriteSettings("[General]\nIsCheckUpdate=0\n");
    Program window(TARNWICK_WINDOW_BIN, environment_);
    ASSERT_TRUE(WaitUntilRouted()) << window.Transcript();
    const QStringList sinks = server_.SinkNames();

    Program again(TARNWICK_WINDOW_BIN, environment_);
    EXPECT_EQ(again.WaitForExit(), 0) << again.Transcript();
    EXPECT_TRUE(WaitUntil([&] { return window.err().contains("another start asked for the window"); }, 5'000))
        << window.Transcript();
    EXPECT_TRUE(window.running());
    EXPECT_EQ(server_.DefaultSink(), "tarnwick_fennick");
    EXPECT_EQ(server_.SinkNames(), sinks);

    // tarnwick-record from cron while the window runs.
    QTemporaryDir folder;
    Program record(TARNWICK_RECORD_BIN, environment_, {"--folder", folder.path(), "--duration", "2s"});
    EXPECT_EQ(record.WaitForExit(), 4) << record.Transcript();
    EXPECT_TRUE(record.err().contains(QStringLiteral("Another recorder is running: tarnwick (process %1)").arg(window.pid())))
        << record.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "tarnwick_fennick");
    EXPECT_EQ(server_.SinkNames(), sinks);

    window.Signal(SIGTERM);
    EXPECT_EQ(window.WaitForExit(), 0) << window.Transcript();
    EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
    EXPECT_FALSE(server_.SinkNames().contains("tarnwick_fennick"));
}

// SIGTERM closes the window and saves the settings. A stray line in the file must not turn
// the rewrite into a "could not save" box, and a save that really fails is only logged:
// after a signal nobody is there to close a box, and the process must end.
TEST_F(WindowProcessTest, AQuitSignalEndsTheProgramWithoutWaitingOnABox)
{
    const struct {
        const char* name;
        bool strayLine;
    } cases[] = {{"a stray line in the file", true}, {"a file that cannot be written", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(SettingsPath()).path()).removeRecursively();
        QFile::remove(QFileInfo(SettingsPath()).path());
        if (c.strayLine) {
            WriteSettings("[General]\nIsCheckUpdate=0\nthis line is no setting\n");
        } else {
            // The settings folder is a regular file: nothing can be saved (root included).
            QFile blocker(QFileInfo(SettingsPath()).path());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        Program window(TARNWICK_WINDOW_BIN, environment_);
        ASSERT_TRUE(WaitUntilRouted()) << window.Transcript();
        window.Signal(SIGTERM);
        EXPECT_EQ(window.WaitForExit(15'000), 0) << "still running after SIGTERM\n" << window.Transcript();
        EXPECT_EQ(server_.DefaultSink(), "builtin_analog");
        if (c.strayLine) {
            QFile file(SettingsPath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            EXPECT_FALSE(text.contains("no setting")) << text.toStdString();
            EXPECT_TRUE(text.contains("NotSaveTime=5")) << text.toStdString();
            EXPECT_FALSE(window.err().contains("could not save")) << window.Transcript();
        } else {
            EXPECT_TRUE(window.err().contains("could not save its settings")) << window.Transcript();
        }
    }
    QFile::remove(QFileInfo(SettingsPath()).path());
}

} // namespace
} // namespace tarnwick::test
