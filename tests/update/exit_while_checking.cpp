// Starts the start-up version check against a server that accepts the connection but never
// answers, waits until the request has arrived, and then ends the program normally: the
// window that owns the check closes, then the application goes. Exit status 0 means the
// process came down cleanly around the pending check.
#include "update/update_check.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

template <typename Done>
bool ProcessEventsUntil(Done done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "listen: %s\n", qPrintable(listener.errorString()));
        return 2;
    }
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/php/update/qorvupdate.php";
    qputenv("TARNWICK_UPDATE_URL", url);

    auto window = std::make_unique<QWidget>();
    QPointer<tarnwick::CUpdateCheck> check = tarnwick::StartUpdateCheck(window.get(), true, std::chrono::milliseconds(0));
    if (!check)
        return 3;
    if (!ProcessEventsUntil([&] { return listener.hasPendingConnections(); }))
        return 4;
    QTcpSocket* accepted = listener.nextPendingConnection();
    if (!ProcessEventsUntil([&] { return accepted->bytesAvailable() > 0 || accepted->waitForReadyRead(50); }))
        return 5;
    if (!check || !check->IsChecking())
        return 6;
    // The window closes while the check still waits for its answer; the check goes with it.
    window.reset();
    if (check)
        return 7;
    return 0;
}
