/*
 * Runs a PulseAudio daemon as a child process inside a temporary folder and talks to it through
 * pactl. The constructor writes the start script, builds one environment that the daemon and each
 * pactl call share, then polls until the server answers. The process id doubles as the state: it
 * is positive only while a daemon has been started and not yet killed here, and a failed start
 * leaves it at -1 with the reason in the error text.
 */
#include "tests/headless/private_pulse_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>

namespace tarnwick::test {

PrivatePulseServer::PrivatePulseServer()
{
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return;
    }
    const QString runtime = dir_.filePath("runtime");
    for (const QString& sub : {runtime, home(), configHome()})
        QDir().mkpath(sub);
    // A runtime folder is meant to be open to its owner alone, whatever the umask gave it.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QFile script(dir_.filePath("server.pa"));
    if (!script.open(QIODevice::WriteOnly)) {
        error_ = "cannot write server.pa";
        return;
    }
    script.write(QStringLiteral(
                     "load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native\n"
                     "load-module module-null-sink sink_name=builtin_analog rate=44100 "
                     "sink_properties=\"device.description='Built-in Audio Analog Stereo'\"\n"
                     "set-default-sink builtin_analog\n")
                     .arg(runtime)
                     .toUtf8());
    script.close();

    environment_ = QProcessEnvironment::systemEnvironment();
    // Without this, the daemon and its clients could reach the session bus of the user running the
    // tests.
    environment_.remove("DBUS_SESSION_BUS_ADDRESS");
    environment_.insert("XDG_RUNTIME_DIR", runtime);
    environment_.insert("HOME", home());
    environment_.insert("XDG_CONFIG_HOME", configHome());
    environment_.insert("XDG_DATA_HOME", dir_.filePath("home/.local/share"));
    environment_.insert("XDG_MUSIC_DIR", dir_.filePath("home/Music"));
    // Must name the same socket as the script's socket= argument, or the polling below never gets
    // an answer.
    environment_.insert("PULSE_SERVER", "unix:" + runtime + "/native");

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(environment_);
    daemon_->setProgram("pulseaudio");
    // With -n only the modules in server.pa are loaded. Staying in the foreground keeps the daemon
    // our direct child, so its process id is the one to signal, and an idle time of -1 stops it
    // from leaving when no client is connected.
    daemon_->setArguments({"-n", "-F", script.fileName(), "--daemonize=no", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--disallow-exit=no",
                           "--log-target=file:" + dir_.filePath("pulse.log")});
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    daemon_->setStandardErrorFile(QProcess::nullDevice());
    daemon_->start();
    if (!daemon_->waitForStarted(10'000)) {
        error_ = "cannot start pulseaudio: " + daemon_->errorString();
        daemon_.reset();
        return;
    }
    pid_ = static_cast<pid_t>(daemon_->processId());

    // A started process need not be listening yet, so up to 100 tries are made, 100 ms apart: at
    // least 10 s before giving up.
    for (int i = 0; i < 100; ++i) {
        int code = -1;
        Pactl({"info"}, &code);
        if (code == 0)
            return;
        QThread::msleep(100);
    }
    QFile log(dir_.filePath("pulse.log"));
    log.open(QIODevice::ReadOnly);
    error_ = "the private PulseAudio server did not answer: " + QString::fromLocal8Bit(log.readAll());
    Kill();
}

PrivatePulseServer::~PrivatePulseServer()
{
    // A positive id implies that daemon_ is set, as the failed start above resets it before any id
    // is stored.
    if (pid_ > 0) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(3'000))
            Kill();
    }
}

void PrivatePulseServer::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    // Waiting reaps the child. Clearing the id then makes a second call, and the destructor, do
    // nothing rather than signal a number the system may have reused.
    daemon_->waitForFinished(10'000);
    pid_ = -1;
}

QString PrivatePulseServer::Pactl(const QStringList& arguments, int* exitCode) const
{
    QProcess pactl;
    pactl.setProcessEnvironment(environment_);
    pactl.start("pactl", arguments);
    const bool finished = pactl.waitForFinished(10'000);
    // -1 covers a timeout, a crash and a pactl that could not be started, so the caller can tell
    // them from pactl's own codes.
    if (exitCode)
        *exitCode = finished && pactl.exitStatus() == QProcess::NormalExit ? pactl.exitCode() : -1;
    if (!finished) {
        pactl.kill();
        pactl.waitForFinished();
        return {};
    }
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

QString PrivatePulseServer::DefaultSink() const
{
    return Pactl({"get-default-sink"});
}

QStringList PrivatePulseServer::SinkNames() const
{
    QStringList names;
    // Fields are separated by tabs and the name is the second: "0\tbuiltin_analog\t..." gives
    // builtin_analog. A failed call yields an empty list.
    for (const QString& line : Pactl({"list", "short", "sinks"}).split('\n', Qt::SkipEmptyParts))
        names << line.section('\t', 1, 1);
    return names;
}

} // namespace tarnwick::test
