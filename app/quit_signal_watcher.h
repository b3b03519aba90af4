#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace tarnwick {

// Turns SIGINT, SIGTERM and SIGHUP (the terminal or the session went away) into a signal on
// the main thread, so that a recording that is interrupted still closes its last track and
// gives the user's sound back. Both programs use it. The handler only writes the signal
// number into a pipe (the one thing a signal handler may safely do); the main loop reads it.
// One watcher at a time; the previous handlers come back when it is destroyed. Main thread
// only.
class QuitSignalWatcher : public QObject {
    Q_OBJECT
public:
    enum class Repeat {
        Report,     // every signal is reported
        EndProcess, // a second signal of the same kind ends the process the default way, in
                    // case the clean shutdown hangs
    };
    explicit QuitSignalWatcher(Repeat repeat = Repeat::Report, QObject* parent = nullptr);
    ~QuitSignalWatcher() override;

    // Whether a quit signal arrived at any time since the watcher was made, even while the
    // event loop was not running (during start-up, say).
    bool Pending() const;
    // The first quit signal that arrived, 0 when none.
    int FirstSignal() const;
    static QString SignalName(int signalNumber);

signals:
    // Once per signal that arrives.
    void quitRequested(int signalNumber);

private:
    void ReadPipe();

    QSocketNotifier* notifier_ = nullptr;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
};

} // namespace tarnwick
