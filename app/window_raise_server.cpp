/*
 * Carries a one-line request and a one-line answer over a local socket between two runs of the
 * program. AskToRaise connects, writes the request and blocks until the answer comes, while
 * OnConnection is driven by signals and so needs a running event loop. Both ends read by line, so
 * the line ends in kRequest and kAnswer are part of the protocol.
 */
#include "app/window_raise_server.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace tarnwick {

namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "ok\n";
constexpr int kRetryPauseMs = 100;

} // namespace

WindowRaiseServer::WindowRaiseServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this))
{
    // Takes effect when listening starts, so it must be set before Listen.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &WindowRaiseServer::OnConnection);
}

WindowRaiseServer::~WindowRaiseServer() = default;

bool WindowRaiseServer::Listen(const QString& socketPath)
{
    QLocalServer::removeServer(socketPath);
    return server_->listen(socketPath);
}

void WindowRaiseServer::OnConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request may arrive in pieces; readyRead fires again once more bytes are there.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(64);
            if (line == kRequest) {
                socket->write(kAnswer);
                socket->flush();
                emit raiseRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

bool WindowRaiseServer::AskToRaise(const QString& socketPath, int timeoutMs)
{
    // The running program may still be starting up and not yet listening.
    QElapsedTimer clock;
    clock.start();
    // The timeout limits how long new attempts are started. Once connected there is no retry, and
    // each wait gets the full timeoutMs again.
    while (clock.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(kRetryPauseMs * 5)) {
            socket.write(kRequest);
            if (!socket.waitForBytesWritten(timeoutMs))
                return false;
            while (!socket.canReadLine() && socket.waitForReadyRead(timeoutMs)) {
            }
            return socket.readLine(64) == kAnswer;
        }
        QThread::msleep(kRetryPauseMs);
    }
    return false;
}

} // namespace tarnwick
