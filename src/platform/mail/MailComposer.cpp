/*
 * Hands a message to the desktop's mail program, trying two tools in turn. compose first runs
 * xdg-email with separate arguments; if that is ruled out by fieldsSafe, does not start, times out
 * or exits non-zero, it builds a mailto link and runs xdg-open. Only the outcome of the second
 * tool is turned into an error text.
 */
#include "platform/mail/MailComposer.h"

#include <QUrlQuery>

#include "platform/processes/CommandRunner.h"

namespace Mail {

namespace {
constexpr int kTimeoutMs = 30000;

QString withLineEnds(QString text, const QString& lineEnd) {
    // Pairs go first: replacing a lone "\r" earlier would turn "a\r\nb" into two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (lineEnd != QStringLiteral("\n")) text.replace(QStringLiteral("\n"), lineEnd);
    return text;
}
}  // namespace

QStringList xdgEmailArguments(const Message& m) {
    QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), m.subject, QStringLiteral("--body"),
                     withLineEnds(m.body, QStringLiteral("\n"))};
    if (!m.attachment.isEmpty()) args << QStringLiteral("--attach") << m.attachment;
    args << m.recipient;
    return args;
}

QUrl mailtoUrl(const Message& m, const QString& hint) {
    QString body = withLineEnds(m.body, QStringLiteral("\n"));
    if (!hint.isEmpty()) {
        // A missing line end is added so that the hint starts its own line: "Hi" and "See file"
        // give "Hi\nSee file".
        if (!body.isEmpty() && !body.endsWith(u'\n')) body += u'\n';
        body += hint;
    }
    // Encode every value fully ourselves: QUrlQuery would leave "+", "?" and "/" alone,
    // and some mail programs read "+" as a blank.
    auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QUrlQuery query;
    query.setQueryDelimiters(u'=', u'&');
    query.addQueryItem(QStringLiteral("subject"), enc(m.subject));
    query.addQueryItem(QStringLiteral("body"), enc(withLineEnds(body, QStringLiteral("\r\n"))));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(m.recipient);
    // The query is already encoded; set as decoded text, its "%0D%0A" would become "%250D%250A".
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

bool fieldsSafe(const Message& m) {
    const QString sep = QStringLiteral("*#*");
    return !m.recipient.contains(sep) && !m.subject.contains(sep) && !m.body.contains(sep) &&
           !m.attachment.contains(sep);
}

QString compose(const Message& m, const QString& hint, bool* usedMailto) {
    if (usedMailto) *usedMailto = false;
    auto runner = CommandRunner::current();
    if (fieldsSafe(m)) {
        const CommandResult r = runner->run(QStringLiteral("xdg-email"), xdgEmailArguments(m), kTimeoutMs);
        if (r.started && !r.timedOut && r.exitCode == 0) return QStringLiteral("true");
    }
    // Set before xdg-open runs, so it is true even when that fails.
    if (usedMailto) *usedMailto = true;
    const CommandResult r = runner->run(QStringLiteral("xdg-open"), {mailtoUrl(m, hint).toString(QUrl::FullyEncoded)}, kTimeoutMs);
    if (!r.started) return QStringLiteral("app not found");
    if (r.timedOut) return QStringLiteral("the mail program did not answer");
    if (r.exitCode == 3) return QStringLiteral("app not found");  // xdg-open: no handler
    // The output is inserted last, so a "%1" inside it is not taken for a placeholder.
    if (r.exitCode != 0) return QStringLiteral("xdg-open failed (%1): %2").arg(r.exitCode).arg(r.output.trimmed());
    return QStringLiteral("true");
}

}  // namespace Mail
