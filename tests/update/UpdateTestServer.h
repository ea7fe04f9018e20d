#pragma once
// An HTTP or HTTPS server on 127.0.0.1 running on a thread of its own, so that code which
// blocks the test's thread (or runs its own event loop) can still talk to it. Routes are
// fixed per path; a route can redirect, stop halfway and close, or stop halfway and hold
// the connection until released. Every request's first line is recorded.
#include <QByteArray>
#include <QHash>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <memory>
#include <mutex>

class QThread;

struct TestRoute {
    TestRoute(int code = 200, QByteArray content = {}, QByteArray redirect = {}, qint64 bytesToSend = -1,
              bool keepOpen = false)
        : status(code), body(std::move(content)), location(std::move(redirect)), sendBytes(bytesToSend), holdOpen(keepOpen) {}
    int status = 200;
    QByteArray body;
    QByteArray location;     // sent as "Location:" when set
    qint64 sendBytes = -1;   // send only this many body bytes (Content-Length stays full)
    bool holdOpen = false;   // after sendBytes: keep the connection open until release()
};

class UpdateTestServer {
public:
    // With a certificate and key the server speaks TLS.
    UpdateTestServer(const QSslCertificate& cert = QSslCertificate(), const QSslKey& key = QSslKey());
    ~UpdateTestServer();

    void setRoute(const QString& path, const TestRoute& route);
    QString origin() const;  // "http(s)://127.0.0.1:<port>"
    quint16 port() const { return port_; }
    QStringList requestLines() const;
    int requestCount() const;
    qint64 bytesSent() const;
    // Waits (without the caller's events) until `count` requests arrived.
    bool waitForRequests(int count, int timeoutMs = 10000) const;
    // Waits until at least `bytes` body bytes went out on held connections.
    bool waitForBytesSent(qint64 bytes, int timeoutMs = 10000) const;
    // Closes held connections.
    void release();

    struct Impl;

private:
    std::unique_ptr<QThread> thread_;
    Impl* impl_ = nullptr;  // lives on thread_
    quint16 port_ = 0;
    bool tls_ = false;
};

// A self-signed certificate for 127.0.0.1 made with the openssl tool; false when the tool
// is missing.
bool makeSelfSignedCertificate(QSslCertificate* cert, QSslKey* key);
// Trusts `cert` as a certificate authority for the rest of the process.
void trustCertificate(const QSslCertificate& cert);
