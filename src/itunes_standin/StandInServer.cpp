/*
 * Accepts local socket connections and answers the request lines they carry. Bytes arriving on a
 * socket go into that client's buffer; process() cuts off complete lines, gets a reply for each
 * from answer(), and send() writes it back. answer() checks the shape of the JSON, serves quit and
 * the fault-setting requests itself and passes the rest to the shared service, whose fault
 * settings can also delay replies here. close() undoes a successful listen() and does nothing
 * otherwise.
 */
#include "itunes_standin/StandInServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include "core/Exceptions.h"
#include "platform/instance/InstanceLock.h"

struct StandInServer::Client {
    QPointer<QLocalSocket> socket;
    QByteArray buffer;
    // Bytes at the start of buffer already known to hold no newline, so a long line arriving in
    // pieces is not searched from its beginning each time.
    qsizetype scanned = 0;
    // True while a delayed reply waits on its timer. Later lines stay in buffer until then, which
    // keeps the answers in request order.
    bool busy = false;
};

StandInServer::StandInServer(std::shared_ptr<StandInService> service, bool testFaults, QObject* parent)
    : QObject(parent), service_(std::move(service)), testFaults_(testFaults) {
    connect(&server_, &QLocalServer::newConnection, this, &StandInServer::onConnection);
}

StandInServer::~StandInServer() { close(); }

bool StandInServer::listen(const QString& path, QString* error) {
    // Only called while holding the instance lock, so whatever lies here is stale (a socket
    // left by a copy killed hard, or anything else, a folder too).
    if (const QString why = InstanceLock::clearPlace(path); !why.isEmpty()) {
        *error = path + QStringLiteral(": ") + why;
        return false;
    }
    // A path too long for a socket's address is reached through its folder, held while listening.
    auto address = std::make_unique<SocketPath>(path);
    if (address->address().isEmpty()) {
        *error = address->why();
        return false;
    }
    // Has to be set before listen(), which creates the socket with these access rights: the user
    // running this process and nobody else.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(address->addressText())) {
        *error = server_.errorString();
        return false;
    }
    // Stored after success alone, so a failed listen() leaves close() no path to remove.
    path_ = path;
    address_ = std::move(address);
    return true;
}

void StandInServer::close() {
    // Makes a second call harmless, such as the destructor after an explicit close(), and keeps it
    // from deleting something that took the path since.
    if (!server_.isListening()) return;
    server_.close();
    QFile::remove(path_);
    address_.reset();
}

void StandInServer::onConnection() {
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        // The client lives as long as its socket's connections hold it, or a pending answer
        // does: a hang-up inside process() (a flush, a write) never frees it under its feet.
        auto c = std::make_shared<Client>();
        c->socket = s;
        connect(s, &QLocalSocket::readyRead, this, [this, c] {
            if (!c->socket) return;
            c->buffer += c->socket->readAll();
            process(c);
        });
        connect(s, &QLocalSocket::disconnected, this, [c] {
            // The pointer is cleared before deletion is scheduled, so the socket checks in send()
            // and process() see the hang-up at once.
            if (QLocalSocket* gone = c->socket) {
                c->socket = nullptr;
                gone->deleteLater();  // later: process() may be inside one of its calls
            }
        });
    }
}

void StandInServer::send(Client& c, const AppleScriptReply& reply) {
    if (!c.socket) return;
    c.socket->write(AppleScriptWire::encodeReply(reply));
    // Checked again because write() may already have run the disconnected handler.
    if (c.socket) c.socket->flush();
}

void StandInServer::process(const std::shared_ptr<Client>& c) {
    while (!c->busy && c->socket) {
        const qsizetype nl = c->buffer.indexOf('\n', c->scanned);
        // With 10 bytes and no newline, scanned becomes 10 and the next search starts there. The
        // size limit is tested here, on a line that is still unfinished.
        if (nl < 0) {
            c->scanned = c->buffer.size();
            if (c->buffer.size() > kMaxRequestBytes) {
                send(*c, AppleScriptReply::fail(-50, QStringLiteral("request too long")));
                if (c->socket) c->socket->disconnectFromServer();
            }
            return;
        }
        const QByteArray line = c->buffer.left(nl);
        c->buffer.remove(0, nl + 1);
        // scanned counts from the front of buffer, which has just moved to the next line.
        c->scanned = 0;
        bool quitAfter = false;
        AppleScriptReply reply;
        // Nothing a request does may end the stand-in: any failure is a numbered answer.
        try {
            reply = answer(line, &quitAfter);
        } catch (const RuntimeException& e) {
            reply = AppleScriptReply::fail(-2700, e.Message);
        } catch (const std::exception& e) {
            reply = AppleScriptReply::fail(-2700, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            reply = AppleScriptReply::fail(-2700, QStringLiteral("unknown failure"));
        }
        // Read after answer() has run, so a test.delay request is itself delayed by the value it
        // sets, and setting 0 is answered at once. A granted quit skips the delay.
        const int delay = service_->faults().delayMs;
        if (delay > 0 && !quitAfter) {
            c->busy = true;
            // The lambda's copy of c keeps the client alive after a hang-up; send() then finds no
            // socket and drops the reply. With this as context, the timer does not fire into a
            // destroyed server.
            QTimer::singleShot(delay, this, [this, c, reply] {
                c->busy = false;
                send(*c, reply);
                // Picks up the lines that arrived during the wait; no further readyRead need come
                // for them.
                process(c);
            });
            return;
        }
        send(*c, reply);
        if (quitAfter) {
            // Gives the reply up to a second to leave, since whoever receives quitRequested may
            // end the program.
            if (c->socket) c->socket->waitForBytesWritten(1000);
            Q_EMIT quitRequested();
            return;
        }
    }
}

AppleScriptReply StandInServer::answer(const QByteArray& line, bool* quitAfter) {
    *quitAfter = false;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return AppleScriptReply::fail(-50, QStringLiteral("not a request"));
    const QJsonObject o = doc.object();
    AppleScriptRequest r;
    if (!o.value(QStringLiteral("handler")).isString()) return AppleScriptReply::fail(-50, QStringLiteral("no handler"));
    r.handler = o.value(QStringLiteral("handler")).toString();
    const QJsonValue params = o.value(QStringLiteral("params"));
    // Absent params count as an empty list, but an explicit null is neither undefined nor an array
    // and is refused. The property and source check below treats null the same way.
    if (!params.isUndefined() && !params.isArray()) return AppleScriptReply::fail(-50, QStringLiteral("params"));
    const QJsonArray arr = params.toArray();
    if (arr.size() > 64) return AppleScriptReply::fail(-50, QStringLiteral("too many parameters"));
    for (const QJsonValue& v : arr) {
        if (!v.isString()) return AppleScriptReply::fail(-50, QStringLiteral("parameters are texts"));
        r.params << v.toString();
    }
    for (const char* key : {"property", "source"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isString()) return AppleScriptReply::fail(-50, QStringLiteral("bad %1").arg(key));
    }
    r.property = o.value(QStringLiteral("property")).toString();
    r.source = o.value(QStringLiteral("source")).toString();

    StandInFaults& f = service_->faults();
    if (r.handler == QLatin1String("quit")) {
        if (f.refuseQuit) return AppleScriptReply::fail(-128, QStringLiteral("User canceled."));
        *quitAfter = true;
        return AppleScriptReply::ok({});
    }
    if (r.handler.startsWith(QLatin1String("test."))) {
        // The same number and text that dispatch() gives for an unknown handler, so with test
        // faults off these names look as if they did not exist.
        if (!testFaults_)
            return AppleScriptReply::fail(-1708, QStringLiteral("«script» doesn’t understand the “%1” message.").arg(r.handler));
        if (r.handler == QLatin1String("test.fail") && r.params.size() == 5) {
            StandInFaults::Fail fail;
            // params: [handler, "handler:property" or "*", number, message, times]
            const QString target = r.params[1];
            fail.handler = r.params[0];
            // "getmeta:rating" gives handler getmeta and property rating, overriding the first
            // parameter. Without a colon the property stays empty, which take() matches against
            // any property.
            if (target != QLatin1String("*") && target.contains(':')) {
                fail.handler = target.section(':', 0, 0);
                fail.property = target.section(':', 1);
            }
            bool okN = false, okT = false;
            fail.number = r.params[2].toInt(&okN);
            fail.message = r.params[3];
            fail.times = r.params[4].toInt(&okT);
            // Both numbers are checked before the rule is stored, so a malformed request leaves
            // the list of faults as it was.
            if (!okN || !okT) return AppleScriptReply::fail(-50, QStringLiteral("test.fail numbers"));
            f.fails.push_back(fail);
            return AppleScriptReply::ok({});
        }
        if (r.handler == QLatin1String("test.delay") && r.params.size() == 1) {
            bool ok = false;
            f.delayMs = std::max(0, r.params[0].toInt(&ok));
            return ok ? AppleScriptReply::ok({}) : AppleScriptReply::fail(-50, QStringLiteral("test.delay"));
        }
        if (r.handler == QLatin1String("test.crashAt") && r.params.size() == 1) {
            f.crashPoint = r.params[0];
            return AppleScriptReply::ok({});
        }
        if (r.handler == QLatin1String("test.refuseQuit") && r.params.size() == 1) {
            f.refuseQuit = r.params[0].compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            return AppleScriptReply::ok({});
        }
        if (r.handler == QLatin1String("test.clear")) {
            f = StandInFaults();
            return AppleScriptReply::ok({});
        }
        return AppleScriptReply::fail(-50, QStringLiteral("bad test request"));
    }
    return service_->handle(r);
}
