/*
 * Turns a name into one the target takes, in steps the caller chains. Each member step looks at
 * its own flag and hands the name back unchanged when that flag is off. The order matters:
 * TargetFolderTree::safeComponent replaces characters first, then marks device names, cuts to
 * length, and drops trailing dots and blanks last.
 */
#include "transfer/NamePolicy.h"

#include <QList>

// U+0000 and "/" pass here; safeComponent replaces both itself, whatever the policy.
bool NamePolicy::refused(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 1 && u < 0x20) || u == 0x7F) return true;
    switch (u) {
    case u'"': case u'*': case u':': case u'<': case u'>': case u'?': case u'\\': case u'|': return true;
    default: return false;
    }
}

QString NamePolicy::asciiSpelling(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.unicode() < 0x80) {
            out += c;
            continue;
        }
        // An unpaired surrogate stays a code point of its own and ends as "_".
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(c, name[++i]);
        // One code point at a time: what it decomposes to cannot join its neighbours.
        const QString decomposed = QString::fromUcs4(&code, 1).normalized(QString::NormalizationForm_KD);
        // One character may give several: "½" decomposes to "1", U+2044 and "2", and comes out as
        // "1_2".
        for (const char32_t part : decomposed.toUcs4()) {
            const QChar::Category category = QChar::category(part);
            if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
                category == QChar::Mark_Enclosing)
                continue;
            // A ":" or "/" here would split the name; a control character never comes.
            const bool plain = part >= 0x20 && part < 0x7F && part != U':' && part != U'/';
            out += plain ? QChar(char16_t(part)) : QLatin1Char('_');
        }
    }
    return out;
}

// "aux .mp3" gives 3; "auxiliary" gives 0, as an "i" follows the three letters, and so does
// "COM10", for the "0" after "COM1".
qsizetype NamePolicy::deviceNameLength(QStringView name) {
    if (name.size() < 3) return 0;
    const auto upper = [&name](qsizetype i) {  // ASCII letters only: Windows compares no others
        const char16_t u = name[i].unicode();
        return u >= u'a' && u <= u'z' ? char16_t(u - 32) : u;
    };
    qsizetype length = 0;
    const char16_t a = upper(0), b = upper(1), c = upper(2);
    if ((a == u'C' && b == u'O' && c == u'N') || (a == u'P' && b == u'R' && c == u'N') ||
        (a == u'A' && b == u'U' && c == u'X') || (a == u'N' && b == u'U' && c == u'L'))
        length = 3;
    else if (((a == u'C' && b == u'O' && c == u'M') || (a == u'L' && b == u'P' && c == u'T')) && name.size() > 3 &&
             name[3] >= QLatin1Char('1') && name[3] <= QLatin1Char('9'))
        length = 4;
    if (length == 0) return 0;
    // Windows reads the name up to its first dot, trailing blanks left out.
    for (qsizetype i = length; i < name.size() && name[i] != QLatin1Char('.'); ++i)
        if (name[i] != QLatin1Char(' ')) return 0;
    return length;
}

QString NamePolicy::replaceRefused(const QString& name) const {
    QString out = asciiOnly ? asciiSpelling(name) : name;
    if (!sanitize) return out;
    // After the spelling, which can bring in refused characters: a fullwidth question mark
    // decomposes to "?".
    for (QChar& c : out)
        if (refused(c)) c = QLatin1Char('_');
    return out;
}

QString NamePolicy::dropTrailing(const QString& name) const {
    if (!sanitize) return name;
    qsizetype end = name.size();
    while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' '))) --end;
    // A name of dots and blanks alone comes out empty, so the caller needs a fallback.
    return name.left(end);
}

QString NamePolicy::markDeviceName(const QString& name) const {
    const qsizetype length = deviceNames ? deviceNameLength(name) : 0;
    if (length == 0) return name;
    QString out = name;
    // Before the first dot, where Windows stops reading: "con.mp3" becomes "con_.mp3", while
    // "con.mp3_" would still name the device.
    out.insert(length, QLatin1Char('_'));
    return out;
}
