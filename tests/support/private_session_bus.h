#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tarnwick::test {

// A dbus-daemon of the test's own: the players and the recorder meet there, and nothing on
// the user's session bus is touched. `openToOtherUsers` lets programs of another user on it
// too (a player that refuses to run as root), on a socket outside any folder's permissions.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(bool openToOtherUsers = false)
    {
        daemon_.setProgram("dbus-daemon");
        if (openToOtherUsers) {
            QFile config(dir_.filePath("bus.conf"));
            if (!config.open(QIODevice::WriteOnly))
                return;
            config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:abstract=" + QFile::encodeName(dir_.path())
                         + "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n");
            config.close();
            daemon_.setArguments({"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
        } else {
            daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1",
                                  "--address=unix:path=" + dir_.filePath("bus")});
        }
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
