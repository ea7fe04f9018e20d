#pragma once
// Blocking HTTP GET for the software update's worker threads: runs its own event loop on
// the calling thread (never the main thread). Every address, the first and each redirect
// target, must pass UpdateFeed::refusal before a connection is made; TLS errors are never
// ignored; only status 200 counts.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

namespace UpdateHttp {

struct Options {
    int timeoutMs = 10000;           // no byte for this long ends the request
    qint64 maxBytes = 1 << 20;       // a longer body is an error
    // When set, the 200 body goes here chunk by chunk instead of into Result::body;
    // returning false aborts the request.
    std::function<bool(const QByteArray& chunk)> sink;
    // Polled while the request runs; true aborts it.
    std::function<bool()> cancelled;
};

struct Result {
    bool ok = false;
    bool cancelled = false;
    int status = 0;
    QByteArray body;
    qint64 received = 0;
    QString error;  // empty when ok
};

Result get(const QUrl& url, const Options& options);

}  // namespace UpdateHttp
