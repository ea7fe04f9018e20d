#include "core/TextCI.h"

#include <QHashFunctions>

namespace TextCI {
namespace {
// Folds one code point; ASCII without the table.
inline char32_t foldPoint(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return QChar::toCaseFolded(c);
}

// The next code point at i (a surrogate pair counts as one), advancing i.
inline char32_t nextPoint(const QChar* d, qsizetype n, qsizetype& i) {
    const char16_t c = d[i++].unicode();
    if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(d[i].unicode()))
        return QChar::surrogateToUcs4(c, d[i++].unicode());
    return c;
}
}  // namespace

bool equals(const QString& a, const QString& b) { return equals(QStringView(a), QStringView(b)); }

bool equals(QStringView a, QStringView b) {
    const QChar* da = a.data();
    const QChar* db = b.data();
    const qsizetype na = a.size(), nb = b.size();
    qsizetype ia = 0, ib = 0;
    while (ia < na && ib < nb) {
        if (foldPoint(nextPoint(da, na, ia)) != foldPoint(nextPoint(db, nb, ib))) return false;
    }
    return ia == na && ib == nb;
}

size_t processSeed() {
    static const size_t seed = QHashSeed::globalSeed();
    return seed;
}

size_t foldedHash(const QString& s, size_t seed) {
    // FNV-1a over the folded code points.
    size_t h = 1469598103934665603ULL ^ seed;
    const QChar* d = s.constData();
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        h ^= foldPoint(nextPoint(d, n, i));
        h *= 1099511628211ULL;
    }
    return h;
}
}  // namespace TextCI
