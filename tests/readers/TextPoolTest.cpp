// Repeated texts share one copy, also in items' fields where no address fits beside a
// length; the pool stops growing at its limit but still answers every text correctly.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "core/CompactText.h"
#include "readers/ITunesDBFormat.h"
#include "readers/TextPool.h"

namespace {
QByteArray utf16le(const QString& s) {
    QByteArray b;
    for (QChar c : s) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}
}  // namespace

TEST(TextPool, EqualBytesAndEqualTextsShareOneCopy) {
    TextPool pool;
    const QByteArray a1 = utf16le(QStringLiteral("Artist 7")), a2 = utf16le(QStringLiteral("Artist 7"));
    const QByteArray b = utf16le(QStringLiteral("Artist 8"));
    const QString x = pool.fromBytes(a1, &ITunesDB::utf16Text);
    const QString y = pool.fromBytes(a2, &ITunesDB::utf16Text);  // other buffer, same bytes
    const QString z = pool.fromBytes(b, &ITunesDB::utf16Text);
    EXPECT_EQ(x, QStringLiteral("Artist 7"));
    EXPECT_EQ(z, QStringLiteral("Artist 8"));
    EXPECT_EQ(x.constData(), y.constData());
    EXPECT_NE(x.constData(), z.constData());
    // An empty text and a text of odd bytes come back decoded as ever.
    EXPECT_EQ(pool.fromBytes(QByteArrayView(), &ITunesDB::utf16Text), QString());
    EXPECT_EQ(pool.fromBytes(QByteArrayView("A\0B", 3), &ITunesDB::utf16Text), QStringLiteral("A\uFFFD"));

    const QString m1 = pool.shared(QString::number(4) + QStringLiteral(":05"));
    const QString m2 = pool.shared(QStringLiteral("4:05"));
    EXPECT_EQ(m1.constData(), m2.constData());
}

TEST(TextPool, PastItsLimitItOnlyLooksUp) {
    TextPool pool;
    for (int n = 0; n < TextPool::kMaxTexts; ++n) pool.shared(QString::number(n));
    const QString kept = pool.shared(QStringLiteral("0"));
    const QString late1 = pool.shared(QString::fromLatin1("late"));
    const QString late2 = pool.shared(QString::fromLatin1("late"));
    EXPECT_EQ(late1, QStringLiteral("late"));
    EXPECT_EQ(late2, QStringLiteral("late"));
    EXPECT_NE(late1.constData(), late2.constData());  // not kept
    EXPECT_EQ(pool.shared(QStringLiteral("0")).constData(), kept.constData());
}

TEST(TextPool, ItemsShareItsTextsWhereNoAddressFits) {
    // There an item's field holds only a text that fills its block; a pooled text with
    // room to spare would be copied into every item.
    QString (*roomy)(QByteArrayView) = [](QByteArrayView raw) {
        QString s = ITunesDB::utf16Text(raw);
        s.reserve(s.size() + 16);
        return s;
    };
    QString withRoom;
    withRoom.reserve(32);
    withRoom += QStringLiteral("4:05");
    const QByteArray bytes = utf16le(QStringLiteral("Artist 7"));
    TextPool pool;
    CompactText::pretendNoAddressFits(true);
    const CompactText a(pool.fromBytes(bytes, roomy)), b(pool.fromBytes(bytes, roomy));
    const CompactText c(pool.shared(withRoom)), d(pool.shared(QStringLiteral("4:05")));
    CompactText::pretendNoAddressFits(false);
    EXPECT_EQ(a, QStringLiteral("Artist 7"));
    EXPECT_EQ(c, QStringLiteral("4:05"));
    EXPECT_EQ(a.constData(), b.constData());
    EXPECT_EQ(c.constData(), d.constData());
}
