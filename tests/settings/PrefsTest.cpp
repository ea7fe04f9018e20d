/*
 * Checks the settings store from both sides: what Prefs answers from memory and what its table in
 * the preferences file holds. A test usually calls PrefsRead with a file and a table name, uses a
 * setter and then looks at the row through a separate SQL query or a second Prefs object.
 * PrefsRead has to come first, because it creates or takes over the table that setters write to.
 * One list of cases ties each setting to its section, key, default and accessors, and is run
 * against a new file and again after reopening. The remaining tests cover taking over an older
 * table, failed opens and writes, the scan request and reading from another thread.
 */
#include "settings/Prefs.h"

#include <atomic>
#include <functional>
#include <thread>

#include "SettingsTestSupport.h"
#include "core/AppController.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/TextConstants.h"

using settingstest::SettingsFixture;
using settingstest::sql;

namespace {

// The order in which PrefsRead asks for the settings. A new table gets its rows in that order, so
// the tests compare it with the keys sorted by ID; a setting added or moved in PrefsRead has to be
// changed here too.
const QStringList kReadOrderKeys = {
    "accepted",           "position",           "Splitter position",         "is fullScreen",
    "skipBuildNr",        "syncMode",           "Target Folder Path",        "compareFileSizeF",
    "compareCriteria",    "Prefix Playlist Names", "Show Smart Playlists",   "Show Protected Content",
    "Show Only Missing Content", "AppToForegroundAfterCopyF", "ShowExistingItemsInGreyF",
    "AllowContentViewToGrowF", "ShowTransferWizardAutomaticallyF", "Target Folder Mount",
};

// Records the reason of each scan request instead of scanning.
class FakeController : public AppController {
public:
    void RequestScan(const QString& reason) override { reasons << reason; }
    QStringList reasons;
};

class PrefsTest : public SettingsFixture {
protected:
    // Each row comes back as one text with its columns joined by "|", such as
    // 1|AppLicense|accepted|False. Sorting by ID gives the order in which the rows were inserted.
    std::vector<QString> rows(const QString& table = QStringLiteral("Vers1")) {
        return sql(prefsFile, QStringLiteral("SELECT ID, Section, Key, Value FROM %1 ORDER BY ID;").arg(table));
    }
    // Reads a value past Prefs, straight from the file, so a test can tell a stored value from one
    // that is only in memory.
    QString storedValue(const QString& section, const QString& key, const QString& table = QStringLiteral("Vers1")) {
        const auto r = sql(prefsFile, QStringLiteral("SELECT Value FROM %1 WHERE Section='%2' AND Key='%3';")
                                          .arg(table, section, key));
        // A missing or doubled row gives a text such as "<0 rows>" or "<2 rows>", so the
        // comparison fails and says why.
        return r.size() == 1 ? r[0] : QStringLiteral("<%1 rows>").arg(r.size());
    }
    static QStringList keysOf(const std::vector<QString>& rows) {
        QStringList keys;
        // Field 2, counted from 0, is the key, behind ID and section.
        for (const QString& r : rows) keys << r.section(QLatin1Char('|'), 2, 2);
        return keys;
    }
};

TEST_F(PrefsTest, FirstStartWritesTheDefaultsInReadOrderAndARestartAddsNoRow) {
    Prefs first;
    ASSERT_TRUE(first.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    // Kept to compare with the rows after the second start. It includes the IDs, so rows deleted
    // and inserted again would be noticed too.
    const auto created = rows();
    EXPECT_EQ(keysOf(created), kReadOrderKeys);
    EXPECT_EQ(first.targetFolderPath(), QStringLiteral("init"));
    EXPECT_EQ(first.syncMode(), UIText::TargetITunesLibrary());
    EXPECT_EQ(storedValue("Sync", "syncMode"), QStringLiteral("iTunes Library"));
    EXPECT_EQ(storedValue("Options", "Show Only Missing Content"), QStringLiteral("True"));

    Prefs second;
    ASSERT_TRUE(second.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    EXPECT_EQ(rows(), created);
    // Reading the same table name again must not create a second table.
    EXPECT_EQ(settingstest::tables(prefsFile), QStringList{"Vers1"});
}

// Every setting: its default, its row after a set, and the value read back by a new start.
struct SettingCase {
    const char* section;
    const char* key;
    QVariant defaultValue;
    QVariant newValue;
    QString storedText;
    std::function<QVariant(const Prefs&)> get;
    std::function<void(Prefs&, const QVariant&)> set;
};

// Expands to two lambdas with a comma between them, so one use fills both get and set of a
// SettingCase. The accessors have different types, and QVariant lets one loop handle them all.
#define FL_BOOL(getter, setter) \
    [](const Prefs& p) { return QVariant(p.getter()); }, [](Prefs& p, const QVariant& v) { p.setter(v.toBool()); }
// The same pair for settings kept as text.
#define FL_TEXT(getter, setter) \
    [](const Prefs& p) { return QVariant(p.getter()); }, [](Prefs& p, const QVariant& v) { p.setter(v.toString()); }

// In each case the new value differs from the default, so a setter that does nothing is caught.
// Switches are stored as "True" or "False", but "is fullScreen" is a text setting and keeps its
// lower-case "true". The folder path already ends with a colon, because the setter would otherwise
// add one and the values would differ.
std::vector<SettingCase> settingCases() {
    return {
        {"AppLicense", "accepted", false, true, "True", FL_BOOL(licenseAgreementAccepted, setLicenseAgreementAccepted)},
        {"AppUpdateVersionCheck", "skipBuildNr", QString(), QString("0060"), "0060", FL_TEXT(skipBuildNr, setSkipBuildNr)},
        {"AppWindowMain", "is fullScreen", QString("false"), QString("true"), "true", FL_TEXT(isFullScreen, setIsFullScreen)},
        {"AppWindowMain", "position", QString(), QString("10,20,800,600"), "10,20,800,600",
         FL_TEXT(windowPosition, setWindowPosition)},
        {"AppWindowMain", "Splitter position", QString("210"), QString("333"), "333",
         FL_TEXT(splitterPosition, setSplitterPosition)},
        {"Options", "Prefix Playlist Names", false, true, "True", FL_BOOL(prefixPlaylistNames, setPrefixPlaylistNames)},
        {"Options", "Show Only Missing Content", true, false, "False",
         FL_BOOL(showOnlyMissingContent, setShowOnlyMissingContent)},
        {"Options", "Show Protected Content", false, true, "True", FL_BOOL(showProtectedContent, setShowProtectedContent)},
        {"Options", "Show Smart Playlists", false, true, "True", FL_BOOL(showSmartPlaylists, setShowSmartPlaylists)},
        {"Sync", "compareCriteria", QString("album,genre"), QString("album"), "album",
         FL_TEXT(compareCriteria, setCompareCriteria)},
        {"Sync", "compareFileSizeF", true, false, "False", FL_BOOL(compareFileSizeF, setCompareFileSizeF)},
        {"Sync", "syncMode", QString("iTunes Library"), QString("Folder"), "Folder", FL_TEXT(syncMode, setSyncMode)},
        {"Sync", "Target Folder Path", QString("init"), QString("Root:home:x:"), "Root:home:x:",
         FL_TEXT(targetFolderPath, setTargetFolderPath)},
        {"Sync", "Target Folder Mount", QString(), QString("Root%3Ahome%3Ax%3A fuse.sshfs /home/x"),
         "Root%3Ahome%3Ax%3A fuse.sshfs /home/x", FL_TEXT(targetFolderMount, setTargetFolderMount)},
        {"UI", "AllowContentViewToGrowF", false, true, "True", FL_BOOL(allowContentViewToGrowF, setAllowContentViewToGrowF)},
        {"UI", "AppToForegroundAfterCopyF", false, true, "True",
         FL_BOOL(appToForegroundAfterCopyF, setAppToForegroundAfterCopyF)},
        {"UI", "ShowExistingItemsInGreyF", false, true, "True",
         FL_BOOL(showExistingItemsInGreyF, setShowExistingItemsInGreyF)},
        {"UI", "ShowTransferWizardAutomaticallyF", false, true, "True",
         FL_BOOL(showTransferWizardAutomaticallyF, setShowTransferWizardAutomaticallyF)},
    };
}

TEST_F(PrefsTest, EverySettingHasItsDefaultIsWrittenThroughAndReadBack) {
    const auto cases = settingCases();
    // A setting added to Prefs without a case in the list stops the test here.
    ASSERT_EQ(cases.size(), size_t(Prefs::SettingCount));
    {
        Prefs p;
        ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
        for (const SettingCase& c : cases) {
            SCOPED_TRACE(c.key);
            // The file is new, so this value is the default and not something an earlier run
            // stored.
            EXPECT_EQ(c.get(p), c.defaultValue);
            c.set(p, c.newValue);
            EXPECT_EQ(c.get(p), c.newValue);
            // Read while p is still open: the setter must write at once and not when the object
            // goes away.
            EXPECT_EQ(storedValue(c.section, c.key), c.storedText);
        }
    }
    // The first object is gone by now, so these values can only come from the file.
    Prefs reopened;
    ASSERT_TRUE(reopened.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.get(reopened), c.newValue);
    }
    // Setting a value must change its row, not add another one.
    EXPECT_EQ(rows().size(), cases.size());
}

TEST_F(PrefsTest, SettingTheSameValueStillWritesTheRow) {
    Prefs p;
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    // Changes the row without Prefs knowing, so memory and file now disagree.
    sql(prefsFile, "UPDATE Vers1 SET Value='changed behind' WHERE Key='compareCriteria';");
    // The value equals the one in memory. A setter that skipped equal values would leave the
    // changed text in the file.
    p.setCompareCriteria(p.compareCriteria());
    EXPECT_EQ(storedValue("Sync", "compareCriteria"), QStringLiteral("album,genre"));
}

TEST_F(PrefsTest, QuotedAndSqlLookingValuesRoundTrip) {
    // Each of these would break or alter the statement if it were pasted into the SQL between
    // quotes. The second would drop the table.
    const QString values[] = {"Bob's \"Mix\"", "x'); DROP TABLE Vers1; --", "' OR 1=1 --"};
    for (const QString& v : values) {
        SCOPED_TRACE(v.toStdString());
        {
            Prefs p;
            ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
            p.setSkipBuildNr(v);
        }
        // A new object has to read the value from the file, which checks the reading as well as
        // the writing.
        Prefs again;
        ASSERT_TRUE(again.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
        EXPECT_EQ(again.skipBuildNr(), v);
        // The count shows that the table still exists and that the odd value neither added nor
        // removed rows.
        EXPECT_EQ(rows().size(), size_t(Prefs::SettingCount));
    }
}

TEST_F(PrefsTest, OlderTableIsReadAndTheRequestedOneIsCreatedAndUsed) {
    {
        Prefs v1;
        ASSERT_TRUE(v1.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
        v1.setSplitterPosition(QStringLiteral("333"));
    }
    sql(prefsFile, "DELETE FROM Vers1 WHERE Key='compareCriteria';");  // a key the old table lacks

    Prefs p;
    // Only Vers1 exists at this point, so its values are read while Vers3 is the table asked for.
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers3")));
    // 333 is not the default of 210, so it must have come from the old table.
    EXPECT_EQ(p.splitterPosition(), QStringLiteral("333"));
    EXPECT_EQ(settingstest::tables(prefsFile), (QStringList{"Vers1", "Vers3"}));
    // Read values were written back into the old table, the missing row with its default.
    EXPECT_EQ(rows("Vers1").size(), size_t(Prefs::SettingCount));
    EXPECT_EQ(storedValue("Sync", "compareCriteria", "Vers1"), QStringLiteral("album,genre"));
    // The new table holds every value, in read order.
    EXPECT_EQ(keysOf(rows("Vers3")), kReadOrderKeys);
    EXPECT_EQ(storedValue("AppWindowMain", "Splitter position", "Vers3"), QStringLiteral("333"));

    // From now on setters write to the new table only. The old one keeps 333, the value it had
    // when it was taken over.
    p.setSplitterPosition(QStringLiteral("444"));
    EXPECT_EQ(storedValue("AppWindowMain", "Splitter position", "Vers3"), QStringLiteral("444"));
    EXPECT_EQ(storedValue("AppWindowMain", "Splitter position", "Vers1"), QStringLiteral("333"));
}

TEST_F(PrefsTest, VersionTextWithoutNumberIsRefusedAsTableName) {
    Prefs p;
    // The table name must carry a number after "Vers". Without one PrefsRead returns false before
    // it creates any table.
    EXPECT_FALSE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("invalid settings table name \"Vers\"")));
    EXPECT_TRUE(settingstest::tables(prefsFile).isEmpty());
    // After a refusal the getters still answer with the defaults.
    EXPECT_EQ(p.splitterPosition(), QStringLiteral("210"));
}

// The setter adds the closing colon when it is missing and leaves one that is there. The empty
// text and "init" stand for no chosen folder and stay as they are.
TEST_F(PrefsTest, TargetFolderPathEndsWithAColon) {
    const struct {
        QString in, stored;
    } cases[] = {
        {"Root:home:bob:Music", "Root:home:bob:Music:"},
        {"Root:home:bob:Music:", "Root:home:bob:Music:"},
        {"", ""},
        {"init", "init"},
    };
    Prefs p;
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        p.setTargetFolderPath(c.in);
        EXPECT_EQ(p.targetFolderPath(), c.stored);
        // Memory and file must hold the same completed path, or it would change with the next
        // start.
        EXPECT_EQ(storedValue("Sync", "Target Folder Path"), c.stored);
    }
}

// The stored target stays the label text; the program reads it as one of four targets.
TEST_F(PrefsTest, SyncModeTextNamesItsTarget) {
    // Upper and lower case don't matter, so "FOLDER" is the folder target. The whole label must
    // match, though: "iTunes" alone is Unknown, and so are a word in another language and the
    // empty text.
    const struct {
        QString stored;
        SyncTarget target;
    } cases[] = {
        {UIText::TargetITunesLibrary(), SyncTarget::ITunesLibrary},
        {UIText::TargetFolder(), SyncTarget::Folder},
        {QStringLiteral("FOLDER"), SyncTarget::Folder},
        {UIText::TargetITunesMetaDataOnly(), SyncTarget::ITunesMetaDataOnly},
        {QStringLiteral("Ordner"), SyncTarget::Unknown},
        {QStringLiteral("iTunes"), SyncTarget::Unknown},
        {QString(), SyncTarget::Unknown},
    };
    Prefs p;
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    EXPECT_EQ(p.syncTarget(), SyncTarget::ITunesLibrary);  // the default
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        p.setSyncMode(c.stored);
        // A text that names no target is stored unchanged all the same; only syncTarget() turns it
        // into Unknown.
        EXPECT_EQ(storedValue("Sync", "syncMode"), c.stored);
        EXPECT_EQ(p.syncTarget(), c.target);
    }
}

TEST_F(PrefsTest, AcceptingTheLicenceAsksTheControllerForAScanOnlyAfterStartUp) {
    FakeController controller;
    Prefs p;
    // The callback is made while there is no controller and still reaches the one stored later, so
    // it has to look the controller up when it is called.
    p.onLicenseAccepted(scanOnLicenseSave(Globals::Controller));
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));  // no controller yet
    Globals::Controller.store(&controller);
    // This is the one call that may ask for a scan. The setting after it has nothing to do with
    // the licence and must not ask.
    p.setLicenseAgreementAccepted(true);
    p.setShowSmartPlaylists(true);
    // The fake is a local object, so the global pointer must not outlive it. The next set runs
    // without a controller and must still store its row.
    Globals::Controller.store(nullptr);
    p.setLicenseAgreementAccepted(false);
    EXPECT_EQ(controller.reasons, QStringList{"Prefs: License was accepted"});
    EXPECT_EQ(storedValue("AppLicense", "accepted"), QStringLiteral("False"));
}

TEST_F(PrefsTest, FailedWriteIsReportedAndTheNewValueStaysInMemory) {
    Prefs p;
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    // The trigger makes each later UPDATE fail with the message "read-only", while reading goes on
    // working.
    sql(prefsFile, "CREATE TRIGGER noupd BEFORE UPDATE ON Vers1 BEGIN SELECT RAISE(ABORT, 'read-only'); END;");
    p.setSyncMode(QStringLiteral("Folder"));
    EXPECT_TRUE(newLog().contains(QStringLiteral("DB set: read-only: ")));
    // Memory and file differ on purpose after a failed write: the running program uses the new
    // choice, but the next start would read the old one.
    EXPECT_EQ(p.syncMode(), QStringLiteral("Folder"));
    EXPECT_EQ(storedValue("Sync", "syncMode"), QStringLiteral("iTunes Library"));
}

TEST_F(PrefsTest, UnopenableFileGivesFalseAndDefaults) {
    // A name longer than any file system takes: nothing can open it, in any way.
    TestEnv::constants().prefsFile = TestEnv::freshFolder("bad").child(QString(300, QLatin1Char('n')) + ".pref");
    Prefs p;
    // The failed open is reported by the return value and the log, not by an exception, and the
    // getters below still give their defaults.
    EXPECT_FALSE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("Create Database Error: ")));
    EXPECT_TRUE(p.showOnlyMissingContent());
    EXPECT_EQ(p.compareCriteria(), QStringLiteral("album,genre"));
}

TEST_F(PrefsTest, SetterBeforeReadingFailsWithNilObject) {
    Prefs p;
    // Until PrefsRead has run there is no database object to write to, so a setter throws instead
    // of losing the value silently.
    EXPECT_THROW(p.setSkipBuildNr(QStringLiteral("1")), NilObjectException);
}

// Workers read while the main thread writes (run under ThreadSanitizer to see a race).
TEST_F(PrefsTest, GettersAreSafeWhileTheMainThreadSets) {
    Prefs p;
    ASSERT_TRUE(p.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
    std::atomic<bool> stop{false};
    // The worker only counts wrong values; the check is made on the main thread after the join.
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const QString m = p.syncMode();
            // Only these two texts are ever set, so anything else would be a value read while it
            // was being replaced.
            if (m != QStringLiteral("iTunes Library") && m != QStringLiteral("Folder")) ++bad;
        }
    });
    // Even rounds set the library and odd rounds the folder, so the text changes with each round
    // after the first.
    for (int i = 0; i < 60; ++i) p.setSyncMode(i % 2 ? QStringLiteral("Folder") : QStringLiteral("iTunes Library"));
    // Must come before the join, since the worker loops until it sees this flag.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
