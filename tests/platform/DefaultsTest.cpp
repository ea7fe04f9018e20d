/*
 * Exercises the Defaults settings store through its static calls, against plist files under
 * XDG_CONFIG_HOME, which has to be set before the tests start. Values go in through the typed
 * writers or setValue and come back as printed text with an exit code, so the tests fix both the
 * stored value and its exact wording. Writers answer with an empty string on success and a
 * complaint otherwise. The rest covers what must hold for the files themselves: private
 * permissions, names confined to one folder, unreadable content left alone, and no key lost
 * between threads.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <thread>
#include <vector>

#include "platform/defaults/Defaults.h"

namespace {

struct ReadCase {
    const char* label;
    QVariant value;
    // The whole output including the final line end, so a missing or doubled newline fails the
    // case.
    QString printed;
};

TEST(Defaults, ReadPrintsEachTypeInTheToolsForm) {
    const std::vector<ReadCase> cases = {
        {"bool true", QVariant(true), "1\n"},
        {"bool false", QVariant(false), "0\n"},
        {"integer", QVariant(qlonglong(-42)), "-42\n"},
        {"text with quotes", QVariant(QString("a \"b\" ✓")), "a \"b\" ✓\n"},
        {"data, groups of four bytes", QVariant(QByteArray::fromHex("0a1b2c3d4e5f")), "<0a1b2c3d 4e5f>\n"},
        {"empty data", QVariant(QByteArray()), "<>\n"},
        {"array of urls",
         QVariant(QStringList{"file:///home/u/Music/iTunes%20Library.xml", "x\"y"}),
         "(\n    \"file:///home/u/Music/iTunes%20Library.xml\",\n    \"x\\\"y\"\n)\n"},
    };
    for (const auto& c : cases) {
        // All cases share one key, so each write also has to replace a value of another type left
        // by the case before.
        ASSERT_TRUE(Defaults::setValue("test.read.forms", "k", c.value)) << c.label;
        const auto out = Defaults::read("test.read.forms", "k");
        EXPECT_EQ(out.exitCode, 0) << c.label;
        EXPECT_EQ(out.text, c.printed) << c.label;
    }
}

TEST(Defaults, MissingDomainOrKeyAnswersTheToolsComplaint) {
    for (const auto& [domain, key] : std::vector<std::pair<QString, QString>>{
             {"com.apple.iapps", "iTunesRecentDatabases"}, {"test.missing.key", "nothere"}}) {
        // Here the domain exists and holds another key, so the complaint is caused by the missing
        // key alone.
        if (domain == "test.missing.key") {
            ASSERT_TRUE(Defaults::setValue(domain, "other", QVariant(true)));
        }
        const auto out = Defaults::read(domain, key);
        EXPECT_EQ(out.exitCode, 1);
        EXPECT_TRUE(out.text.contains(
            QString("The domain/default pair of (%1, %2) does not exist").arg(domain, key)))
            << out.text.toStdString();
    }
}

TEST(Defaults, WritesAnswerNothingOnSuccessAndDataTakesHexOnly) {
    EXPECT_EQ(Defaults::writeBool("com.apple.iTunes", "dontAutomaticallySyncIPods", true), "");
    EXPECT_EQ(Defaults::read("com.apple.iTunes", "dontAutomaticallySyncIPods").text, "1\n");
    // Blanks and a line end between digits are accepted, as from a backup file.
    EXPECT_EQ(Defaults::writeData("com.apple.iTunes", "pref:130:Preferences", "0a1b2c3d 4E5F\n"), "");
    EXPECT_EQ(Defaults::read("com.apple.iTunes", "pref:130:Preferences").text, "<0a1b2c3d 4e5f>\n");
    // Not hex, or an odd count: a complaint, and the old value stays.
    for (const QString bad : {"0a1g", "abc", "'; rm -rf ~", "<0a1b>"}) {
        // The fourth text is the form read() prints: angle brackets are for output and are refused
        // as input. The read after each refusal shows that the stored bytes were not cleared or
        // half replaced.
        EXPECT_FALSE(Defaults::writeData("com.apple.iTunes", "pref:130:Preferences", bad).isEmpty()) << bad.toStdString();
        EXPECT_EQ(Defaults::read("com.apple.iTunes", "pref:130:Preferences").text, "<0a1b2c3d 4e5f>\n");
    }
    const auto arr = QStringList{"file:///a.xml"};
    EXPECT_EQ(Defaults::writeArray("com.apple.iapps", "iTunesRecentDatabases", arr), "");
    EXPECT_EQ(Defaults::value("com.apple.iapps", "iTunesRecentDatabases")->toStringList(), arr);
    EXPECT_EQ(Defaults::remove("com.apple.iapps", "iTunesRecentDatabases").exitCode, 0);
    // The first removal took the key away, so a second one finds nothing and reports 1.
    EXPECT_EQ(Defaults::remove("com.apple.iapps", "iTunesRecentDatabases").exitCode, 1);
}

TEST(Defaults, FilesAreOwnerOnlyInTheConfigFolderAndNamesStayInside) {
    ASSERT_EQ(Defaults::writeString("test.modes", "k", "v"), "");
    const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/ferrylark-defaults/test.modes.plist";
    EXPECT_EQ(Defaults::fileFor("test.modes"), expected);
    QFileInfo fi(expected);
    ASSERT_TRUE(fi.exists());
    const auto groupOrOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                               QFile::WriteOther | QFile::ExeOther;
    // Masking leaves just the group and other bits, so a single one of them makes the result
    // nonzero.
    EXPECT_EQ(int(fi.permissions() & groupOrOthers), 0);
    EXPECT_EQ(fi.permissions() & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);
    // No temporary file left beside it.
    EXPECT_EQ(QDir(fi.absolutePath()).entryList({"test.modes*"}, QDir::Files | QDir::Hidden).size(), 1);
    // Each name breaks the rule in its own way: climbing out, naming a subfolder, hiding the file,
    // or being empty. Unchecked, "../escape" would land one level above ferrylark-defaults, which
    // is the path tested after the loop.
    for (const QString bad : {"../escape", "a/b", ".hidden", ""}) {
        EXPECT_FALSE(Defaults::writeString(bad, "k", "v").isEmpty()) << bad.toStdString();
        EXPECT_EQ(Defaults::read(bad, "k").exitCode, 1);
    }
    EXPECT_FALSE(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/escape.plist"));
}

TEST(Defaults, AnUnreadableDomainFileIsNeverOverwritten) {
    const QString file = Defaults::fileFor("test.corrupt");
    // The folder may not exist yet when this test runs alone, and the raw write below does not
    // create it.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a property list");
    f.close();
    // The write has to fail rather than start from an empty domain, because saving that would
    // destroy whatever the file held.
    EXPECT_FALSE(Defaults::writeBool("test.corrupt", "k", true).isEmpty());
    QFile again(file);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray("not a property list"));
}

TEST(Defaults, CodecKeepsEveryTypeAndOddTexts) {
    QVariantMap m;
    // Quote, ampersand and less-than have a meaning in XML and need escaping, and the emoji takes
    // two UTF-16 units.
    m["text"] = QString("quote \" amp & lt < LF\n tab\t 😀");
    // Too large for 32 bits, so a narrower integer on the way would show.
    m["n"] = qlonglong(1234567890123);
    m["r"] = 2.5;
    m["b"] = false;
    // The length is given because the first byte is zero, where a plain C string would end.
    m["d"] = QByteArray("\x00\xff\x10", 3);
    m["a"] = QStringList{"", "x"};
    m["date"] = QDateTime(QDate(2011, 6, 6), QTime(13, 45, 23), QTimeZone::utc());
    const auto back = Defaults::decodePlist(Defaults::encodePlist(m));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    // Well-formed XML is not enough: a root that is an array cannot become a map and is refused.
    EXPECT_FALSE(Defaults::decodePlist("<plist><array/></plist>").has_value());
}

TEST(Defaults, ConcurrentWritersOfOneDomainLoseNoKey) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Four threads write 25 keys each, 100 in all, with no name shared: thread 2 at step 7
            // stores 7 under "k2_7". All keys live in one file, so two unguarded load-change-save
            // rounds could overlap and the later save would drop the other's key.
            for (int i = 0; i < 25; ++i) Defaults::writeInt("test.threads", QString("k%1_%2").arg(t).arg(i), i);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(Defaults::read("test.threads", QString("k%1_%2").arg(t).arg(i)).text, QString::number(i) + "\n");
}

}  // namespace
