// The 8-byte text field of media items: every kind of QString goes in and comes back
// equal, and fields that share one text's characters stay independent, both where the
// address fits beside the length and where none does (larger address spaces, tagged
// pointers).
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/CompactText.h"
#include "model/MediaItem.h"

namespace {

// QStrings whose characters sit differently in (or outside) their block.
struct Source {
    const char* what;
    std::function<QString()> make;
};

const char16_t kRaw[] = u"raw characters, not in a block";

const Source kSources[] = {
    {"null", [] { return QString(); }},
    {"empty, not null", [] { return QStringLiteral(""); }},
    {"literal", [] { return QStringLiteral("Abbey Road"); }},
    {"exact block", [] { return QString::fromUtf8("R\xC3\xB6yksopp"); }},
    {"block with room to spare", [] {
         QString s;
         s.reserve(100);
         s += QStringLiteral("3:34");
         return s;
     }},
    {"starts inside its block", [] {
         QString s = QString::number(3) + QStringLiteral("03:34");
         s.remove(0, 2);
         return s;
     }},
    {"raw data without terminator", [] { return QString::fromRawData(reinterpret_cast<const QChar*>(kRaw), 3); }},
    {"long, exact", [] { return QString(70000, QLatin1Char('x')); }},
    {"long, room to spare", [] {
         QString s(70000, QLatin1Char('y'));
         s.reserve(80000);
         return s;
     }},
    {"long, inside its block", [] {
         QString s = QStringLiteral("zz") + QString(70000, QLatin1Char('z'));
         s.remove(0, 1);
         return s;
     }},
    {"emptied, block kept", [] {
         QString s = QString::fromUtf8("Help!");
         s.truncate(0);
         return s;
     }},
    {"embedded NUL", [] { return QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"); }},
};

// Runs each test with addresses fitting beside the length, and with none fitting.
class CompactTextForms : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { CompactText::pretendNoAddressFits(GetParam()); }
    void TearDown() override { CompactText::pretendNoAddressFits(false); }
};

INSTANTIATE_TEST_SUITE_P(CompactText, CompactTextForms, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& which) { return which.param ? "NoAddressFits" : "AddressesFit"; });

TEST_P(CompactTextForms, KeepsEveryKindOfQString) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(source.what);
        const QString original = source.make();
        CompactText t(original);
        EXPECT_EQ(t.toString(), original);
        EXPECT_EQ(t.toString().isNull(), original.isNull());
        EXPECT_EQ(t.isNull(), original.isNull());
        EXPECT_EQ(t.size(), original.size());
        EXPECT_EQ(t.isEmpty(), original.isEmpty());
        EXPECT_TRUE(t == original);
        EXPECT_EQ(QString(t.view().toString()), original);
        // A copy outlives the field, and the field outlives the QString it was made from.
        QString back = t;
        t = QStringLiteral("other");
        EXPECT_EQ(back, original);
        CompactText kept;
        {
            const QString temporary = source.make();
            kept = temporary;
        }
        EXPECT_EQ(kept.toString(), original);
    }
    static_assert(sizeof(CompactText) == sizeof(void*), "one word per text field");
}

TEST_P(CompactTextForms, ItemsSharingATextStayIndependent) {
    // The reader hands the same pooled text to many items; a change to one item's field,
    // or to a QString taken from it, changes nothing else.
    const QString pooled = QString::fromUtf8("The Beatles");
    auto a = std::make_shared<MediaItem>();
    auto b = std::make_shared<MediaItem>();
    a->artist = pooled;
    b->artist = pooled;
    EXPECT_EQ(a->artist.constData(), b->artist.constData());  // one copy of the characters

    QString taken = a->artist;
    taken[0] = QLatin1Char('t');
    a->artist += QStringLiteral(" (Remastered)");
    b->album = b->artist;
    b->album.replace(QStringLiteral("Beatles"), QStringLiteral("Who"));

    EXPECT_EQ(a->artist, QStringLiteral("The Beatles (Remastered)"));
    EXPECT_EQ(b->artist, QStringLiteral("The Beatles"));
    EXPECT_EQ(b->album, QStringLiteral("The Who"));
    EXPECT_EQ(taken, QStringLiteral("the Beatles"));
    EXPECT_EQ(pooled, QStringLiteral("The Beatles"));
    a.reset();
    EXPECT_EQ(b->artist, QStringLiteral("The Beatles"));
}

TEST_P(CompactTextForms, ComparesAndOrdersAsQString) {
    const CompactText null;
    const CompactText empty(QStringLiteral(""));
    EXPECT_TRUE(null == empty);  // as QString() == QString("")
    EXPECT_TRUE(CompactText("Abba") < CompactText("Beatles"));
    EXPECT_TRUE(CompactText("Abba") == "Abba");
    EXPECT_TRUE(CompactText("Abba") != QLatin1StringView("abba"));
    EXPECT_EQ(qHash(CompactText("Abba")), qHash(QStringLiteral("Abba")));
    EXPECT_EQ(CompactText("Track 1").mid(6), QStringLiteral("1"));
}

TEST(CompactText, FormsMix) {
    // A library read where some addresses fit and some do not: fields of every form are
    // compared, hashed and assigned into one another.
    const QString block = QString::fromUtf8("Let It Be");
    std::vector<CompactText> forms{CompactText(block), CompactText(QStringLiteral("Let It Be"))};
    CompactText::pretendNoAddressFits(true);
    forms.emplace_back(block);
    forms.emplace_back(QStringLiteral("Let It Be"));
    const CompactText emptyOutOfLine(QStringLiteral(""));
    CompactText::pretendNoAddressFits(false);
    for (size_t i = 0; i < forms.size(); ++i) {
        for (size_t j = 0; j < forms.size(); ++j) {
            SCOPED_TRACE(testing::Message() << i << " and " << j);
            EXPECT_TRUE(forms[i] == forms[j]);
            EXPECT_FALSE(forms[i] < forms[j]);
            EXPECT_EQ(qHash(forms[i]), qHash(forms[j]));
            CompactText copy = forms[j];
            copy.append(QStringLiteral(" (Naked)"));
            CompactText assigned = forms[i];
            assigned = copy;
            EXPECT_EQ(assigned, QStringLiteral("Let It Be (Naked)"));
            EXPECT_EQ(forms[j], block);
        }
    }
    EXPECT_TRUE(emptyOutOfLine == CompactText());
    EXPECT_FALSE(emptyOutOfLine.isNull());
    EXPECT_FALSE(emptyOutOfLine.toString().isNull());
}

}  // namespace
