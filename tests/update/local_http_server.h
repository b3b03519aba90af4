#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QThread>

#include <cstdint>
#include <mutex>
#include <optional>

namespace tarnwick::test {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    QByteArray certificatePem;
    QByteArray keyPem;
};

// A throwaway self-signed certificate for 127.0.0.1, made by the openssl program; nullopt
// when that fails.
std::optional<TlsIdentity> MakeSelfSignedIdentity();

// A tiny HTTP (or, with an identity, HTTPS) server on 127.0.0.1 with a thread of its own, so
// that code under test may block on it from the test thread. Every request gets the same
// canned answer, unless its path is redirected; the requests are kept for the test to look at.
class LocalHttpServer {
public:
    explicit LocalHttpServer(std::optional<TlsIdentity> tls = std::nullopt);
    ~LocalHttpServer();

    uint16_t port() const { return port_; }
    QByteArray baseUrl() const; // "http://127.0.0.1:<port>" (https with an identity)

    // The answer: status code and body. With sendLength the header carries Content-Length;
    // otherwise the body ends when the connection closes.
    void SetReply(int status, const QByteArray& body, bool sendLength = false);
    // Requests for path (without the query) get "302 Found" to location.
    void SetRedirect(const QByteArray& path, const QByteArray& location);
    // While held, requests are recorded but not answered.
    void HoldReplies(bool hold);
    // Stops holding and answers the held requests whose clients still wait; returns once the
    // answers are written.
    void ReleaseReplies();
    // Answers written so far.
    int Answers() const;
    // Request lines received so far, e.g. "GET /path?x=1 HTTP/1.1".
    QList<QByteArray> Requests() const;
    // The whole head of each request: request line and header lines.
    QList<QByteArray> RequestHeads() const;
    // Held requests whose client closed the connection before an answer.
    int AbandonedRequests() const;

private:
    class Worker;
    QThread thread_;
    Worker* worker_ = nullptr;
    uint16_t port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    int status_ = 200;
    QByteArray body_;
    bool sendLength_ = false;
    bool hold_ = false;
    int abandoned_ = 0;
    int answers_ = 0;
    QMap<QByteArray, QByteArray> redirects_;
    QList<QByteArray> heads_;
};

} // namespace tarnwick::test
