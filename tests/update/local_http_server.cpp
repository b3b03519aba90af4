/*
 * Runs a small HTTP or HTTPS server on a thread of its own and keeps what it receives. The sockets
 * and the list of held requests belong to the worker on the server thread; the canned reply, the
 * redirects and the records are shared with the calling thread under mutex_. A request goes from
 * Serve, which gathers its head, to Answer, either after a short delay or, while replies are held,
 * when Release runs. Calls that need the worker are queued to its thread and waited for.
 */
#include "local_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <QPointer>

#include <future>
#include <utility>

namespace tarnwick::test {

namespace {
// Qt's HTTP client drops an answer that comes before it has noted its own request as sent,
// and sends the request again once the server closes; a server on this machine answers that
// fast, so it waits about as long as a trip over the network would take.
constexpr int kAnswerDelayMs = 20;
} // namespace

// openssl writes into a temporary directory that disappears on return, so both files are read into
// memory first. The subjectAltName carries the IP address because a client compares it with the
// host it connected to, and -nodes leaves the key unencrypted, so it loads without a passphrase.
std::optional<TlsIdentity> MakeSelfSignedIdentity()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return std::nullopt;
    const QString cert = dir.filePath("cert.pem");
    const QString key = dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1",
                              "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    QFile certFile(cert);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TlsIdentity{certFile.readAll(), keyFile.readAll()};
}

class LocalHttpServer::Worker : public QObject {
public:
    explicit Worker(LocalHttpServer* owner) : owner_(owner) {}

    // Has to run on the server thread, as the server and its sockets live on the thread that
    // creates them. Returns the port the system picked, or 0 when listening failed.
    uint16_t Listen(const std::optional<TlsIdentity>& tls)
    {
        if (tls) {
            auto* server = new QSslServer(this);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(tls->certificatePem, QSsl::Pem));
            // QSsl::Ec has to match the key type asked of openssl in MakeSelfSignedIdentity.
            configuration.setPrivateKey(QSslKey(tls->keyPem, QSsl::Ec, QSsl::Pem));
            server->setSslConfiguration(configuration);
            server_ = server;
        } else {
            server_ = new QTcpServer(this);
        }
        if (!server_->listen(QHostAddress::LocalHost, 0))
            return 0;
        // Emitted once a connection is ready for HTTP, after the TLS handshake when there is one.
        connect(server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection())
                Serve(socket);
        });
        return server_->serverPort();
    }

private:
    void Serve(QTcpSocket* socket)
    {
        // Both values outlive this call because the handlers below share them; they are freed when
        // the socket is destroyed.
        auto* received = new QByteArray;
        auto* answered = new bool(false);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [received, answered] {
            delete received;
            delete answered;
        });
        // Counts a client that left after its full head arrived but before Answer set the flag,
        // whether the request was held or still in the short delay. deleteLater keeps the socket,
        // and with it both values, alive while this runs.
        connect(socket, &QTcpSocket::disconnected, this, [this, received, answered] {
            std::lock_guard lock(owner_->mutex_);
            if (!*answered && received->contains("\r\n\r\n"))
                ++owner_->abandoned_;
        });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, answered] {
            if (received->contains("\r\n\r\n"))
                return; // one request per connection
            received->append(socket->readAll());
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = received->left(end);
            // "GET /a?x=1 HTTP/1.1" gives the target /a?x=1 and the path /a, which is the key for
            // redirects.
            const QByteArray target = head.left(head.indexOf("\r\n")).split(' ').value(1);
            const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
            {
                // The head is recorded and the request put on hold under one lock, so a held
                // request that shows up in Requests() is already in held_.
                std::lock_guard lock(owner_->mutex_);
                owner_->heads_.append(head);
                if (owner_->hold_) {
                    held_.append({socket, answered, path});
                    return;
                }
            }
            // The socket is the timer's context: if it is destroyed first, Answer is not called
            // with dead pointers.
            QTimer::singleShot(kAnswerDelayMs, socket, [this, socket, answered, path] { Answer(socket, answered, path); });
        });
    }

public:
    // Answers the requests held so far whose clients still wait.
    void Release()
    {
        for (const Held& held : std::exchange(held_, {})) {
            // The flag is freed with the socket, so the QPointer is tested before anything else of
            // the entry is used.
            if (held.socket && held.socket->state() == QAbstractSocket::ConnectedState)
                Answer(held.socket, held.answered, held.path);
        }
    }

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        bool* answered; // lives as long as the socket
        QByteArray path;
    };

    void Answer(QTcpSocket* socket, bool* answered, const QByteArray& path)
    {
        int status;
        QByteArray body;
        QByteArray location;
        bool sendLength;
        {
            // The reply is looked up now, not when the request came, so SetReply also affects held
            // requests. Copies let the lock go before writing, since a disconnect during the write
            // runs the handler in Serve, which takes the same mutex.
            std::lock_guard lock(owner_->mutex_);
            status = owner_->status_;
            body = owner_->body_;
            sendLength = owner_->sendLength_;
            location = owner_->redirects_.value(path);
        }
        QByteArray answer;
        if (!location.isEmpty()) {
            answer = "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
        } else {
            answer = "HTTP/1.0 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
                + "\r\nContent-Type: text/plain\r\n";
            if (sendLength)
                answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            answer += "\r\n" + body;
        }
        *answered = true;
        socket->write(answer);
        socket->flush();
        {
            std::lock_guard lock(owner_->mutex_);
            ++owner_->answers_;
        }
        // Qt's HTTP client resends a request when the close comes before it has noted its own
        // request as written; a server this close answers that fast, so it closes a little later.
        socket->disconnectFromHost();
    }

    QList<Held> held_;

    LocalHttpServer* owner_;
    QTcpServer* server_ = nullptr;
};

LocalHttpServer::LocalHttpServer(std::optional<TlsIdentity> tls) : tls_(tls.has_value())
{
    worker_ = new Worker(this);
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
    std::promise<uint16_t> listening;
    // tls and the promise are captured by reference, which holds because the constructor waits for
    // the port before it returns.
    QMetaObject::invokeMethod(worker_, [this, &listening, &tls] { listening.set_value(worker_->Listen(tls)); },
                              Qt::QueuedConnection);
    port_ = listening.get_future().get();
}

LocalHttpServer::~LocalHttpServer()
{
    // The thread has to end before the members go, because the worker reaches them through owner_.
    thread_.quit();
    thread_.wait();
}

QByteArray LocalHttpServer::baseUrl() const
{
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + QByteArray::number(port_);
}

void LocalHttpServer::SetReply(int status, const QByteArray& body, bool sendLength)
{
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = body;
    sendLength_ = sendLength;
}

void LocalHttpServer::SetRedirect(const QByteArray& path, const QByteArray& location)
{
    std::lock_guard lock(mutex_);
    redirects_.insert(path, location);
}

void LocalHttpServer::HoldReplies(bool hold)
{
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void LocalHttpServer::ReleaseReplies()
{
    // Holding ends first: otherwise a request that arrives after Release has run could stay in
    // held_ unanswered.
    HoldReplies(false);
    std::promise<void> released;
    QMetaObject::invokeMethod(worker_, [this, &released] {
        worker_->Release();
        released.set_value();
    }, Qt::QueuedConnection);
    released.get_future().get();
}

int LocalHttpServer::Answers() const
{
    std::lock_guard lock(mutex_);
    return answers_;
}

QList<QByteArray> LocalHttpServer::Requests() const
{
    std::lock_guard lock(mutex_);
    QList<QByteArray> lines;
    for (const QByteArray& head : heads_)
        lines.append(head.left(head.indexOf("\r\n")));
    return lines;
}

QList<QByteArray> LocalHttpServer::RequestHeads() const
{
    std::lock_guard lock(mutex_);
    return heads_;
}

int LocalHttpServer::AbandonedRequests() const
{
    std::lock_guard lock(mutex_);
    return abandoned_;
}

} // namespace tarnwick::test
