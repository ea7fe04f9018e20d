// The four script-file runners: the shipped files, replies passed on unchanged, a missing
// file, and a file replaced between two calls.
#include <QFile>
#include <QTemporaryDir>

#include "BridgeFixture.h"
#include "itunes/ScriptFiles.h"

namespace {

class ScriptFilesTest : public BridgeFixture {
protected:
    void TearDown() override {
        // The scripts folder is static state shared by every caller, so an override left in place
        // would reach the next test, and the shipped-files test relies on the default folder.
        ScriptFiles::setScriptsFolder(QString());
        BridgeFixture::TearDown();
    }
    // File name and entry are separate arguments so that a file can name another runner's entry. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void writeScript(const QString& dir, const QString& name, const QString& entry) {
        QFile f(dir + QLatin1Char('/') + name + QStringLiteral(".scpt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(("-- test script\nentry " + entry + "\n").toUtf8());
    }
};

// The program's own files are found beside it and each names its own entry.
TEST_F(ScriptFilesTest, ShippedFilesRunTheirEntries) {
    // The reply echoes the parameters, so the expected text also proves that they arrived intact,
    // runs of spaces included.
    engine->on(QStringLiteral("s2554"), [](const AppleScriptRequest& r) {
        return AppleScriptReply::ok(QStringLiteral("lists for ") + r.params.join(QLatin1Char('|')));
    });
    engine->answer(QStringLiteral("s1324"), QStringLiteral("ABCDEF0123"));
    for (const char* name : {"s4466", "s2468", "s2554", "s1324"})
        EXPECT_TRUE(QFileInfo(ScriptFiles::scriptFile(QString::fromLatin1(name))).isFile()) << name;
    EXPECT_EQ(ScriptFiles::s2554({QStringLiteral("1 a 0 h 0 f   ap")}), QStringLiteral("lists for 1 a 0 h 0 f   ap"));
    EXPECT_EQ(ScriptFiles::s1324({QStringLiteral("My list")}), QStringLiteral("ABCDEF0123"));
    EXPECT_EQ(ScriptFiles::s2468({QStringLiteral("register me @ growl/*/Ferrylark")}), QStringLiteral("true"));
    EXPECT_EQ(ScriptFiles::s4466({QStringLiteral("*#**#*")}), QStringLiteral("app not found"));
    // Four runners were called but only s2554 and s1324 reached the engine; s2468 and s4466 got
    // their answers without it. Index 1 is therefore the s1324 call.
    ASSERT_EQ(engine->calls().size(), 2u);
    EXPECT_EQ(engine->calls()[1].params, QStringList({QStringLiteral("My list")}));
}

TEST_F(ScriptFilesTest, RepliesPassUnchanged) {
    // Texts that look like errors, an empty reply and outer whitespace must all come back
    // untrimmed and uninterpreted.
    const QString replies[] = {QStringLiteral("errorASmain(-1728: no library)"), QStringLiteral("ErrorAS"),
                               QStringLiteral("no playlists"), QString(), QStringLiteral("  spaced \n")};
    for (const QString& reply : replies) {
        engine->answer(QStringLiteral("s2554"), reply);
        EXPECT_EQ(ScriptFiles::s2554({QStringLiteral("x")}), reply);
    }
}

TEST_F(ScriptFilesTest, MissingFileFailsAndAReplacedFileCountsAtTheNextCall) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ScriptFiles::setScriptsFolder(dir.path());
    EXPECT_TRUE(ScriptFiles::s1324({QStringLiteral("x")}).startsWith(QStringLiteral("errorASmain")));
    EXPECT_TRUE(ScriptFiles::s2554({QStringLiteral("x")}).startsWith(QStringLiteral("errorAS")));
    writeScript(dir.path(), QStringLiteral("s2468"), QStringLiteral("s2468"));
    EXPECT_EQ(ScriptFiles::s2468({}), QStringLiteral("true"));
    // Same runner, same file name, new entry line: the changed answer shows that the file is read
    // at each call and that its entry picks what runs.
    writeScript(dir.path(), QStringLiteral("s2468"), QStringLiteral("s4466"));
    EXPECT_EQ(ScriptFiles::s2468({}), QStringLiteral("app not found"));
    EXPECT_TRUE(engine->calls().empty());
}

}  // namespace
