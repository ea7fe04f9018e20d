#pragma once
// Opens a new e-mail in the user's mail program: `xdg-email` with an argument list
// (subject, body, attachment, address); when that is missing or fails, a "mailto:" link
// opened with `xdg-open`, which carries no attachment, so the caller's hint line that
// points at the file ends the body. Tools run through CommandRunner (no shell).
//
// Answers a text, so that the callers tell the user one of three things: "true" when the
// message was created, "app not found" when no mail program could be reached, any other
// text an error to show.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace Mail {

struct Message {
    QString recipient;
    QString subject;
    QString body;        // line ends as "\n" or "\r"
    QString attachment;  // absolute path, or empty
};

// The arguments of xdg-email for `m`.
QStringList xdgEmailArguments(const Message& m);

// "mailto:RECIPIENT?subject=...&body=..." with every value percent-encoded (line ends as
// CR LF); `hint`, when not empty, becomes the body's last line.
QUrl mailtoUrl(const Message& m, const QString& hint);

// False when a field holds the old script's field separator "*#*", which would have
// shifted its fields: such a message goes the mailto way.
bool fieldsSafe(const Message& m);

// Creates the message: xdg-email first (unless the fields are unsafe), else the mailto
// link with `hint`. `usedMailto` tells which way was taken.
QString compose(const Message& m, const QString& hint, bool* usedMailto = nullptr);

}  // namespace Mail
