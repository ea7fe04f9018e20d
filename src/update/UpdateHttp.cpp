/*
 * Fetches one address in a blocking call, with a local event loop for each request. Redirects are
 * followed by hand: each pass checks the address, sends one request, collects the body of a 200
 * answer and then either returns or goes on with the Location target. The slots end a request
 * early by setting a flag and calling abort, and the code after the event loop turns those flags
 * into the Result. Nothing is kept between calls.
 */
#include "update/UpdateHttp.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "update/UpdateFeed.h"

namespace UpdateHttp {

namespace {
constexpr int kMaxRedirects = 5;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
}  // namespace

Result get(const QUrl& firstUrl, const Options& options) {
    Result r;
    QNetworkAccessManager nam;
    // Qt must not follow redirects itself, or the target would be contacted without passing
    // refusal.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QUrl url = firstUrl;
    QUrl previous;
    // Six passes at most: the first address plus five redirects.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        const QString refused = UpdateFeed::refusal(url, previous);
        if (!refused.isEmpty()) {
            r.error = refused;
            return r;
        }
        QNetworkRequest request(url);
        request.setTransferTimeout(options.timeoutMs);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        QNetworkReply* reply = nam.get(request);
        QEventLoop loop;
        bool tooLong = false;
        bool sinkRefused = false;
        bool cancelled = false;
        r.body.clear();
        r.received = 0;
        auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            const QByteArray chunk = reply->readAll();
            if (statusOf() != 200) return;  // a redirect's or an error page's body is dropped
            r.received += chunk.size();
            // Tested before the chunk is stored or passed on, so the sink never gets bytes beyond
            // the limit.
            if (r.received > options.maxBytes) {
                tooLong = true;
                reply->abort();
                return;
            }
            if (options.sink) {
                if (!options.sink(chunk)) {
                    sinkRefused = true;
                    reply->abort();
                }
            } else {
                r.body += chunk;
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer poll;
        // Lets a cancel be noticed within about 50 ms even when no data arrives; the timer fires
        // in the same local loop.
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (options.cancelled && options.cancelled()) {
                cancelled = true;
                reply->abort();
            }
        });
        poll.start();
        // A reply that had already finished would send no further signal, and exec would wait for
        // a quit that never comes.
        if (!reply->isFinished()) loop.exec();
        poll.stop();
        r.status = statusOf();
        const QNetworkReply::NetworkError netError = reply->error();
        const QString netErrorText = reply->errorString();
        const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
        reply->deleteLater();
        // The flags are read before netError because abort also sets an error on the reply, whose
        // text would hide the real reason.
        if (cancelled) {
            r.cancelled = true;
            r.error = QStringLiteral("cancelled");
            return r;
        }
        if (tooLong) {
            r.error = QStringLiteral("the server sent more than %1 bytes").arg(options.maxBytes);
            return r;
        }
        if (sinkRefused) {
            r.error = QStringLiteral("the download could not be stored");
            return r;
        }
        if (isRedirect(r.status) && location.isValid() && !location.isEmpty()) {
            // Kept so that refusal can see a step from https to http on the next pass. resolved
            // also handles a relative Location: "/b" stays on the same host.
            previous = url;
            url = url.resolved(location);
            continue;
        }
        if (netError != QNetworkReply::NoError) {
            r.error = netErrorText.isEmpty() ? QStringLiteral("network error %1").arg(int(netError)) : netErrorText;
            return r;
        }
        if (r.status != 200) {
            r.error = QStringLiteral("the server answered with status %1").arg(r.status);
            return r;
        }
        r.ok = true;
        return r;
    }
    r.error = QStringLiteral("too many redirects");
    return r;
}

}  // namespace UpdateHttp
