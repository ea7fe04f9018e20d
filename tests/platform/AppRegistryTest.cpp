/*
 * These tests check how an application identifier is turned into a program on disk. The first
 * covers the parsing step, from the text of a desktop entry to the program in its Exec line; the
 * fixture tests then cover the lookup through desktop files, the mailto handler and the program's
 * own identifier. The fixture redirects process-wide state, namely two environment variables and
 * the current SystemFacts, and puts it back afterwards, so fixture tests must not run at the same
 * time in one process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/apps/AppRegistry.h"
#include "platform/sysinfo/SystemFacts.h"

namespace {

// An empty program means that the entry names none.
struct ExecCase {
    const char* desktop;
    const char* program;
};

TEST(DesktopEntry, ExecProgram) {
    // The parser drops field codes such as %u, honours quotes around a path with blanks, and steps
    // over env and its NAME=value words, so the third row ends at evolution. Only an Exec key
    // inside [Desktop Entry] counts, with blanks around "=" allowed.
    const ExecCase cases[] = {
        {"[Desktop Entry]\nName=Mail\nExec=thunderbird %u\n", "thunderbird"},
        {"[Desktop Entry]\nExec=\"/opt/My Mail/mail\" --compose %u\n", "/opt/My Mail/mail"},
        {"[Desktop Entry]\nExec=env GTK_THEME=Adwaita LANG=C evolution %U\n", "evolution"},
        {"[Desktop Action new]\nExec=wrong\n[Desktop Entry]\nExec=right\n", "right"},
        {"[Desktop Entry]\nExecutable=no\nTryExec=nope\nExec = spaced\n", "spaced"},
        {"[Desktop Entry]\nName=No exec\n", ""},
        {"Exec=outside-any-group\n", ""},
    };
    for (const ExecCase& c : cases) EXPECT_EQ(DesktopEntry::execProgram(c.desktop), QString::fromUtf8(c.program)) << c.desktop;
}

// XDG_DATA_HOME and XDG_DATA_DIRS point at a temporary folder with desktop entries.
class LinuxAppRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome_ = qgetenv("XDG_DATA_HOME");
        savedDirs_ = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", (dir_.path() + "/home").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (dir_.path() + "/sys").toLocal8Bit());
        facts_ = std::make_shared<FakeSystemFacts>();
        SystemFacts::setCurrent(facts_);
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", savedHome_);
        qputenv("XDG_DATA_DIRS", savedDirs_);
        SystemFacts::setCurrent(nullptr);
        // The identifier is static and would otherwise still match in the next test.
        LinuxAppRegistry::setOwnBundleId(QString());
    }
    // The file is closed when f goes out of scope, so its text is on disk before a lookup reads
    // it. A failed ASSERT leaves only this helper, not the calling test.
    void writeDesktop(const QString& where, const QString& id, const QByteArray& text) {
        const QString folder = dir_.path() + '/' + where + "/applications";
        QDir().mkpath(folder);
        QFile f(folder + '/' + id);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeSystemFacts> facts_;
    QByteArray savedHome_, savedDirs_;
};

// The program "true" serves because it is found on the search path, which turns the bare name into
// an absolute one. Upper-case ids show that case is ignored.
TEST_F(LinuxAppRegistryTest, MailProgramsMapToTheMailtoHandlersProgram) {
    writeDesktop("sys", "mymail.desktop", "[Desktop Entry]\nExec=true %u\n");
    facts_->mailto = "mymail.desktop";
    LinuxAppRegistry reg;
    for (const QString& id : AppRegistry::mailBundleIds()) {
        const auto e = reg.find(id.toUpper());
        ASSERT_TRUE(e.has_value()) << id.toStdString();
        EXPECT_EQ(e->executableName, "true");
        EXPECT_TRUE(QFileInfo(e->program).isAbsolute());
    }
    // The same registry now finds nothing, so the handler is asked for at each lookup.
    facts_->mailto.clear();
    EXPECT_FALSE(reg.find("com.apple.mail").has_value());
}

TEST_F(LinuxAppRegistryTest, UserEntryWinsAndMissingProgramFindsNothing) {
    writeDesktop("sys", "org.example.Tool.desktop", "[Desktop Entry]\nExec=ferrylark-missing-program\n");
    LinuxAppRegistry reg;
    EXPECT_FALSE(reg.find("org.example.Tool").has_value());
    // Written after the registry was made and after a failed lookup, so neither may be cached. The
    // system entry is still there, and the user's one wins.
    writeDesktop("home", "org.example.Tool.desktop", "[Desktop Entry]\nExec=true\n");
    const auto e = reg.find("org.example.Tool");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->executableName, "true");
    EXPECT_FALSE(reg.find("").has_value());
    EXPECT_FALSE(reg.find("../../x").has_value());
}

// The identifier is unknown until it is set; from then on it leads to the running executable
// without a desktop file.
TEST_F(LinuxAppRegistryTest, OwnIdentifierIsThisProgram) {
    LinuxAppRegistry reg;
    EXPECT_FALSE(reg.find("com.ferrylark.ferrylark").has_value());
    LinuxAppRegistry::setOwnBundleId("com.ferrylark.ferrylark");
    const auto e = reg.find("COM.ferrylark.Ferrylark");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->program, QCoreApplication::applicationFilePath());
}

// The executable name is derived from the last part of the path given to add.
TEST(FakeAppRegistry, FindsIgnoringCase) {
    FakeAppRegistry reg;
    reg.add("com.apple.iTunes", "/opt/fl/ferrylark-itunes");
    const auto e = reg.find("COM.APPLE.ITUNES");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->executableName, "ferrylark-itunes");
}

}  // namespace
