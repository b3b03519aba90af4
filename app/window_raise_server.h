#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tarnwick {

// Lets a second start of the window program bring the running window to the front instead
// of starting a second recorder. The running program listens on a local socket in the
// instance lock's folder; a second start connects and asks. Main thread.
class WindowRaiseServer : public QObject {
    Q_OBJECT
public:
    explicit WindowRaiseServer(QObject* parent = nullptr);
    ~WindowRaiseServer() override;

    // Listens at `socketPath`. Call only while holding the instance lock: a socket left by a
    // run that crashed is removed first. False when it cannot listen.
    bool Listen(const QString& socketPath);

    // From a second start: asks the program listening at `socketPath` to raise its window.
    // True when it answered.
    static bool AskToRaise(const QString& socketPath, int timeoutMs);

signals:
    void raiseRequested();

private:
    void OnConnection();

    QLocalServer* server_;
};

} // namespace tarnwick
