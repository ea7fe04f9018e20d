#pragma once
// A text field of records kept by the tens of thousands (media items and their marks):
// a QString in 8 bytes instead of 24. It holds a share of the QString's own characters,
// so taking a text from a QString and giving it back as one copies no characters, and
// texts that repeat stay one copy. It reads like a const QString; a change is made on a
// copy and stored back whole. Not for use by two threads at once (as QString).
//
// The one word is the character block's address with the text's length in its top
// 16 bits, when the address fits in the low 48 (user space on x86-64 and on 48-bit
// aarch64). A text the word cannot describe (a longer one whose block has room to
// spare, one starting inside its block) is stored as an exact copy. Where the address
// does not fit (a larger address space, tagged pointers), the word holds the full
// address of a block the text fills (copied into one if need be), and an empty text
// outside any block goes into a small shared box: no address is ever refused.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>
#include <utility>

class CompactText {
public:
    CompactText() noexcept = default;  // the null text
    CompactText(const QString& text) { adopt(text); }  // NOLINT: assigned like a QString
    CompactText(const char* text) { adopt(QString::fromUtf8(text)); }  // NOLINT
    CompactText(QLatin1StringView text) { adopt(QString(text)); }  // NOLINT
    CompactText(const CompactText& other) noexcept : bits_(other.bits_) { retain(); }
    CompactText(CompactText&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
    CompactText& operator=(const CompactText& other) noexcept {
        CompactText copy(other);
        swap(copy);
        return *this;
    }
    CompactText& operator=(CompactText&& other) noexcept {
        CompactText moved(std::move(other));
        swap(moved);
        return *this;
    }
    CompactText& operator=(const QString& text) { return *this = CompactText(text); }
    CompactText& operator=(const char* text) { return *this = CompactText(text); }
    CompactText& operator=(QLatin1StringView text) { return *this = CompactText(text); }
    ~CompactText() { release(); }
    void swap(CompactText& other) noexcept { std::swap(bits_, other.bits_); }

    QString toString() const;
    operator QString() const { return toString(); }  // NOLINT: reads like a QString

    // --- read in place ---
    qsizetype size() const noexcept;
    qsizetype length() const noexcept { return size(); }
    bool isEmpty() const noexcept { return size() == 0; }
    bool isNull() const noexcept { return bits_ == 0; }
    // The characters stay valid while this field keeps the text.
    const QChar* constData() const noexcept { return reinterpret_cast<const QChar*>(chars()); }
    const QChar* unicode() const noexcept { return constData(); }
    const ushort* utf16() const noexcept { return reinterpret_cast<const ushort*>(chars()); }
    const QChar* begin() const noexcept { return constData(); }
    const QChar* end() const noexcept { return constData() + size(); }
    const QChar* cbegin() const noexcept { return begin(); }
    const QChar* cend() const noexcept { return end(); }
    QChar at(qsizetype i) const { return constData()[i]; }
    QChar operator[](qsizetype i) const { return at(i); }
    QStringView view() const noexcept { return QStringView(chars(), size()); }

    // --- everything else of a const QString, on a copy ---
#define COMPACT_TEXT_FORWARD(fn)                                                      \
    template <class... A>                                                             \
    auto fn(A&&... a) const -> decltype(std::declval<const QString&>().fn(std::forward<A>(a)...)) { \
        return toString().fn(std::forward<A>(a)...);                                  \
    }
    COMPACT_TEXT_FORWARD(arg)
    COMPACT_TEXT_FORWARD(back)
    COMPACT_TEXT_FORWARD(chopped)
    COMPACT_TEXT_FORWARD(compare)
    COMPACT_TEXT_FORWARD(contains)
    COMPACT_TEXT_FORWARD(count)
    COMPACT_TEXT_FORWARD(endsWith)
    COMPACT_TEXT_FORWARD(first)
    COMPACT_TEXT_FORWARD(front)
    COMPACT_TEXT_FORWARD(indexOf)
    COMPACT_TEXT_FORWARD(last)
    COMPACT_TEXT_FORWARD(lastIndexOf)
    COMPACT_TEXT_FORWARD(left)
    COMPACT_TEXT_FORWARD(localeAwareCompare)
    COMPACT_TEXT_FORWARD(mid)
    COMPACT_TEXT_FORWARD(normalized)
    COMPACT_TEXT_FORWARD(right)
    COMPACT_TEXT_FORWARD(section)
    COMPACT_TEXT_FORWARD(simplified)
    COMPACT_TEXT_FORWARD(sliced)
    COMPACT_TEXT_FORWARD(split)
    COMPACT_TEXT_FORWARD(startsWith)
    COMPACT_TEXT_FORWARD(toCaseFolded)
    COMPACT_TEXT_FORWARD(toDouble)
    COMPACT_TEXT_FORWARD(toHtmlEscaped)
    COMPACT_TEXT_FORWARD(toInt)
    COMPACT_TEXT_FORWARD(toLatin1)
    COMPACT_TEXT_FORWARD(toLocal8Bit)
    COMPACT_TEXT_FORWARD(toLongLong)
    COMPACT_TEXT_FORWARD(toLower)
    COMPACT_TEXT_FORWARD(toStdString)
    COMPACT_TEXT_FORWARD(toUInt)
    COMPACT_TEXT_FORWARD(toULongLong)
    COMPACT_TEXT_FORWARD(toUpper)
    COMPACT_TEXT_FORWARD(toUtf8)
    COMPACT_TEXT_FORWARD(trimmed)
#undef COMPACT_TEXT_FORWARD

    // --- changes: made on a copy, stored back ---
    void clear() { *this = CompactText(); }
    template <class... A>
    CompactText& append(A&&... a) {
        QString s = toString();
        s.append(std::forward<A>(a)...);
        return *this = s;
    }
    template <class A>
    CompactText& operator+=(A&& a) {
        return append(std::forward<A>(a));
    }
    template <class... A>
    CompactText& replace(A&&... a) {
        QString s = toString();
        s.replace(std::forward<A>(a)...);
        return *this = s;
    }

    // Equal as QStrings are: a null text equals an empty one.
    friend bool operator==(const CompactText& a, const CompactText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const CompactText& a, const QString& b) noexcept { return a.view() == QStringView(b); }
    friend bool operator==(const QString& a, const CompactText& b) noexcept { return QStringView(a) == b.view(); }
    friend bool operator==(const CompactText& a, QLatin1StringView b) noexcept { return a.view() == b; }
    friend bool operator==(QLatin1StringView a, const CompactText& b) noexcept { return a == b.view(); }
    friend bool operator==(const CompactText& a, const char* b) { return a.view() == QString::fromUtf8(b); }
    friend bool operator!=(const CompactText& a, const CompactText& b) noexcept { return !(a == b); }
    friend bool operator!=(const CompactText& a, const QString& b) noexcept { return !(a == b); }
    friend bool operator!=(const QString& a, const CompactText& b) noexcept { return !(a == b); }
    friend bool operator!=(const CompactText& a, QLatin1StringView b) noexcept { return !(a == b); }
    friend bool operator!=(QLatin1StringView a, const CompactText& b) noexcept { return !(a == b); }
    friend bool operator!=(const CompactText& a, const char* b) { return !(a == b); }
    friend bool operator<(const CompactText& a, const CompactText& b) noexcept { return a.view() < b.view(); }
    friend bool operator<(const CompactText& a, const QString& b) noexcept { return a.view() < QStringView(b); }
    friend bool operator<(const QString& a, const CompactText& b) noexcept { return QStringView(a) < b.view(); }
    friend size_t qHash(const CompactText& t, size_t seed = 0) noexcept { return qHash(t.view(), seed); }

    // Tests: while on, no address fits beside a length, as if every address lay above
    // 2^48 or carried tag bits.
    static void pretendNoAddressFits(bool on) noexcept;

private:
    struct Box;
    void adopt(const QString& text);
    Box* box() const noexcept;
    void retain() const noexcept;
    void release() noexcept;
    const char16_t* chars() const noexcept;

    quintptr bits_ = 0;
};
