#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

class QProcess;

namespace tarnwick::test {

// A PulseAudio daemon of the test's own, set up like scripts/with-pulse.sh (a null sink
// "Built-in Audio Analog Stereo" named builtin_analog as the default sink), so that a test
// may switch its default device, fill it with sound or kill it without touching the server
// other tests share.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer(); // stops the daemon if it still runs

    bool ok() const { return pid_ > 0; }
    const QString& error() const { return error_; }
    pid_t pid() const { return pid_; }

    // The environment a client of this server runs in: its socket, and a HOME, runtime and
    // configuration folder of its own.
    QProcessEnvironment environment() const { return environment_; }
    QString home() const { return dir_.filePath("home"); }
    QString configHome() const { return dir_.filePath("config"); }

    // Ends the daemon at once, as a crash would.
    void Kill();

    // Runs pactl against this server; its standard output, trimmed (empty on failure).
    QString Pactl(const QStringList& arguments, int* exitCode = nullptr) const;
    QString DefaultSink() const;
    QStringList SinkNames() const;

private:
    QTemporaryDir dir_;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> daemon_;
    pid_t pid_ = -1;
    QString error_;
};

} // namespace tarnwick::test
