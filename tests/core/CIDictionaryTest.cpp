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
