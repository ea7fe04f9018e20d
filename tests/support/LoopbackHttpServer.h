#pragma once
// A tiny HTTP server on 127.0.0.1 for tests: answers every request with an empty 200 and
// records each request's first line ("GET /path?query HTTP/1.1"). Runs on the thread that
// made it; waitForRequests processes that thread's events.
#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <memory>

class QTcpServer;
class QTcpSocket;

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();

    bool isListening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString origin() const;
    QStringList requestLines() const { return lines_; }
    // Processes events until `count` requests arrived or `timeoutMs` passed.
    bool waitForRequests(int count, int timeoutMs = 10000);

private:
    void onReadyRead(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QStringList lines_;
};
