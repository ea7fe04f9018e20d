#pragma once
// The update server's two small files and what the program makes of them.
//
//   update_info_mac          VERSION#BUILD#free|paid#SHA256#BYTES   (further fields ignored)
//   update_info_details_mac  the update window's text, "#" between its lines
//
// Plus the rule for every address the software update contacts.
#include <QByteArray>
#include <QString>
#include <QUrl>

struct UpdateInfo {
    QString version;     // "4.9.44"
    QString build;       // "0060"
    bool paid = false;   // "paid": a paid upgrade; "free": a free update
    QByteArray sha256;   // 32 raw bytes of the release archive's SHA-256
    qint64 bytes = 0;    // the archive's exact size
};

namespace UpdateFeed {

// Parses update_info_mac. False with `error` set when a field is missing or malformed.
bool parseInfo(const QByteArray& body, UpdateInfo* info, QString* error);

// update_info_details_mac as window text: "#" becomes a line end, surrounding blanks and
// line ends of the file are dropped.
QString parseDetails(const QByteArray& body);

// A build number as a number; -1 when it is not one (digits only).
qint64 buildNumber(const QString& build);

// "ja" when the remote build exceeds the local one numerically and, unless ignoreSkip,
// is not the build the user chose to skip; otherwise "nein". An unreadable build number
// on either side gives an error text.
QString decide(const QString& remoteBuild, const QString& localBuild, const QString& skippedBuild,
               bool ignoreSkip);

// Empty when the software update may contact `url`; otherwise why not. Only https, or
// plain http to a loopback address; never a host under ".invalid" (refused without a
// look-up). `previous` is the address that redirected here, if any: https never
// redirects down to http.
QString refusal(const QUrl& url, const QUrl& previous = QUrl());
// Whether the address names a server at all (a copy built without one names a host
// under ".invalid").
bool serverConfigured(const QUrl& url);

bool isLoopbackHost(const QString& host);

}  // namespace UpdateFeed
