#include "local_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <future>

namespace tarnwick::test {

class LocalHttpServer::Worker : public QObject {
public:
    explicit Worker(LocalHttpServer* owner) : owner_(owner) {}

    uint16_t Listen()
    {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return 0;
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection())
                Serve(socket);
        });
        return server_->serverPort();
    }

private:
    void Serve(QTcpSocket* socket)
    {
        auto* received = new QByteArray;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [received] { delete received; });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            int status;
            QByteArray body;
            bool sendLength;
            {
                std::lock_guard lock(owner_->mutex_);
                owner_->requests_.append(received->left(received->indexOf("\r\n")));
                status = owner_->status_;
                body = owner_->body_;
                sendLength = owner_->sendLength_;
            }
            QByteArray answer = "HTTP/1.0 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
                + "\r\nContent-Type: text/plain\r\n";
            if (sendLength)
                answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            answer += "\r\n" + body;
            socket->write(answer);
            socket->disconnectFromHost();
        });
    }

    LocalHttpServer* owner_;
    QTcpServer* server_ = nullptr;
};

LocalHttpServer::LocalHttpServer()
{
    worker_ = new Worker(this);
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    std::promise<uint16_t> listening;
    QMetaObject::invokeMethod(worker_, [this, &listening] { listening.set_value(worker_->Listen()); },
                              Qt::QueuedConnection);
    port_ = listening.get_future().get();
}

LocalHttpServer::~LocalHttpServer()
{
    thread_.quit();
    thread_.wait();
}

QByteArray LocalHttpServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

void LocalHttpServer::SetReply(int status, const QByteArray& body, bool sendLength)
{
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
    sendLength_ = sendLength;
}

QList<QByteArray> LocalHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

} // namespace tarnwick::test
