#include "transfer/NamePolicy.h"

bool NamePolicy::refused(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 1 && u < 0x20) return true;
    switch (u) {
    case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|': return true;
    default: return false;
    }
}

QString NamePolicy::replaceRefused(const QString& name) const {
    if (!sanitize) return name;
    QString out = name;
    for (QChar& c : out)
        if (refused(c)) c = QLatin1Char('_');
    return out;
}

QString NamePolicy::dropTrailing(const QString& name) const {
    if (!sanitize) return name;
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' '))) --end;
    return name.left(end);
}
