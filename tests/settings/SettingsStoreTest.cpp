#include "settings/SettingsStore.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <memory>

#include "core/FileStringUtils.h"

#include "SettingsTestSupport.h"
#include "support/SkippedRows.h"

using settingstest::SettingsFixture;
using settingstest::sql;
using settingstest::InMemoryCase;

namespace {

class SettingsStoreTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        store.tableName = QStringLiteral("Vers1");
        ASSERT_TRUE(store.Open(prefsFile));
        ASSERT_TRUE(store.CreateTable());
    }
    std::vector<QString> rows() {
        return sql(prefsFile, QStringLiteral("SELECT Section, Key, Value FROM Vers1 ORDER BY ID;"));
    }
    SettingsStore store;
};

TEST_F(SettingsStoreTest, OutsideTextRoundTripsThroughInsertAndUpdateUnchanged) {
    struct Case {
        QString section, key, first, second;
    };
    const Case cases[] = {
        {"Sync", "Target Folder Path", "Mac:Bob's Music:", "Mac:It''s \"quoted\":"},
        {"O'Brien", "it's", "x'); DROP TABLE Vers1; --", "' OR '1'='1"},
        {"Options", "Robert'); DELETE FROM Vers1;--", "", "Ünïcödé ✓ ' \" ;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        store.DBfileValue_set(c.section, c.key, c.first);  // insert
        EXPECT_EQ(store.Get(c.section, c.key, QStringLiteral("dflt")).toString(), c.first);
        store.DBfileValue_set(c.section, c.key, c.second);  // update
        EXPECT_EQ(store.Get(c.section, c.key, QStringLiteral("dflt")).toString(), c.second);
    }
    // One row per pair, nothing else touched.
    const auto all = rows();
    ASSERT_EQ(all.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(all[i], cases[i].section + "|" + cases[i].key + "|" + cases[i].second);
    EXPECT_TRUE(store.TableExists());
}

TEST_F(SettingsStoreTest, GetConvertsByTheDefaultsType) {
    const QDateTime when(QDate(2011, 3, 4), QTime(5, 6, 7));
    store.DBfileValue_set("S", "int", QStringLiteral("42"));
    store.DBfileValue_set("S", "bool", true);
    store.DBfileValue_set("S", "double", 2.5);
    store.DBfileValue_set("S", "date", when);

    EXPECT_EQ(store.Get("S", "int", QVariant(int(7))), QVariant(int(42)));
    // A type the store does not read gives the default although a row exists.
    EXPECT_EQ(store.Get("S", "int", QVariant(qint64(7))), QVariant(qint64(7)));
    EXPECT_EQ(store.Get("S", "bool", QVariant(false)), QVariant(true));
    EXPECT_EQ(store.Get("S", "double", QVariant(0.0)), QVariant(2.5));
    EXPECT_EQ(store.Get("S", "date", QVariant(QDateTime())).toDateTime(), when);

    // A missing pair gives the default and writes nothing.
    const auto before = rows().size();
    EXPECT_EQ(store.Get("S", "missing", QVariant(true)), QVariant(true));
    EXPECT_EQ(store.Get("S", "missing", QStringLiteral("d")), QVariant(QStringLiteral("d")));
    EXPECT_EQ(rows().size(), before);
}

TEST_F(SettingsStoreTest, TableNamesOtherThanVersAndDigitsAreRefused) {
    const QString names[] = {"Vers1; DROP TABLE Vers1", "Settings", "Vers", "", "vers1x", "Vers1 ", "Vers1\n"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        store.tableName = name;
        EXPECT_FALSE(store.CreateTable());
        EXPECT_EQ(store.Get("S", "k", QStringLiteral("d")), QVariant(QStringLiteral("d")));
        store.DBfileValue_set("S", "k", QStringLiteral("v"));
        EXPECT_TRUE(newLog().contains(QStringLiteral("invalid settings table name \"%1\"").arg(name)));
    }
    EXPECT_EQ(settingstest::tables(prefsFile), QStringList{"Vers1"});
    EXPECT_TRUE(rows().empty());
}

TEST_F(SettingsStoreTest, FailedUpdateIsReportedAndLeavesTheOldValue) {
    store.DBfileValue_set("S", "k", QStringLiteral("old"));
    sql(prefsFile, "CREATE TRIGGER noupd BEFORE UPDATE ON Vers1 BEGIN SELECT RAISE(ABORT, 'updates refused'); END;");
    store.DBfileValue_set("S", "k", QStringLiteral("new"));
    EXPECT_TRUE(newLog().contains(QStringLiteral("DB set: updates refused: ")));
    EXPECT_EQ(store.Get("S", "k", QString()).toString(), QStringLiteral("old"));
}

TEST_F(SettingsStoreTest, FailedInsertIsReported) {
    sql(prefsFile, "CREATE TRIGGER noins BEFORE INSERT ON Vers1 BEGIN SELECT RAISE(ABORT, 'inserts refused'); END;");
    store.DBfileValue_set("S", "k", QStringLiteral("v"));
    EXPECT_TRUE(newLog().contains(QStringLiteral("DB set: inserts refused: ")));
    EXPECT_TRUE(rows().empty());
}

TEST_F(SettingsStoreTest, MissingTableIsReportedByGetAndSetWithoutThrowing) {
    store.tableName = QStringLiteral("Vers9");
    EXPECT_FALSE(store.TableExists());
    EXPECT_EQ(store.Get("S", "k", QStringLiteral("d")), QVariant(QStringLiteral("d")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("DB get: no such table: Vers9: ")));
    // The failed query goes to the exception handler, never to the caller.
    EXPECT_NO_THROW(store.DBfileValue_set("S", "k", QStringLiteral("v")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("exc:DBfileValue_set(query): ")));
    EXPECT_FALSE(store.TableExists());
}

TEST_F(SettingsStoreTest, TableExistsIgnoresCaseAndCreateTableKeepsRows) {
    store.DBfileValue_set("S", "k", QStringLiteral("v"));
    store.tableName = QStringLiteral("VERS1");
    EXPECT_TRUE(store.TableExists());
    store.tableName = QString();
    EXPECT_FALSE(store.TableExists());
    store.tableName = QStringLiteral("Vers1");
    EXPECT_TRUE(store.CreateTable());
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(store.reservedCheck(QStringLiteral("anything")));
}

// The settings folder is made with every missing level; where a level cannot be made (a
// file in its place, a read-only or full disk under a home without ".config") the defaults
// live in memory and the one line logged says so.
TEST_F(SettingsFixture, OpenMakesTheMissingFoldersOrKeepsTheDefaultsInMemory) {
    enum class Place { Writable, FileInTheWay, ReadOnly, Full };
    struct Case {
        const char* what;
        int missingLevels;
        Place place;
        const char* notice;  // empty: made on disk
    };
    const Case cases[] = {
        {"one level", 1, Place::Writable, ""},
        {"three levels", 3, Place::Writable, ""},
        {"a file where a level belongs", 2, Place::FileInTheWay, "cannot be created (Not a directory)"},
        {"a read-only place", 2, Place::ReadOnly, "cannot be created (Read-only file system)"},
        {"a full disk", 2, Place::Full, "cannot be created (No space left on device)"},
    };
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderItem base = TestEnv::freshFolder(QStringLiteral("open%1").arg(++n));
        FolderItem folder = base;
        for (int level = 0; level < c.missingLevels; ++level) folder = folder.child(QStringLiteral("level%1").arg(level));
        prefsFile = folder.child("s.pref");
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        std::unique_ptr<TestEnv::FullVolume> full;
        if (c.place == Place::FileInTheWay) {
            ASSERT_TRUE(TestEnv::putFile(base.child("level0").posixPath(), "in the way"));
        }
        if (c.place == Place::ReadOnly) readOnly = std::make_unique<TestEnv::ReadOnlyMount>(base.posixPath());
        if (c.place == Place::Full) full = std::make_unique<TestEnv::FullVolume>(base.posixPath());
        if ((readOnly && !readOnly->ok()) || (full && !full->ok())) {
            skipped.add(c.what, TestEnv::kNoPrivateMounts);
            continue;
        }
        if (*c.notice == '\0') {
            SettingsStore store;
            store.tableName = QStringLiteral("Vers1");
            EXPECT_TRUE(store.Open(prefsFile));
            EXPECT_TRUE(store.notice().isEmpty()) << store.notice().toStdString();
            EXPECT_TRUE(prefsFile.exists());
        } else {
            expectOpensInMemory(c.notice, QString());
            EXPECT_FALSE(prefsFile.exists());
        }
        EXPECT_FALSE(newLog().contains(QStringLiteral("Database Error"))) << newLog().toStdString();
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

using TestEnv::bytesOf;

void putFile(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(TestEnv::putFile(path, bytes)) << path.toStdString(); }

// The files beside the settings file whose names say they were set aside (not their side files).
QStringList setAside(const FolderItem& file) {
    const QRegularExpression name(QRegularExpression::escape(file.name()) + QStringLiteral("\\.damaged-\\d{8}-\\d{6}(-\\d+)?"));
    QStringList out;
    for (const QString& entry : QDir(file.parent().posixPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        if (name.match(entry).hasMatch() && name.match(entry).capturedLength() == entry.size()) out << entry;
    return out;
}

// A file that is no database is moved aside with its side files, byte for byte, never
// over another one; a new file takes its place and keeps what is written to it.
TEST_F(SettingsFixture, AnUnreadableFileIsSetAsideWithItsSideFilesAndANewOneKeepsValues) {
    const QString path = prefsFile.posixPath();
    const QByteArray junk(4096, 'x'), wal("not a log"), shm(64, '\0');
    putFile(path, junk);
    putFile(path + "-wal", wal);
    putFile(path + "-shm", shm);
    {
        SettingsStore store;
        store.tableName = QStringLiteral("Vers1");
        ASSERT_TRUE(store.Open(prefsFile));
        const QStringList aside = setAside(prefsFile);
        ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
        const QString moved = prefsFile.parent().posixPath() + "/" + aside[0];
        EXPECT_EQ(bytesOf(moved), junk);
        EXPECT_EQ(bytesOf(moved + "-wal"), wal);
        EXPECT_TRUE(QFileInfo::exists(moved + "-shm"));  // only an index of the log
        for (const QString& part : {path, moved, QStringLiteral("file is not a database")})
            EXPECT_TRUE(store.notice().contains(part)) << store.notice().toStdString();
        EXPECT_TRUE(newLog().contains(store.notice()));
        EXPECT_FALSE(newLog().contains(QStringLiteral("Open Database Error: ")));
        ASSERT_TRUE(store.CreateTable());
        store.DBfileValue_set("S", "k", QStringLiteral("kept"));
    }
    SettingsStore again;
    again.tableName = QStringLiteral("Vers1");
    ASSERT_TRUE(again.Open(prefsFile));
    EXPECT_EQ(again.Get("S", "k", QString()).toString(), QStringLiteral("kept"));
    EXPECT_TRUE(again.notice().isEmpty()) << again.notice().toStdString();

    // A second damage, in the same second or not, gets a name of its own.
    putFile(path, QByteArray(4096, 'y'));
    ASSERT_TRUE(again.Open(prefsFile));
    const QStringList aside = setAside(prefsFile);
    QByteArrayList contents;
    for (const QString& name : aside) contents << bytesOf(prefsFile.parent().posixPath() + "/" + name);
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (QByteArrayList{junk, QByteArray(4096, 'y')}));
}

// A commit cut short in rollback mode leaves pages of the change in the file and the old
// ones in its journal. A look that may not write cannot roll the journal back and sees a
// broken file; the file is rolled back, not set aside.
TEST_F(SettingsFixture, AJournalLeftByACrashIsRolledBackNotTakenForDamage) {
    const QString live = TestEnv::freshFolder(QStringLiteral("live")).posixPath() + "/s.pref";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live.toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode=DELETE;"
                           "CREATE TABLE Vers1 (ID integer NOT NULL PRIMARY KEY,Section TEXT,Key TEXT,Value TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                           "INSERT INTO Vers1 (Section,Key,Value) SELECT 'S', 'k' || i, printf('%.200c', 'v') FROM n;"
                           // A cache this small writes the change (longer rows: split pages) into
                           // the file before the commit.
                           "PRAGMA cache_size=2;"
                           "BEGIN; UPDATE Vers1 SET Value = 'changed' || Value;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The files as a crash now would leave them.
    ASSERT_TRUE(QFileInfo::exists(live + "-journal"));
    ASSERT_TRUE(QFile::copy(live, prefsFile.posixPath()));
    ASSERT_TRUE(QFile::copy(live + "-journal", prefsFile.posixPath() + "-journal"));
    sqlite3_close(db);

    SettingsStore store;
    store.tableName = QStringLiteral("Vers1");
    ASSERT_TRUE(store.Open(prefsFile));
    EXPECT_TRUE(store.notice().isEmpty()) << store.notice().toStdString();
    EXPECT_TRUE(setAside(prefsFile).isEmpty());
    EXPECT_EQ(store.Get("S", "k1999", QString()).toString(), QString(200, u'v'));
}

// Where the folder cannot be written (a read-only mount: root ignores permissions) the
// file is read as it is, changes live in memory without one error, the file stays byte
// for byte, and the user is told once.
TEST_F(SettingsFixture, AFolderThatCannotBeWrittenStillOpensAndKeepsTheFileAsItIs) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    // Characters that mean something in a file address.
    prefsFile = TestEnv::freshFolder(QStringLiteral("settings 100% #1?")).child(QStringLiteral("s.pref"));
    const QString path = prefsFile.posixPath();
    const InMemoryCase cases[] = {
        {"a file in log mode", [&] { writeRows("WAL"); }, "Folder", "cannot be written (Read-only file system)"},
        {"a file in rollback mode", [&] { writeRows("DELETE"); }, "Folder", "cannot be written (Read-only file system)"},
        // The program died after a write: the log and its shared memory are still there.
        {"a log left by a crash",
         [&] {
             writeRows("WAL");
             const pid_t child = fork();
             if (child == 0) {
                 SettingsStore store;
                 store.tableName = QStringLiteral("Vers1");
                 store.Open(prefsFile);
                 store.DBfileValue_set("Sync", "syncMode", QStringLiteral("Crash"));
                 _exit(0);
             }
             waitpid(child, nullptr, 0);
             ASSERT_TRUE(QFileInfo::exists(path + "-wal"));
         },
         "Crash", "cannot be written (Read-only file system)"},
        {"no file yet", [] {}, QString(), "cannot be created (Read-only file system)"},
        {"a damaged file", [&] { putFile(path, QByteArray(4096, 'x')); },
         QString(), "could not be set aside (Read-only file system)"},
    };
    for (const InMemoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : FileStringUtils::sqliteFilesOf(path)) QFile::remove(f);
        c.make();
        QMap<QString, QByteArray> before;
        for (const QString& f : FileStringUtils::sqliteFilesOf(path))
            if (QFileInfo::exists(f)) before[f] = bytesOf(f);
        {
            TestEnv::ReadOnlyMount readOnly(prefsFile.parent().posixPath());
            ASSERT_TRUE(readOnly.ok()) << "mounting refused";
            expectOpensInMemory(c.notice, c.expected);
        }
        QMap<QString, QByteArray> after;
        for (const QString& f : FileStringUtils::sqliteFilesOf(path))
            if (QFileInfo::exists(f)) after[f] = bytesOf(f);
        EXPECT_EQ(after, before);
    }
}

// On a full disk the file is read as it is and changes live in memory without one error;
// a damaged file is still set aside; nothing the look made is left behind, and the user
// is told once.
TEST_F(SettingsFixture, AFullDiskStillOpensAndLeavesTheFilesAsTheyWere) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString folder = prefsFile.parent().posixPath();
    const QString path = prefsFile.posixPath();
    const QByteArray junk(4096, 'x');
    const InMemoryCase cases[] = {
        // Closed cleanly: neither the log nor its index is beside it.
        {"a file in log mode", [&] { writeRows("WAL"); }, "Folder", "cannot be written (No space left on device)"},
        {"a file in rollback mode", [&] { writeRows("DELETE"); }, "Folder", "cannot be written (No space left on device)"},
        {"no file yet", [] {}, QString(), "cannot be created (No space left on device)"},
        {"a damaged file", [&] { putFile(path, junk); }, QString(),
         "a new one cannot be made (No space left on device)"},
    };
    for (const InMemoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden)) QFile::remove(folder + "/" + f);
        c.make();
        const auto files = [&] {
            QMap<QString, QByteArray> out;
            for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden)) out[f] = bytesOf(folder + "/" + f);
            return out;
        };
        TestEnv::FullVolume full(folder);
        ASSERT_TRUE(full.ok()) << "mounting refused";
        const QMap<QString, QByteArray> before = files();
        expectOpensInMemory(c.notice, c.expected);
        QMap<QString, QByteArray> after = files();
        if (before.contains(prefsFile.name()) && !c.expected.isEmpty()) {
            EXPECT_EQ(after, before);
        } else if (before.contains(prefsFile.name())) {
            // Set aside whole; no new file where there is no room for one.
            const QStringList aside = setAside(prefsFile);
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(after.take(aside[0]), junk);
            EXPECT_FALSE(after.contains(prefsFile.name()));
            EXPECT_EQ(after.keys(), QStringList{"filler"});
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// A settings file written by a rollback-journal build (today's files) opens, keeps its rows
// and takes new ones; a value set just before the program dies (no close, no checkpoint)
// is there for the next reader.
TEST_F(SettingsFixture, AnExistingFileOpensAndAValueSetBeforeACrashIsKept) {
    ASSERT_TRUE(QDir().mkpath(prefsFile.parent().posixPath()));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(prefsFile.posixPath().toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=DELETE;"
                               "CREATE TABLE Vers1 (ID integer NOT NULL PRIMARY KEY,Section TEXT,Key TEXT,Value TEXT);"
                               "INSERT INTO Vers1 (Section,Key,Value) VALUES ('Sync','syncMode','Folder');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore store;
        store.tableName = QStringLiteral("Vers1");
        const bool ok = store.Open(prefsFile) &&
                        store.Get(QStringLiteral("Sync"), QStringLiteral("syncMode"), QString()).toString() ==
                            QStringLiteral("Folder");
        store.DBfileValue_set(QStringLiteral("Options"), QStringLiteral("Show Smart Playlists"), true);
        store.DBfileValue_set(QStringLiteral("Sync"), QStringLiteral("syncMode"), QStringLiteral("iTunes"));
        _exit(ok ? 0 : 1);  // the program dies: the store is never closed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the existing file did not open with its row";
    EXPECT_EQ(sql(prefsFile, QStringLiteral("SELECT Section, Key, Value FROM Vers1 ORDER BY ID;")),
              (std::vector<QString>{"Sync|syncMode|iTunes", "Options|Show Smart Playlists|True"}));
    EXPECT_EQ(sql(prefsFile, QStringLiteral("PRAGMA integrity_check;")), std::vector<QString>{"ok"});
}

}  // namespace
