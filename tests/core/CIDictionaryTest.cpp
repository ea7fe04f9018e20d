#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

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
    EXPECT_TRUE(d.contains(CIKey("GRÖßE")));
    EXPECT_FALSE(CIDictionary<int>().contains(CIKey("beta")));  // no table yet
    QStringList keys;
    for (const auto& e : d) keys << e.key;
    EXPECT_EQ(keys, QStringList({"Beta", "alpha", "Größe"}));
    EXPECT_TRUE(d.remove("ALPHA"));
    EXPECT_FALSE(d.hasKey("alpha"));
    EXPECT_FALSE(d.contains(CIKey("Alpha")));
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
        if (c.equal) {
            EXPECT_EQ(TextCI::foldedHash(c.a), TextCI::foldedHash(c.b));
        }
    }
}

// Many inserts, replacements and removals against a plain list kept the slow way: the
// table grows, reuses removed slots and closes the gaps of removed entries, and through
// all of it order, first spellings and values stay those of the list.
TEST(CIDictionary, MatchesAPlainListThroughGrowthAndRemovals) {
    struct Model {
        std::vector<std::pair<QString, int>> entries;
        std::vector<QString> folded;  // of each entry's key
        qsizetype at(const QString& key) const {
            const QString f = key.toCaseFolded();
            for (size_t n = 0; n < folded.size(); ++n)
                if (folded[n] == f) return static_cast<qsizetype>(n);
            return -1;
        }
    };
    auto sameAs = [](const CIDictionary<int>& d, const Model& m) {
        if (d.count() != static_cast<qsizetype>(m.entries.size())) return false;
        size_t n = 0;
        for (const auto& e : d) {
            if (e.key != m.entries[n].first || e.value != m.entries[n].second) return false;
            ++n;
        }
        return n == m.entries.size();
    };
    std::mt19937 rng(11);
    CIDictionary<int> d;
    Model m;
    // Keys like track ids, in both spellings of letter case, from a pool small enough
    // that most operations meet a key already there.
    auto key = [&](quint32 n) {
        QString k = QStringLiteral("Track-%1").arg(n);
        return (rng() % 2) ? k.toUpper() : k;
    };
    for (int round = 0; round < 4; ++round) {
        const quint32 pool = round < 2 ? 3000 : 200;
        for (int op = 0; op < 6000; ++op) {
            const QString k = key(rng() % pool);
            const int value = static_cast<int>(rng());
            const qsizetype at = m.at(k);
            if (rng() % 3 == 0) {
                ASSERT_EQ(d.remove(k), at >= 0) << k.toStdString();
                if (at >= 0) {
                    m.entries.erase(m.entries.begin() + at);
                    m.folded.erase(m.folded.begin() + at);
                }
            } else {
                d.insert(k, value);
                if (at >= 0) m.entries[static_cast<size_t>(at)].second = value;
                else {
                    m.entries.emplace_back(k, value);
                    m.folded.push_back(k.toCaseFolded());
                }
            }
            ASSERT_EQ(d.hasKey(k), m.at(k) >= 0);
            // A key made once for many dictionaries finds the same, in either spelling.
            ASSERT_EQ(d.contains(CIKey(k.toLower())), m.at(k) >= 0);
        }
        ASSERT_TRUE(sameAs(d, m)) << "round " << round;
        for (const auto& [k, v] : m.entries) {
            ASSERT_EQ(d.value(k.toLower(), -1), v);
            ASSERT_NE(d.find(k.toUpper()), nullptr);
        }
        EXPECT_EQ(d.find(QStringLiteral("absent")), nullptr);
    }
}

TEST(CIDictionary, MovedFromIsEmptyAndUsableAndReserveKeepsEverything) {
    CIDictionary<int> d;
    d.reserve(1000);
    for (int n = 0; n < 100; ++n) d.insert(QString::number(n), n);
    for (int n = 0; n < 60; ++n) d.remove(QString::number(n));
    d.reserve(5000);
    EXPECT_EQ(d.count(), 40);
    EXPECT_EQ(d.value("99"), 99);

    CIDictionary<int> moved(std::move(d));
    EXPECT_EQ(moved.count(), 40);
    EXPECT_EQ(d.count(), 0);  // NOLINT: the moved-from state is part of the contract
    EXPECT_TRUE(d.isEmpty());
    EXPECT_EQ(d.begin(), d.end());
    d.insert("again", 1);
    EXPECT_EQ(d.value("AGAIN"), 1);

    CIDictionary<int> assigned;
    assigned.insert("old", 0);
    assigned = std::move(moved);
    EXPECT_FALSE(assigned.hasKey("old"));
    EXPECT_EQ(assigned.count(), 40);
    EXPECT_EQ(assigned.begin()->key, "60");
    assigned.clear();
    EXPECT_TRUE(assigned.isEmpty());
    EXPECT_FALSE(assigned.hasKey("60"));
}
