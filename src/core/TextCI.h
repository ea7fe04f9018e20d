#pragma once
// Text semantics of the program: comparisons, searching, splitting and dictionary keys
// ignore letter case (Unicode case folding). Positions are 0-based everywhere.
#include <QString>
#include <QStringList>
#include <QStringView>

namespace TextCI {

// Case-folded form used as the key of case-insensitive look-ups.
inline QString fold(const QString& s) { return s.toCaseFolded(); }

// Equality under case folding, without building folded copies.
bool equals(const QString& a, const QString& b);
// The same, on characters held elsewhere (no copy is made).
bool equals(QStringView a, QStringView b);

// Hash consistent with equals(); a key type for hash tables that ignore case.
size_t foldedHash(const QString& s, size_t seed = 0);
// A seed chosen once per process, for tables whose keys come from outside (device files).
size_t processSeed();

// 0-based position of the first occurrence of `part` at or after `from`, or -1.
inline qsizetype indexOf(const QString& text, const QString& part, qsizetype from = 0) {
    return text.indexOf(part, from, Qt::CaseInsensitive);
}

inline bool contains(const QString& text, const QString& part) {
    return text.contains(part, Qt::CaseInsensitive);
}

// Replaces every occurrence of `what` (matched without regard to case) by `with`.
inline QString replaceAll(QString text, const QString& what, const QString& with) {
    if (what.isEmpty()) return text;
    return text.replace(what, with, Qt::CaseInsensitive);
}

// Splits at every occurrence of `sep`, matched without regard to case. Empty pieces stay.
inline QStringList split(const QString& text, const QString& sep) {
    return text.split(sep, Qt::KeepEmptyParts, Qt::CaseInsensitive);
}

}  // namespace TextCI
