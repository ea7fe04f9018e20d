// Remote diagnostic reports: building the report address, the report queue and sending
// one queued report per timer tick.
#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <mutex>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/Logger.h"
#include "core/LoggerInternal.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/Threads.h"

namespace Logger {

namespace {

// Guards g_queue and the timer's on and off switching. Appending with switching on, and finding
// the queue empty with switching off, each happen under it, so a report can't be left waiting on a
// stopped timer.
std::mutex g_queueMutex;
QStringList g_queue;

// Guards both hooks. They are copied under it and called after it is released, so a hook may
// install another one without deadlock.
std::mutex g_hookMutex;
std::function<void(const QString&)> g_sender;
std::function<bool()> g_onlineCheck;

// Counted before percent-encoding. It is a multiple of 4, so a cut leaves whole Base64 groups:
// 60000 / 4 * 3 = 45000 bytes of UTF-8 text.
constexpr qsizetype kMaxBase64 = 60000;

// With kind "err(" and build "12" the address ends in "daten=err(12):"; the payload follows
// directly.
QString urlHead(const QString& kind) {
    const AppConstants& c = App::requireConstants();
    return c.serverBaseURL + QStringLiteral("ruva_zo.dev?") + c.reportQueryPrefix + QStringLiteral("daten=") + kind +
           c.build + QStringLiteral("):");
}

// Sends one GET from the main thread and forgets it; the reply is never read.
void defaultSender(const QString& url) {
    // Made on the first send and owned by the application object. It must be used on the thread it
    // was made on.
    static QNetworkAccessManager* nam = nullptr;
    if (!nam) nam = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkReply* reply = nam->get(QNetworkRequest(QUrl(detail::sendableReportUrl(url))));
    // finished also comes after a network error, so a failed reply is freed as well; the report is
    // not tried again.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

bool onlineNow() {
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        check = g_onlineCheck;
    }
    // An empty host means the homepage's host, with a timeout of 3 seconds; the caller may wait
    // that long.
    return check ? check() : SystemUtils::isOnline(3, QString());
}

// setAddress accepts only literal addresses, so a host name other than "localhost" gives false
// without a DNS lookup.
bool isLoopbackHost(const QString& host) {
    if (TextCI::equals(host, QStringLiteral("localhost"))) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

}  // namespace

namespace detail {

QString sendableReportUrl(const QString& url) {
    const QString http = QStringLiteral("http://");
    if (!url.startsWith(http, Qt::CaseInsensitive)) return url;
    if (isLoopbackHost(QUrl(url).host())) return url;
    return QStringLiteral("https://") + url.mid(http.size());
}

// "reports.invalid" and plain "invalid" give false, "invalid.example.org" gives true. Text without
// a scheme has no host and gives false.
bool reportServerConfigured(const QString& url) {
    const QString host = QUrl(url).host();
    return !host.isEmpty() && !host.endsWith(QStringLiteral(".invalid"), Qt::CaseInsensitive) &&
           host.compare(QStringLiteral("invalid"), Qt::CaseInsensitive) != 0;
}

// Leaves the timer's mode alone: a tick that finds the queue empty switches it off.
void resetReportsForTests() {
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        g_queue.clear();
    }
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_sender = nullptr;
    g_onlineCheck = nullptr;
}

}  // namespace detail

void sendErrMsg(const QString& text) { remoteReport_queue(urlHead(QStringLiteral("err(")), text); }
void sendMsg(const QString& text) { remoteReport_queue(urlHead(QStringLiteral("msg(")), text); }
void sendStatMsg(const QString& text) { remoteReport_queue(urlHead(QStringLiteral("stat(")), text); }

void remoteReport_queue(const QString& urlHeadText, const QString& text) {
    QByteArray base64 = text.toUtf8().toBase64();
    if (base64.size() > kMaxBase64) base64.truncate(kMaxBase64);
    // "+", "/" and "=" would change meaning inside a query, so the Base64 text is percent-encoded.
    const QString payload = QStringLiteral("eco64start") + QString::fromLatin1(base64.toPercentEncoding()) +
                            QStringLiteral("eco64end");
    AppTimer* timer = detail::ensureReportTimer();
    // No server configured: nothing is resolved and nothing leaves the machine.
    if (!detail::reportServerConfigured(urlHeadText)) return;
    // Offline reports are dropped, not kept for later. This is asked before g_queueMutex is taken,
    // because a DNS lookup would hold up the timer action.
    if (!onlineNow()) return;
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue.append(urlHeadText + payload);
    timer->setMode(AppTimer::ModeMultiple);
}

void reportTimer_Action() {
    AppTimer* timer = detail::ensureReportTimer();
    QString url;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_queue.isEmpty()) url = g_queue.takeFirst();
    }
    if (!url.isEmpty()) {
        std::function<void(const QString&)> sender;
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            sender = g_sender;
        }
        // No lock is held here, so a sender may queue a further report itself.
        if (sender) sender(url);
        else defaultSender(url);
    }
    // Decided under the queue lock so a report queued meanwhile keeps the timer on.
    std::lock_guard<std::mutex> lock(g_queueMutex);
    // With two reports queued, the first tick sends one and leaves the timer on; the second sends
    // the other and switches it off.
    if (g_queue.isEmpty()) timer->setMode(AppTimer::ModeOff);
}

QStringList reportQueueSnapshot() {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return g_queue;
}

// An empty function brings back the built-in GET.
void setReportSender(std::function<void(const QString& url)> sender) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_sender = std::move(sender);
}

// An empty function brings back the SystemUtils::isOnline check.
void setOnlineCheck(std::function<bool()> check) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_onlineCheck = std::move(check);
}

}  // namespace Logger
