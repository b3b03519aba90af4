#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <sys/types.h>

namespace tarnwick::test {

// A sound server of the test's own, started by scripts/with-pulse.sh or
// scripts/with-pipewire.sh (a null sink "Built-in Audio Analog Stereo" named builtin_analog as
// the default sink), so that a test may switch its default device, fill it with sound, stop
// or kill it without touching the server other tests share.
class PrivateSoundServer {
public:
    enum class Kind { PulseAudio, PipeWire };
    // The kind the test program itself runs under (PulseAudio unless under PipeWire).
    static Kind Current();

    explicit PrivateSoundServer(Kind kind = Current());
    ~PrivateSoundServer(); // stops the server and removes its files
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    bool ok() const { return serverPid_ > 0; }
    const QString& error() const { return error_; }
    // The pulse server's process (pulseaudio, or pipewire-pulse), to kill or stop.
    pid_t serverPid() const { return serverPid_; }
    // The value of PULSE_SERVER that reaches it.
    const std::string& pulseServer() const { return pulseServer_; }

    // The environment a client of this server runs in: its socket, and a HOME, runtime and
    // configuration folder of its own.
    QProcessEnvironment environment() const { return environment_; }
    QString home() const { return dir_.filePath("home"); }
    QString configHome() const { return dir_.filePath("config"); }

    // Ends the server at once, as a crash would.
    void Kill();
    // Stops the server and starts a fresh one on the same socket, as a user's restart does;
    // returns once it answers. false if it did not come back.
    bool Restart();

    // Runs pactl against this server; its standard output, trimmed (empty on failure).
    QString Pactl(const QStringList& arguments, int* exitCode = nullptr) const;
    QString DefaultSink() const;
    QStringList SinkNames() const;

private:
    QTemporaryDir dir_;
    QProcessEnvironment environment_;
    std::string pulseServer_;
    pid_t wrapperPid_ = -1;
    int wrapperStdin_ = -1;
    pid_t serverPid_ = -1;
    QString error_;
};

} // namespace tarnwick::test
