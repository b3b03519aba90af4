#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tarnwick::test {

// A dbus-daemon of the test's own: the players and the recorder meet there, and nothing on
// the user's session bus is touched.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        daemon_.setProgram("dbus-daemon");
        daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                              "--address=unix:path=" + dir_.filePath("bus")});
        daemon_.start();
        if (!daemon_.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && address_.isEmpty(); ++i) {
            daemon_.waitForReadyRead(100);
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateSessionBus()
    {
        daemon_.terminate();
        if (!daemon_.waitForFinished(3000))
            daemon_.kill();
    }
    const QString& address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

} // namespace tarnwick::test
