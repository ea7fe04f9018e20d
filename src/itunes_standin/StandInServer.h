#pragma once
// The stand-in's socket: one JSON object per UTF-8 line each way, many requests per
// connection, answered in order, one at a time. Runs on the main thread's event loop.
//   request: {"handler": NAME, "params": [texts], "property": P, "source": S}
//   answer:  {"result": text} or {"error": number, "message": text}
// Besides the handlers: "version", "quit" (-128 while quitting is refused) and, only with
// test faults on, "test.fail", "test.delay", "test.refuseQuit", "test.crashAt", "test.clear".
#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <memory>

#include "itunes_standin/StandInService.h"
#include "platform/applescript/SocketPath.h"

class QLocalSocket;

class StandInServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxRequestBytes = 16 * 1024 * 1024;

    StandInServer(std::shared_ptr<StandInService> service, bool testFaults, QObject* parent = nullptr);
    ~StandInServer() override;
    bool listen(const QString& path, QString* error);
    void close();
    // The reply to one request line (also what tests of the protocol call).
    AppleScriptReply answer(const QByteArray& line, bool* quitAfter);
    // A request to end (quit or SIGTERM): false while refusing.
    bool mayQuit() const { return !service_->faults().refuseQuit; }

Q_SIGNALS:
    void quitRequested();

private:
    struct Client;
    void onConnection();
    void process(const std::shared_ptr<Client>& c);
    void send(Client& c, const AppleScriptReply& reply);

    std::shared_ptr<StandInService> service_;
    bool testFaults_;
    QLocalServer server_;
    QString path_;
    std::unique_ptr<SocketPath> address_;  // how the socket is reached while listening
};
