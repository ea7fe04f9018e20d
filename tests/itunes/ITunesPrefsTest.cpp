// The library location and media folder from the defaults store and the library XML, and
// the backup, sync switch and restore of iTunes' preferences record.
#include <QDir>
#include <QFile>

#include "core/Globals.h"
#include "BridgeFixture.h"
#include "core/Paths.h"
#include "platform/defaults/Defaults.h"

namespace {

const QString kITunes = QStringLiteral("com.apple.iTunes");
// The record is stored as data and handled in these tests as hex text, two digits for a byte.
const QString kRecord = QStringLiteral("pref:130:Preferences");
const QString kSync = QStringLiteral("dontAutomaticallySyncIPods");

// Returns void because a fatal ASSERT needs a function without a return value. Missing parent
// folders are made first, and an existing file is cut to the new content.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// An absent file reads as "<missing>", which keeps it apart from a file that exists but is empty.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class ITunesPrefs : public BridgeFixture {
protected:
    // The defaults store and the backup files lie on disk and outlast a single test, so each test
    // begins by deleting them. Removing the whole iTunes defaults file drops the record and the
    // sync key together.
    void SetUp() override {
        BridgeFixture::SetUp();
        Defaults::remove(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"));
        QFile::remove(Defaults::fileFor(kITunes));
        QFile::remove(ITunesBridge::prefsBackupPath());
        QFile::remove(ITunesBridge::prefsBackupNotePath());
        lib = TestEnv::freshFolder(QStringLiteral("itunes-lib")).posixPath();
    }
    // The write answers with an error text, so an empty answer means success.
    void setRecent(const QStringList& urls) {
        ASSERT_TRUE(Defaults::writeArray(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"), urls)
                        .isEmpty());
    }
    // A library XML naming `media` (a POSIX folder) as its Music Folder, or holding `raw`.
    QString writeXml(const QString& media, const QByteArray& raw = {}) {
        // The path is the same on each call. Once the recent libraries name this file, later cases
        // need only rewrite its content. A non-empty `raw` wins over `media`.
        const QString xml = lib + QStringLiteral("/iTunes Library.xml");
        QByteArray text = raw;
        if (text.isEmpty())
            text = "<plist><dict>\n\t<key>Music Folder</key><string>" + Paths::posixToUrl(media, true).toUtf8() +
                   "</string>\n</dict></plist>\n";
        writeFile(xml, text);
        return xml;
    }
    QString lib;
};

TEST_F(ITunesPrefs, LibraryLocationAndMediaFolder) {
    // No recent libraries: logged only, no report.
    EXPECT_TRUE(bridge->LibraryLocation_get(true).isNull());
    // "n/a" is the answer for each failure in this test. The log line and the report queue tell
    // the reasons apart.
    EXPECT_EQ(bridge->MediaFolder_get(), QStringLiteral("n/a"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Could not get the iTunes Library location (1).")));
    EXPECT_TRUE(queuedTexts().isEmpty());

    const QString media = lib + QStringLiteral("/iTunes Media");
    QDir().mkpath(media);
    const QString xml = writeXml(media);
    setRecent({Paths::posixToUrl(xml, false)});
    // The argument picks the XML file itself (true) or the folder that holds it (false).
    EXPECT_EQ(bridge->LibraryLocation_get(true).posixPath(), xml);
    EXPECT_EQ(bridge->LibraryLocation_get(false).posixPath(), lib);
    // The XML holds a file URL, but the answer is in FolderItem's absolutePath form, which the
    // next line pins down as free of slashes.
    EXPECT_EQ(bridge->MediaFolder_get(), FolderItem(media).absolutePath());
    EXPECT_FALSE(bridge->MediaFolder_get().contains(QLatin1Char('/')));

    // Several libraries: the first is the library.
    setRecent({Paths::posixToUrl(xml, false), QStringLiteral("file:///elsewhere/iTunes%20Library.xml")});
    EXPECT_EQ(bridge->LibraryLocation_get(true).posixPath(), xml);

    // A row gives either `raw` or `folder`. With both empty the XML names lib/nowhere, a folder
    // that is not created, which is the "missing folder" case.
    struct Case {
        const char* what;
        QByteArray raw;      // XML text, or empty for one naming `folder`
        QString folder;      // made before the read when not empty
        const char* logged;  // a line of the log that must appear
        bool reported;
    };
    // The desktop trash keeps its files under Trash/files in the user's data folder, so this path
    // has no ".Trash" part and needs a rule of its own.
    const QString dataTrash = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/Media");
    // The trash folders are really created, so the refusal must come from their path and not from
    // a missing folder. A plain path without the file URL form counts as no valid key and is
    // reported, while missing and trashed folders are only logged.
    const Case cases[] = {
        {"no key", "<plist><dict></dict></plist>", {}, "Could not read the key in xml file. iTunes has no valid Music Folder set.", true},
        {"not a URL", "<key>Music Folder</key><string>/plain/path</string>", {}, "Could not read the key in xml file. iTunes has no valid Music Folder set.", true},
        {"missing folder", {}, {}, "Could not find the iTunes Media folder(expected at: ", false},
        {"volume trash", {}, lib + QStringLiteral("/.Trash-1000/Media"), "iTunes Music Folder is in the trash: ", false},
        {"mac trash", {}, lib + QStringLiteral("/.Trash/Media"), "iTunes Music Folder is in the trash: ", false},
        {"desktop trash", {}, dataTrash, "iTunes Music Folder is in the trash: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype reportsBefore = queuedTexts().size();
        if (!c.folder.isEmpty()) QDir().mkpath(c.folder);
        writeXml(c.folder.isEmpty() ? lib + QStringLiteral("/nowhere") : c.folder, c.raw);
        EXPECT_EQ(bridge->MediaFolder_get(), QStringLiteral("n/a"));
        bool found = false;
        for (const QString& line : logLines()) found = found || line.startsWith(QString::fromLatin1(c.logged));
        EXPECT_TRUE(found);
        // Works both ways: a reported case must add to the queue, and any other case must leave
        // its size as it was.
        EXPECT_EQ(queuedTexts().size() > reportsBefore, c.reported);
    }
    // A folder merely named like a trash is not one.
    QDir().mkpath(lib + QStringLiteral("/My.Trash Music"));
    // The name has ".Trash" in the middle of a path part, so a plain search for that text would
    // wrongly turn this folder down.
    writeXml(lib + QStringLiteral("/My.Trash Music"));
    EXPECT_NE(bridge->MediaFolder_get(), QStringLiteral("n/a"));

    // The XML file is gone: the library folder's file names are reported.
    writeFile(lib + QStringLiteral("/.hidden"), "x");
    // The recent libraries still name the XML, so the bridge gets as far as the file check and
    // finds nothing there.
    QFile::remove(xml);
    EXPECT_EQ(bridge->MediaFolder_get(), QStringLiteral("n/a"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("XML file does not exist.")));
    bool listed = false;
    // The report is one text: the library folder in quotes, then the file names, with "*___*"
    // after the hidden file's name.
    for (const QString& t : queuedTexts())
        listed = listed || (t.startsWith(QStringLiteral("LibraryFolderPath: '") + lib + QStringLiteral("'Files in library folder: ")) &&
                            t.contains(QStringLiteral(".hidden*___*")));
    EXPECT_TRUE(listed);
}

TEST_F(ITunesPrefs, BackupSwitchesSyncOffAndRestoreBringsItBack) {
    // No preferences yet.
    EXPECT_FALSE(bridge->iTunesPrefs_backup());
    EXPECT_TRUE(logLines().contains(QStringLiteral("iTunes preferences file not found.")));

    // Six bytes that differ from the bridge's own record, so a mix-up of the two would show in the
    // comparisons below.
    ASSERT_TRUE(Defaults::writeData(kITunes, kRecord, QStringLiteral("0a1b2c3d4e5f")).isEmpty());
    EXPECT_FALSE(bridge->iTunesPrefsBackup_exists());
    EXPECT_TRUE(bridge->iTunesPrefs_backup());
    EXPECT_TRUE(bridge->iTunesPrefsBackup_exists());
    // The backup is the hex text of the record with one newline at the end, the form that restore
    // accepts.
    EXPECT_EQ(readFile(ITunesBridge::prefsBackupPath()), QByteArray("0a1b2c3d4e5f\n"));
    // The stored names, which a later run (or an older version) looks for.
    EXPECT_EQ(readFile(Defaults::folder() + QStringLiteral("/.iTunes Prefs Backup v2")), QByteArray("0a1b2c3d4e5f\n"));
    EXPECT_TRUE(QFileInfo::exists(Defaults::folder() + QStringLiteral("/.iTunes Prefs Backup v2 sync")));
    // Defaults::read gives a true value as "1" with a newline. Here that means automatic sync is
    // off.
    EXPECT_EQ(Defaults::read(kITunes, kSync).text, QStringLiteral("1\n"));
    const auto written = Defaults::value(kITunes, kRecord);
    ASSERT_TRUE(written);
    // After the backup the preferences no longer hold the user's record but the bridge's fixed
    // one. The backup file is then the place the old record can be brought back from.
    EXPECT_EQ(written->toByteArray().toHex(), ITunesBridge::fixedPreferencesRecord(1213).toLatin1());

    // A second backup keeps the first record and writes both preferences again.
    ASSERT_TRUE(Defaults::writeBool(kITunes, kSync, false).isEmpty());
    EXPECT_TRUE(bridge->iTunesPrefs_backup());
    EXPECT_TRUE(logLines().contains(QStringLiteral("iTunes Prefs Backup already exists")));
    // If the second backup overwrote the file, it would save the bridge's own fixed record and the
    // user's record would be lost.
    EXPECT_EQ(readFile(ITunesBridge::prefsBackupPath()), QByteArray("0a1b2c3d4e5f\n"));
    EXPECT_EQ(Defaults::read(kITunes, kSync).text, QStringLiteral("1\n"));

    // Restore: the old record, the sync key as it was (absent), backup and note gone.
    bridge->iTunesPrefs_restore();
    EXPECT_EQ(Defaults::value(kITunes, kRecord)->toByteArray().toHex(), QByteArray("0a1b2c3d4e5f"));
    // Exit code 1 stands for an absent key. The false written between the two backups does not
    // come back, because the state noted at the first backup counts.
    EXPECT_EQ(Defaults::read(kITunes, kSync).exitCode, 1);
    EXPECT_FALSE(bridge->iTunesPrefsBackup_exists());
    EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupNotePath()));
    EXPECT_TRUE(logLines().contains(QStringLiteral("iTunes may now sync with devices")));
    bridge->iTunesPrefs_restore();
    EXPECT_TRUE(logLines().contains(QStringLiteral("Restore: no iTunes Prefs Backup file available")));

    // A sync setting that was on comes back on.
    ASSERT_TRUE(Defaults::writeBool(kITunes, kSync, false).isEmpty());
    EXPECT_TRUE(bridge->iTunesPrefs_backup());
    bridge->iTunesPrefs_restore();
    EXPECT_EQ(Defaults::read(kITunes, kSync).text, QStringLiteral("0\n"));
}

TEST_F(ITunesPrefs, RecordLengthFollowsTheVersion) {
    // Lengths are in hex digits: 145368 digits are 72684 bytes and 126764 digits are 63382 bytes.
    // The length does not simply grow with the version, since 9.2.1 takes the long record and 10.7
    // the short one.
    const std::pair<const char*, qsizetype> cases[] = {{"11.1", 145368}, {"11.0.9", 126764}, {"9.2.1", 145368},
                                                      {"10.7", 126764}};
    for (const auto& [version, length] : cases) {
        SCOPED_TRACE(version);
        setVersionFile(QString::fromLatin1(version));
        // Made after the version file is written, so the bridge works with this case's version.
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        // A backup needs a record to save, and one byte is enough. The length checked below is
        // that of the record written in its place.
        ASSERT_TRUE(Defaults::writeData(kITunes, kRecord, QStringLiteral("aa")).isEmpty());
        EXPECT_TRUE(bridge->iTunesPrefs_backup());
        const QByteArray hex = Defaults::value(kITunes, kRecord)->toByteArray().toHex();
        EXPECT_EQ(hex.size(), length);
        // Takes the backup and its note away again, so the next version starts without an existing
        // backup.
        bridge->iTunesPrefs_restore();
    }
}

// Only what a backup writes is restored; anything else stays where it is, untouched.
TEST_F(ITunesPrefs, RestoreRefusesWhatNoBackupWrites) {
    ASSERT_TRUE(Defaults::writeData(kITunes, kRecord, QStringLiteral("beef")).isEmpty());
    // Each entry breaks the accepted form, one line with an even number of hex digits and a
    // limited size. The "too big" entry is 2 MiB of valid digits, an even count, so its size alone
    // must get it refused.
    const std::pair<const char*, QByteArray> bad[] = {
        {"empty", ""}, {"odd", "abc\n"}, {"not hex", "zz\n"}, {"two lines", "aa\nbb\n"},
        {"shell", "aa; rm -rf ~\n"}, {"too big", QByteArray(2 * 1024 * 1024, 'a')},
    };
    for (const auto& [what, content] : bad) {
        SCOPED_TRACE(what);
        writeFile(ITunesBridge::prefsBackupPath(), content);
        bridge->iTunesPrefs_restore();
        // A refused backup is neither deleted nor changed, and the record in use stays "beef".
        EXPECT_EQ(readFile(ITunesBridge::prefsBackupPath()), content);
        EXPECT_EQ(Defaults::value(kITunes, kRecord)->toByteArray().toHex(), QByteArray("beef"));
        bool refused = false;
        for (const QString& t : queuedTexts()) refused = refused || t.startsWith(QStringLiteral("iTunes Prefs(199): "));
        EXPECT_TRUE(refused);
    }
    // The name must be free before the link can be made. The target holds a valid record, so the
    // refusal can only be due to the link.
    QFile::remove(ITunesBridge::prefsBackupPath());
    const QString target = lib + QStringLiteral("/record");
    writeFile(target, "cafe\n");
    ASSERT_TRUE(QFile::link(target, ITunesBridge::prefsBackupPath()));
    bridge->iTunesPrefs_restore();
    EXPECT_EQ(Defaults::value(kITunes, kRecord)->toByteArray().toHex(), QByteArray("beef"));
    // The link is still there and "cafe" was not written, so restore neither followed the link nor
    // cleaned it away.
    EXPECT_TRUE(QFileInfo(ITunesBridge::prefsBackupPath()).isSymLink());
    // Removes the link itself, not its target. Left in place, it would stand where the next step
    // expects no backup.
    QFile::remove(ITunesBridge::prefsBackupPath());

    // A record that does not read as data makes no backup.
    ASSERT_TRUE(Defaults::writeString(kITunes, kRecord, QStringLiteral("<not data>")).isEmpty());
    EXPECT_FALSE(bridge->iTunesPrefs_backup());
    EXPECT_FALSE(bridge->iTunesPrefsBackup_exists());
    EXPECT_EQ(Defaults::value(kITunes, kRecord)->toString(), QStringLiteral("<not data>"));
}

// The removal of disconnected tracks: the count in plain text, a run error in red to the
// user (not as a report), a stopped iTunes without a word.
TEST_F(ITunesPrefs, DisconnectedTrackRemovalTellsTheUserWhatHappened) {
    // An empty `line` means that nothing may appear, and then `rgb` is not looked at. The colour
    // is part of the rule: black for the count, red for the error.
    struct Case {
        const char* name;
        bool running;
        int error;  // 0: the handler answers 3
        QString line;
        unsigned rgb;
        bool result;
    };
    const Case cases[] = {
        {"removed", true, 0, QStringLiteral("3 disconnected items have been removed."), 0x000000, true},
        {"run error", true, -1728, QStringLiteral("Error removing disconnected tracks(-1728: boom"), 0xFF0000, false},
        {"iTunes not running", false, 0, QString(), 0, false},
    };
    engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running) runStandIn();
        else stopStandIn();
        if (c.error) engine->fail(QStringLiteral("RemoveDisconnectedTracks"), c.error, QStringLiteral("boom"));
        else engine->answer(QStringLiteral("RemoveDisconnectedTracks"), QStringLiteral("3"));
        // Texts still on their way to the display are let through first and then cleared with the
        // rows, so only this case's text is left to compare.
        drainDisplay();
        grid.rows.clear();
        const auto queuedBefore = queuedTexts().size();

        EXPECT_EQ(bridge->DisconnectedTracks_remove(), c.result);

        // The text reaches the grid once the display queue is drained, so reading the rows earlier
        // could miss it.
        drainDisplay();
        if (c.line.isEmpty()) {
            EXPECT_TRUE(grid.texts().isEmpty()) << grid.texts().join('\n').toStdString();
        } else {
            ASSERT_EQ(grid.texts(), QStringList{c.line});
            EXPECT_EQ(grid.rows[0].style.colorRgb, c.rgb);
        }
        // Holds for the run error too: the user sees it in the grid, but it does not become a
        // report.
        EXPECT_EQ(queuedTexts().size(), queuedBefore);
    }
}

}  // namespace
