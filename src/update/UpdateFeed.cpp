/*
 * Turns the text served by the update server into checked values, compares build numbers and
 * judges addresses. Nothing here keeps state or touches the network; each function works from its
 * arguments alone. parseInfo and buildNumber apply the same digit and length test, so a build that
 * parseInfo accepts is readable for decide too. refusal builds on serverConfigured and
 * isLoopbackHost and gives its verdict as text.
 */
#include "update/UpdateFeed.h"

#include <QHostAddress>
#include <QList>

namespace UpdateFeed {

namespace {
bool allDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Digits separated by single dots: "4.9.44" and "4" pass, while ".4", "4." and "4..9" do not.
bool isVersionText(const QString& s) {
    if (s.isEmpty() || s.startsWith(u'.') || s.endsWith(u'.') || s.contains(QStringLiteral(".."))) return false;
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || c == u'.')) return false;
    return true;
}
}  // namespace

bool parseInfo(const QByteArray& body, UpdateInfo* info, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QString text = QString::fromUtf8(body).trimmed();
    if (text.isEmpty()) return fail(QStringLiteral("empty update information"));
    const QStringList f = text.split(u'#');
    if (f.size() < 5) return fail(QStringLiteral("update information has %1 fields, 5 expected").arg(f.size()));
    // Filled here and copied to `info` only after every check has passed, so a failed parse leaves
    // the caller's value alone.
    UpdateInfo out;
    out.version = f[0].trimmed();
    out.build = f[1].trimmed();
    const QString kind = f[2].trimmed().toLower();
    const QString hash = f[3].trimmed();
    const QString size = f[4].trimmed();
    if (!isVersionText(out.version)) return fail(QStringLiteral("bad version in update information"));
    // Eighteen nines still fit a qint64, so toLongLong in buildNumber cannot overflow. Leading
    // zeros stay in the text.
    if (!allDigits(out.build) || out.build.size() > 18) return fail(QStringLiteral("bad build in update information"));
    if (kind == QStringLiteral("paid"))
        out.paid = true;
    else if (kind != QStringLiteral("free"))
        return fail(QStringLiteral("bad free/paid field in update information"));
    if (hash.size() != 64) return fail(QStringLiteral("bad SHA-256 in update information"));
    for (QChar c : hash)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return fail(QStringLiteral("bad SHA-256 in update information"));
    out.sha256 = QByteArray::fromHex(hash.toLatin1());
    bool ok = false;
    out.bytes = size.toLongLong(&ok);
    // allDigits turns away forms that toLongLong would accept, such as "+5"; `ok` catches a digit
    // string too large for qint64.
    if (!allDigits(size) || !ok || out.bytes <= 0) return fail(QStringLiteral("bad size in update information"));
    if (info) *info = out;
    return true;
}

QString parseDetails(const QByteArray& body) {
    // Trimmed before the replacement, so a leading or trailing "#" survives as a line end.
    QString text = QString::fromUtf8(body).trimmed();
    text.replace(u'#', u'\n');
    return text;
}

qint64 buildNumber(const QString& build) {
    const QString b = build.trimmed();
    if (!allDigits(b) || b.size() > 18) return -1;
    return b.toLongLong();
}

QString decide(const QString& remoteBuild, const QString& localBuild, const QString& skippedBuild,
               bool ignoreSkip) {
    const qint64 remote = buildNumber(remoteBuild);
    const qint64 local = buildNumber(localBuild);
    if (remote < 0 || local < 0) return QStringLiteral("error: unreadable build number");
    if (remote <= local) return QStringLiteral("nein");
    if (!ignoreSkip) {
        const qint64 skipped = buildNumber(skippedBuild);
        // Compared as numbers: with remote "0060" a skipped "60" matches. An empty or unreadable
        // skipped build gives -1 and skips nothing.
        if (skipped >= 0 && skipped == remote) return QStringLiteral("nein");
    }
    return QStringLiteral("ja");
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(host) && a.isLoopback();
}

bool serverConfigured(const QUrl& url) {
    const QString host = url.host();
    return url.isValid() && !host.isEmpty() && !host.endsWith(QStringLiteral(".invalid"), Qt::CaseInsensitive) &&
           host.compare(QStringLiteral("invalid"), Qt::CaseInsensitive) != 0;
}

QString refusal(const QUrl& url, const QUrl& previous) {
    if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("invalid address");
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (!serverConfigured(url))
        return QStringLiteral("no update server is configured (%1)").arg(host);
    if (scheme == QStringLiteral("https")) return QString();
    if (scheme != QStringLiteral("http")) return QStringLiteral("unsupported address scheme \"%1\"").arg(scheme);
    // Comes before the loopback test, so even a loopback http address is refused when an https
    // address redirected there.
    if (previous.isValid() && previous.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("redirect from https to plain http refused");
    if (!isLoopbackHost(host)) return QStringLiteral("plain http refused; the update needs https");
    return QString();
}

}  // namespace UpdateFeed
