#include <gtest/gtest.h>

#include "core/CIDictionary.h"

TEST(CIDictionary, KeysIgnoreCaseAndKeepInsertionOrder) {
    CIDictionary<int> d;
    d.insert("Beta", 1);
    d.insert("alpha", 2);
    d.insert("BETA", 3);  // same key: value replaced, place kept, first spelling kept
    d.insert("Größe", 4);
    EXPECT_EQ(d.count(), 3);
    EXPECT_EQ(d.value("beta"), 3);
    EXPECT_TRUE(d.hasKey("GRÖßE"));
    QStringList keys;
    for (const auto& e : d) keys << e.key;
    EXPECT_EQ(keys, QStringList({"Beta", "alpha", "Größe"}));
    EXPECT_TRUE(d.remove("ALPHA"));
    EXPECT_FALSE(d.hasKey("alpha"));
    d.insert("alpha", 5);  // re-added goes to the end
    keys.clear();
    for (const auto& e : d) keys << e.key;
    EXPECT_EQ(keys, QStringList({"Beta", "Größe", "alpha"}));
    CIDictionary<int> copy = d;
    copy.insert("beta", 9);
    EXPECT_EQ(d.value("beta"), 3);
    EXPECT_EQ(copy.value("BETA"), 9);
}

TEST(TextCI, EqualsAndHashAgreeWithCaseFolding) {
    struct Case {
        QString a, b;
        bool equal;
    } cases[] = {
        {"Abc", "aBC", true},
        {"Äpfel", "äPFEL", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
        {QString::fromUtf8("\xF0\x90\x90\x80"), QString::fromUtf8("\xF0\x90\x90\xA8"), true},  // Deseret pair
        {"ab", "abc", false},
        {"AB\x1F" "C", "A\x1F" "BC", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " / " + c.b.toStdString());
        EXPECT_EQ(TextCI::equals(c.a, c.b), c.equal);
        EXPECT_EQ(TextCI::equals(c.a, c.b), c.a.toCaseFolded() == c.b.toCaseFolded());
        if (c.equal) EXPECT_EQ(TextCI::foldedHash(c.a), TextCI::foldedHash(c.b));
    }
}
