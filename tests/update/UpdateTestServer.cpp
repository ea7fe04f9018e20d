/*
 * A small HTTP or HTTPS server on the loopback address that answers with prepared routes and
 * records what was asked. It runs in its own thread, so it keeps answering while a test blocks.
 * Sockets are handled in that thread only, and the public methods that touch them go there with
 * blocking calls. Routes, request lines and the byte count are shared under a mutex, and a
 * condition variable wakes waiting tests. Each connection carries one request: it is read up to
 * the blank line, recorded, answered, and then closed or held open.
 */
#include "UpdateTestServer.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <condition_variable>

// The mutex guards routes, lines and sent, which test threads also use. The server, buffers and
// held belong to the server thread and need no lock.
struct UpdateTestServer::Impl : QObject {
    std::unique_ptr<QTcpServer> server;
    mutable std::mutex m;
    mutable std::condition_variable cv;
    QHash<QString, TestRoute> routes;
    QStringList lines;
    qint64 sent = 0;
    // Holds the unfinished request of each connection, and its keys serve as the list of open
    // sockets for the destructor.
    QHash<QTcpSocket*, QByteArray> buffers;
    QList<QTcpSocket*> held;

    void accept() {
        while (QTcpSocket* s = server->nextPendingConnection()) {
            buffers.insert(s, QByteArray());
            connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            // The socket is sending this signal itself, so it is deleted later and not on the
            // spot.
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                buffers.remove(s);
                held.removeAll(s);
                s->deleteLater();
            });
        }
    }

    void onRead(QTcpSocket* s) {
        QByteArray& buf = buffers[s];
        buf += s->readAll();
        // A request may arrive in pieces, so nothing is answered until the blank line that ends
        // the headers. Request bodies are not looked at.
        if (!buf.contains("\r\n\r\n")) return;
        const QByteArray first = buf.left(buf.indexOf("\r\n"));
        buf.clear();
        TestRoute route;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(m);
            // Recorded before the route is looked up, so requests for unknown paths count too.
            lines << QString::fromLatin1(first);
            const QList<QByteArray> parts = first.split(' ');
            const QString target = parts.size() > 1 ? QString::fromLatin1(parts[1]) : QString();
            // Takes the second word of "GET /probe HTTP/1.1". A client using the server as proxy
            // sends a full address there, and path() reduces both forms to "/probe".
            const QString path = QUrl(target).path();
            found = routes.contains(path);
            if (found) route = routes.value(path);
        }
        cv.notify_all();
        if (!found) route.status = 404;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(route.status) + (route.status == 200 ? " OK" : " X") + "\r\n";
        // Announces the full body even when less is sent. With 1000 bytes and sendBytes 500, the
        // client is told 1000 and gets 500, which is how a broken download is played.
        reply += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        if (!route.location.isEmpty()) reply += "Location: " + route.location + "\r\n";
        reply += "Connection: close\r\n\r\n";
        const QByteArray body = route.sendBytes >= 0 ? route.body.left(route.sendBytes) : route.body;
        s->write(reply + body);
        s->flush();
        {
            std::lock_guard<std::mutex> lock(m);
            // Counts body bytes handed to the socket, without headers. The client may not have
            // received them yet.
            sent += body.size();
        }
        cv.notify_all();
        if (route.holdOpen) {
            held << s;
            return;
        }
        // Lets data still waiting to be written go out before the connection closes.
        s->disconnectFromHost();
    }
};

// A null certificate means plain http. The call into the thread blocks, so the port is known when
// the constructor returns.
UpdateTestServer::UpdateTestServer(const QSslCertificate& cert, const QSslKey& key)
    : thread_(std::make_unique<QThread>()), tls_(!cert.isNull()) {
    thread_->start();
    impl_ = new Impl;
    // The server object is created inside the call below, and not here, so that it belongs to the
    // thread that will use it.
    impl_->moveToThread(thread_.get());
    QMetaObject::invokeMethod(
        impl_,
        [this, cert, key] {
            if (tls_) {
                auto ssl = std::make_unique<QSslServer>();
                QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
                conf.setLocalCertificate(cert);
                conf.setPrivateKey(key);
                conf.setPeerVerifyMode(QSslSocket::VerifyNone);
                ssl->setSslConfiguration(conf);
                impl_->server = std::move(ssl);
            } else {
                impl_->server = std::make_unique<QTcpServer>();
            }
            QObject::connect(impl_->server.get(), &QTcpServer::pendingConnectionAvailable, impl_, [this] { impl_->accept(); });
            // Port 0 lets the system choose a free one, so several servers can run side by side,
            // as the redirect test needs.
            impl_->server->listen(QHostAddress::LocalHost, 0);
            port_ = impl_->server->serverPort();
        },
        Qt::BlockingQueuedConnection);
}

UpdateTestServer::~UpdateTestServer() {
    QMetaObject::invokeMethod(
        impl_,
        [this] {
            for (QTcpSocket* s : impl_->buffers.keys()) {
                // Cuts the signal connections first; otherwise abort() would run the disconnected
                // handler, which changes buffers and schedules a second deletion.
                s->disconnect();
                s->abort();
                delete s;
            }
            impl_->buffers.clear();
            impl_->server.reset();
            delete impl_;
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

// Replaces an earlier route for the same path. A request already being answered keeps its own
// copy.
void UpdateTestServer::setRoute(const QString& path, const TestRoute& route) {
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->routes.insert(path, route);
}

QString UpdateTestServer::origin() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port_);
}

QStringList UpdateTestServer::requestLines() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->lines;
}

int UpdateTestServer::requestCount() const { return requestLines().size(); }

qint64 UpdateTestServer::bytesSent() const {
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->sent;
}

// Blocks without processing Qt events, so it suits only conditions that the server thread can
// fulfil by itself. Returns false if the time runs out first.
bool UpdateTestServer::waitForRequests(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->m);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->lines.size() >= count; });
}

// The total covers all requests since the server started, not just the latest one.
bool UpdateTestServer::waitForBytesSent(qint64 bytes, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(impl_->m);
    return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return impl_->sent >= bytes; });
}

void UpdateTestServer::release() {
    QMetaObject::invokeMethod(
        impl_,
        [this] {
            for (QTcpSocket* s : impl_->held) s->disconnectFromHost();
            impl_->held.clear();
        },
        Qt::BlockingQueuedConnection);
}

// Needs the openssl tool. Returns false if it is missing, fails or takes longer than 30 seconds,
// so callers can skip their test.
bool makeSelfSignedCertificate(QSslCertificate* cert, QSslKey* key) {
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
             QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    QFile c(certPath), k(keyPath);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return false;
    *cert = QSslCertificate(c.readAll(), QSsl::Pem);
    *key = QSslKey(k.readAll(), QSsl::Ec, QSsl::Pem);
    // Unreadable PEM data gives null objects and no error, hence this check.
    return !cert->isNull() && !key->isNull();
}

// Changes the default for the whole process and is not undone. It has to run before the requests
// that should accept the certificate.
void trustCertificate(const QSslCertificate& cert) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.addCaCertificate(cert);
    QSslConfiguration::setDefaultConfiguration(conf);
}
