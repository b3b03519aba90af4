#include "tests/support/private_sound_server.h"

#include "tests/support/sound_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::test {

namespace {
// Whether the process has ended (gone, or a zombie its parent has not reaped yet).
bool Ended(pid_t pid)
{
    // The state is the third field as long as the process name before it contains no space.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state))
        return true;
    return state == "Z" || state == "X";
}
} // namespace

PrivateSoundServer::Kind PrivateSoundServer::Current()
{
    return OnPipeWire() ? Kind::PipeWire : Kind::PulseAudio;
}

PrivateSoundServer::PrivateSoundServer(Kind kind)
{
    if (!dir_.isValid()) {
        error_ = "no temporary folder";
        return;
    }
    for (const QString& sub : {home(), configHome()})
        QDir().mkpath(sub);

    // The script starts the server and runs the inner command against it: it reports where
    // the server is, then waits until the test closes its stdin; the script then stops the
    // server and cleans up.
    const std::string script
        = std::string(TARNWICK_SCRIPTS) + (kind == Kind::PipeWire ? "/with-pipewire.sh" : "/with-pulse.sh");
    const std::string envFile = QFile::encodeName(dir_.filePath("server")).toStdString();
    // The script's environment is kept too: Restart() runs its restart script in it.
    const std::string inner = "export -p > " + envFile + ".sh && echo \"$PULSE_SERVER $TARNWICK_SERVER_PID "
        "$XDG_RUNTIME_DIR\" > " + envFile + ".tmp && mv " + envFile + ".tmp " + envFile + " && read _";
    const std::string log = QFile::encodeName(dir_.filePath("server.log")).toStdString();
    int fds[2];
    // Close-on-exec: a server that Restart() starts must not hold the script's stdin open, or
    // the script would never hear the test close it.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args{"bash", script, "sh", "-c", inner};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "bash", &actions, nullptr, argv.data(), environ) == 0)
        wrapperPid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    wrapperStdin_ = fds[1];

    std::string runtime;
    for (int i = 0; i < 300 && wrapperPid_ > 0; ++i) {
        std::ifstream in(envFile);
        std::string server;
        int serverPid = -1;
        if (in >> server >> serverPid >> runtime) {
            pulseServer_ = server;
            serverPid_ = serverPid;
            break;
        }
        if (waitpid(wrapperPid_, nullptr, WNOHANG) == wrapperPid_) {
            wrapperPid_ = -1; // the script gave up (no server, or its tools are missing)
            break;
        }
        usleep(50000);
    }
    if (serverPid_ <= 0) {
        QFile file(QString::fromStdString(log));
        file.open(QIODevice::ReadOnly);
        error_ = "the private sound server did not start: " + QString::fromLocal8Bit(file.readAll());
        return;
    }

    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.remove("DBUS_SESSION_BUS_ADDRESS");
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
    environment_.insert("HOME", home());
    environment_.insert("XDG_CONFIG_HOME", configHome());
    environment_.insert("XDG_DATA_HOME", dir_.filePath("home/.local/share"));
    environment_.insert("XDG_MUSIC_DIR", dir_.filePath("home/Music"));
    environment_.insert("PULSE_SERVER", QString::fromStdString(pulseServer_));
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Closing comes first, since the script waits for the end of its stdin and waiting for it
    // earlier would hang. The temporary folder goes afterwards, when dir_ is destroyed.
    if (wrapperStdin_ >= 0)
        close(wrapperStdin_);
    if (wrapperPid_ > 0)
        waitpid(wrapperPid_, nullptr, 0);
}

void PrivateSoundServer::Kill()
{
    if (serverPid_ <= 0)
        return;
    ::kill(serverPid_, SIGKILL);
    // The server was started by the script, so this process cannot reap it and watches /proc
    // instead, for about 10 seconds at most.
    for (int i = 0; i < 1000 && !Ended(serverPid_); ++i)
        QThread::msleep(10);
    // From here ok() is false and a second Kill does nothing.
    serverPid_ = -1;
}

bool PrivateSoundServer::Restart()
{
    if (serverPid_ <= 0)
        return false;
    // Both scripts keep the pulse server's pid last in a file beside the restart script.
    QProcess restart;
    restart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    restart.start("bash", {"-c", ". \"$1\" && \"$TARNWICK_RESTART_SERVER\" >&2 && d=$(dirname \"$TARNWICK_RESTART_SERVER\") "
                                 "&& { tail -n1 \"$d/server.pid\" 2>/dev/null || tail -n1 \"$d/server.pids\"; }",
                           "restart", dir_.filePath("server.sh")});
    if (!restart.waitForFinished(60'000) || restart.exitStatus() != QProcess::NormalExit || restart.exitCode() != 0) {
        restart.kill();
        restart.waitForFinished();
        serverPid_ = -1;
        return false;
    }
    serverPid_ = restart.readAllStandardOutput().trimmed().toInt();
    return serverPid_ > 0;
}

QString PrivateSoundServer::Pactl(const QStringList& arguments, int* exitCode) const
{
    QProcess pactl;
    pactl.setProcessEnvironment(environment_);
    pactl.start("pactl", arguments);
    const bool finished = pactl.waitForFinished(10'000);
    // -1 stands for a pactl that did not start, timed out or crashed, as opposed to an exit code
    // of its own.
    if (exitCode)
        *exitCode = finished && pactl.exitStatus() == QProcess::NormalExit ? pactl.exitCode() : -1;
    if (!finished) {
        pactl.kill();
        pactl.waitForFinished();
        return {};
    }
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

QString PrivateSoundServer::DefaultSink() const
{
    return Pactl({"get-default-sink"});
}

QStringList PrivateSoundServer::SinkNames() const
{
    QStringList names;
    for (const QString& line : Pactl({"list", "short", "sinks"}).split('\n', Qt::SkipEmptyParts))
        names << line.section('\t', 1, 1);
    return names;
}

} // namespace tarnwick::test
