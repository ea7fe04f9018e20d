// The application constants after init, the settings-reset keys, the log folder, and
// the placeholder expansion that reads them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "AppTestSupport.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "platform/keyboard/Keyboard.h"
#include "update/VersionCheckThread.h"

namespace {

// Checks what AppConstants::init leaves in its object, in the global debug switches and on disk,
// and how Globals::ExpandPlaceholders fills a text from such state. The init tests first prepare
// the surroundings (switches, held keys, an environment variable) and then run init on objects of
// their own. The placeholder test works on shared state instead, the selected device and the
// version check, which it sets again for each row and clears at the end. This type is a version
// check that already holds the answer 5.0.
struct AnsweredCheck : VersionCheckThread {
    AnsweredCheck() : VersionCheckThread(Services::program()) { setRemoteVersion(QStringLiteral("5.0")); }
};

TEST(AppConstants, InitFillsEveryValueAndTheShippedSwitches) {
    AppConstants c;
    // These three start at values other than the expected 0 and false, so the checks below pass
    // only if init itself writes them.
    ExceptionReporter::debugMode = 1;
    Globals::keepTempFolderF = true;
    Globals::debugLevelScan = 3;
    ASSERT_TRUE(c.init());
    const QString base = QStringLiteral("http://ferrylark.invalid/app_qo/");
    const struct {
        const char* name;
        QString value;
        QString expected;
    } rows[] = {
        {"version", c.version, "4.9.43"},
        {"build", c.build, "0059"},
        {"appName", c.appName, "Ferrylark"},
        {"bundleIdentifier", c.bundleIdentifier, "com.ferrylark.Ferrylark"},
        {"prefsVersion", c.prefsVersion, "Vers1"},
        {"updateFileName", c.updateFileName, "ferrylark_update.tar.gz"},
        {"homepageURL", c.homepageURL, "http://ferrylark.invalid"},
        {"serverBaseURL", c.serverBaseURL, base},
        {"releaseNotesURL", c.releaseNotesURL, base + "Ferrylark_-_Release_Notes.html"},
        {"updateInfoURL", c.updateInfoURL, base + "update_info_mac"},
        {"updateDetailsURL", c.updateDetailsURL, base + "update_info_details_mac"},
        {"oldVersionOS103URL", c.oldVersionOS103URL, base + "old_version_for_os103"},
        {"oldVersionOS104URL", c.oldVersionOS104URL, base + "old_version_for_os104"},
        {"oldVersionITunes7URL", c.oldVersionITunes7URL, base + "old_version_for_itunes7"},
        {"logFile", c.logFile.name(), "Ferrylark5.log"},
        {"logFolder", c.logFile.parent().name(), "Logs"},
        {"prefsFile", c.prefsFile.name(), "com.ferrylark.Ferrylark.pref"},
        {"tempFolder", c.tempFolder.name(), "Ferrylark"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.name;

    // The size catches an entry lost or added anywhere in a list, the first and last entries a
    // shifted range.
    EXPECT_EQ(c.supportedOSVersions.size(), 31);
    EXPECT_EQ(c.supportedITunesVersions.size(), 45);
    EXPECT_EQ(c.supportedOSVersions.first(), "10.6");
    EXPECT_EQ(c.supportedOSVersions.last(), "10.10.3");
    EXPECT_EQ(c.supportedITunesVersions.first(), "9.2.1");
    EXPECT_EQ(c.supportedITunesVersions.last(), "12.1.3");
    // iTunes 10.6.2 is the one gap; the system list has it.
    EXPECT_FALSE(c.supportedITunesVersions.contains("10.6.2"));
    EXPECT_TRUE(c.supportedITunesVersions.contains("10.6.1"));
    EXPECT_TRUE(c.supportedITunesVersions.contains("10.6.3"));
    EXPECT_TRUE(c.supportedOSVersions.contains("10.6.2"));
    // One step past either end of the list, which runs from 10.6 to 10.10.3.
    EXPECT_FALSE(c.supportedOSVersions.contains("10.10.4"));
    EXPECT_FALSE(c.supportedOSVersions.contains("10.5.8"));

    EXPECT_DOUBLE_EQ(c.logFadeDelay, 9.0);
    EXPECT_TRUE(c.isPreview);
    EXPECT_TRUE(ExceptionReporter::gReleaseF());
    EXPECT_EQ(ExceptionReporter::debugMode.load(), 0);
    EXPECT_FALSE(Globals::keepTempFolderF.load());
    for (int level : {ExceptionReporter::debugLevelGeneral.load(), ExceptionReporter::debugLevelApp.load(),
                      ExceptionReporter::debugLevelSettings.load(), ExceptionReporter::debugLevelReport.load(),
                      ExceptionReporter::debugLevelUpdate.load(), ExceptionReporter::debugLevelMailClient.load(),
                      Globals::debugLevelScan.load(), Globals::debugLevelDevice.load(),
                      Globals::debugLevelReader.load(), Globals::debugLevelTransfer.load(),
                      Globals::debugLevelLibrary.load()})
        EXPECT_EQ(level, 0);
    EXPECT_TRUE(c.logFile.parent().exists());
}

// Four key states, with and without files, make eight passes. A single key must leave the files
// alone, and missing files must not make init fail.
TEST(AppConstants, ResetKeysDeleteThePreferencesOnlyWhenBothAreHeld) {
    auto keyboard = std::make_shared<FakeKeyboard>();
    Keyboard::setCurrent(keyboard);
    struct Keys {
        const char* name;
        bool alt, p;
    };
    for (const Keys& keys : {Keys{"none", false, false}, Keys{"Alt", true, false}, Keys{"P", false, true},
                             Keys{"both", true, true}}) {
        for (bool fileThere : {true, false}) {
            // This first init only tells where the settings file lies, before the keys of this
            // pass are set.
            AppConstants probe;
            ASSERT_TRUE(probe.init());
            // The settings file and the log and index SQLite keeps beside it.
            const QStringList files = FileStringUtils::sqliteFilesOf(probe.prefsFile.posixPath());
            // Leftovers of the pass before would otherwise look like files that init kept or made.
            for (const QString& path : files) QFile::remove(path);
            if (fileThere) {
                for (const QString& path : files) {
                    QFile f(path);
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write("settings");
                }
            }
            keyboard->alt = keys.alt;
            keyboard->p = keys.p;
            AppConstants c;
            EXPECT_TRUE(c.init()) << keys.name;
            // For Alt alone with files present this is true && !(true && false), so they are kept.
            // With both keys it is false. Without files it is false as well, which also checks
            // that init creates none of them.
            const bool expectKept = fileThere && !(keys.alt && keys.p);
            for (const QString& path : files)
                EXPECT_EQ(QFile::exists(path), expectKept) << keys.name << " file " << fileThere << " " << path.toStdString();
            keyboard->alt = false;
            keyboard->p = false;
        }
    }
    // A keyboard that cannot tell (Wayland, no display) counts as nothing held.
    keyboard->alt = std::nullopt;
    // P is held, so the unknown Alt alone has to turn the answer to false.
    keyboard->p = true;
    EXPECT_FALSE(keyboard->resetKeysHeld());
    // The current keyboard is global and this one still has P down, so later tests get a fresh
    // one.
    Keyboard::setCurrent(std::make_shared<FakeKeyboard>());
}

// A log folder that cannot be made stops nothing: the log goes to this user's runtime
// folder, and the notice the launch shows says where.
TEST(AppConstants, ALogFolderThatCannotBeMadeGivesWayToTheRuntimeFolder) {
    TestEnv::constants();
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // A file where the state folder should be: nothing can be created below it.
    const FolderItem blocker = TestEnv::writeFile(QStringLiteral("state-is-a-file"), "x");
    qputenv("XDG_STATE_HOME", blocker.posixPath().toUtf8());
    AppConstants c;
    // The result is stored and checked later, so that the variable is put back before any check
    // runs.
    const bool ok = c.init();
    qputenv("XDG_STATE_HOME", saved);
    EXPECT_TRUE(ok);
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    EXPECT_EQ(c.logFile.posixPath(), runtime + "/Ferrylark/Logs/Ferrylark5.log");
    EXPECT_EQ(c.logNotice, "The log folder " + blocker.posixPath() + "/Ferrylark/Logs cannot be used (Not a directory): "
                           "the log is kept in " + c.logFile.posixPath() + " instead.");
}

TEST(Globals, ExpandPlaceholders) {
    TestEnv::constants();
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    device->setDeviceClass(QStringLiteral("iPod"));
    // The name carries a placeholder of its own. The third row expects "Anna's Ferrylark pod: ",
    // so text put in for #DeviceName# is expanded as well.
    device->setDeviceName(QStringLiteral("Anna's #AppName# pod"));
    struct Row {
        const char* text;
        bool withDevice;
        int check;  // 0 none, 1 not answered yet, 2 answered "5.0"
        const char* expected;
    };
    // A placeholder with nothing behind it stays as written, while a check that has no answer yet
    // counts as an empty version. So "to #AvailableVersion#" is unchanged with check 0, becomes
    // "to " with 1, and the last row gives "to 5.0" with 2. Letter case does not matter.
    const Row rows[] = {
        {"plain text", true, 2, "plain text"},
        {"#DeviceName#: ", false, 0, "#DeviceName#: "},
        {"#DeviceName#: ", true, 0, "Anna's Ferrylark pod: "},
        {"#devicetype# #DEVICETYPE#", true, 0, "iPod iPod"},
        {"#appname# #AppVersion# #AppEmail#", false, 0, "Ferrylark 4.9.43 support@ferrylark.invalid"},
        {"to #AvailableVersion#", false, 0, "to #AvailableVersion#"},
        {"to #AvailableVersion#", false, 1, "to "},
        {"to #availableversion#", false, 2, "to 5.0"},
    };
    for (const Row& row : rows) {
        // Device and check are both set for every row, null included, so nothing carries over from
        // the row before.
        Globals::setSelectedDevice(row.withDevice ? device : nullptr);
        if (row.check == 0) App::setVersionCheck(nullptr);
        else if (row.check == 1) App::setVersionCheck(std::make_shared<VersionCheckThread>(Services::program()));
        else App::setVersionCheck(std::make_shared<AnsweredCheck>());
        EXPECT_EQ(Globals::ExpandPlaceholders(QString::fromUtf8(row.text)), QString::fromUtf8(row.expected))
            << row.text;
    }
    Globals::setSelectedDevice(nullptr);
    App::setVersionCheck(nullptr);
}

}  // namespace
