#pragma once

#include <QByteArray>
#include <QList>
#include <QThread>

#include <cstdint>
#include <mutex>

namespace tarnwick::test {

// A tiny HTTP server on 127.0.0.1 with a thread of its own, so that code under test may
// block on it from the test thread. Every request gets the same canned answer; the request
// lines are kept for the test to look at.
class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();

    uint16_t port() const { return port_; }
    QByteArray baseUrl() const; // "http://127.0.0.1:<port>"

    // The answer: status code and body. With sendLength the header carries Content-Length;
    // otherwise the body ends when the connection closes.
    void SetReply(int status, const QByteArray& body, bool sendLength = false);
    // Request lines received so far, e.g. "GET /path?x=1 HTTP/1.0".
    QList<QByteArray> Requests() const;

private:
    class Worker;
    QThread thread_;
    Worker* worker_ = nullptr;
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    int status_ = 200;
    QByteArray body_;
    bool sendLength_ = false;
    QList<QByteArray> requests_;
};

} // namespace tarnwick::test
