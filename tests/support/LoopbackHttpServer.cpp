/*
 * Serves requests from the event loop of the thread that made it, so nothing is answered while
 * that loop stands still. Each new connection gets a buffer, which onReadyRead fills until the
 * headers are complete; then the request line is recorded, the reply written and the connection
 * closed. The keys of buffers_ are also the list of live sockets, which the destructor walks.
 */
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<QTcpServer>()) {
    QObject::connect(server_.get(), &QTcpServer::newConnection, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            buffers_.insert(s, QByteArray());
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] { onReadyRead(s); });
            QObject::connect(s, &QTcpSocket::disconnected, [this, s] {
                buffers_.remove(s);
                // Deferred, because the socket is still emitting this signal.
                s->deleteLater();
            });
        }
    });
    // Port 0 lets the system choose a free port, which port() then reports.
    server_->listen(QHostAddress::LocalHost, 0);
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Sockets still open must not call back into members being destroyed.
    server_->disconnect();
    for (QTcpSocket* s : buffers_.keys()) {
        s->disconnect();
        delete s;
    }
    server_->close();
}

bool LoopbackHttpServer::isListening() const { return server_->isListening(); }

quint16 LoopbackHttpServer::port() const { return server_->serverPort(); }

QString LoopbackHttpServer::origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buf = buffers_[socket];
    buf += socket->readAll();
    // Headers may arrive in pieces; an incomplete part stays in the buffer for the next readyRead.
    if (!buf.contains("\r\n\r\n")) return;
    lines_ << QString::fromLatin1(buf.left(buf.indexOf("\r\n")));
    buf.clear();
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (lines_.size() < count && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return lines_.size() >= count;
}
