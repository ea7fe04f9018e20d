// Reading a damaged or hostile device folder through the read_device tool (a process of
// its own, so an abort or a hang shows as such): the read ends in bounded time with the
// expected items or failure, and the device folder is left exactly as it was (names,
// kinds, sizes, contents; no side file created).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <sys/stat.h>

#include "fixtures/ipodsqlite/IPodSqliteFixture.h"
#include "fixtures/itunesdb/ITunesDBGenerator.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

namespace {

namespace IPF = IPodSqliteFixture;
namespace MLF = MediaLibraryFixture;

// Everything below a folder, without following links and without opening anything but
// regular files: one line per entry, its relative name, kind, size and a hash of its bytes.
QStringList snapshot(const QString& root) {
    QStringList out;
    // Subdirectories without FollowSymlinks lists a link but does not enter it. The System filter
    // is needed for FIFOs and broken links, which would otherwise be left out of the snapshot.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = QDir(root).relativeFilePath(path) + QStringLiteral(": ");
        // Links have to be tested first, because isDir() and isFile() answer for the target: a
        // link to a regular file would be recorded as the file itself.
        if (info.isSymLink()) {
            line += QStringLiteral("link to ") + info.symLinkTarget();
        } else if (info.isDir()) {
            line += QStringLiteral("folder");
        } else if (info.isFile()) {
            QFile f(path);
            // A file that cannot be opened gets the hash of a fixed word, so it still compares
            // equal before and after, and its size is recorded all the same.
            const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
            line += QStringLiteral("file ") + QString::number(info.size()) + QLatin1Char(' ') +
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        } else {
            // Only the kind is noted: opening a FIFO for reading would block the test itself until
            // a writer came.
            line += QStringLiteral("special");
        }
        out << line;
    }
    // The iterator promises no order, so sorting is what makes two snapshots comparable.
    out.sort();
    return out;
}

struct ToolRun {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Runs the read_device program that lies beside the test binary and collects its outcome. The
// folder is passed as one list element, so spaces in it need no quoting. With `dump` the tool also
// prints its items ahead of the summary line.
ToolRun readDevice(const QString& folder, bool dump = false) {
    ToolRun r;
    QProcess p;
    QStringList args{folder};
    if (dump) args << QStringLiteral("--dump");
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/read_device"), args);
    // Thirty seconds is the limit that counts as a hang. The result is also false when the tool
    // could not be started.
    r.finished = p.waitForFinished(30000);
    if (!r.finished) {
        // After the kill a second wait lets the process really end, so that its status and
        // remaining output can be collected.
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    // Kept beside the exit code because that number means something only after a normal exit; an
    // abort shows up here as CrashExit.
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Returns nothing because ASSERT macros work only in void functions. A failed ASSERT leaves just
// this helper, and the caller goes on with the failure recorded.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// The files of a database switched to WAL mode whose last row sits only in the log: the
// main file before the switch (rollback mode), after it (WAL mode), and the log.
struct WalFiles {
    QByteArray rollbackMain;
    QByteArray walMain;
    QByteArray wal;
};
// Works on a copy in workFolder, so SQLite's own side files appear there and not in the device
// folder. Callers then write the returned bytes to the device in the combination they need.
WalFiles walWithOneMoreItem(const QString& database, const QString& workFolder) {
    WalFiles w;
    const QString work = workFolder + QStringLiteral("/Library.itdb");
    // QFile::copy() does not overwrite, and an earlier case may have left its copy here.
    QFile::remove(work);
    QFile::copy(database, work);
    // Has to be read before the switch, since changing the journal mode rewrites the header of the
    // main file.
    w.rollbackMain = MLF::fileBytes(work);
    SqliteDb db;
    if (!db.open(work, SqliteDb::Mode::ReadWrite)) return w;
    // With automatic checkpoints off, the row inserted next stays in the log and is not moved into
    // the main file.
    db.exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
    // The volumes hold three items, so a reader that takes the log into account counts 4 and one
    // that sees only the main file counts 3.
    db.exec(QStringLiteral("INSERT INTO item (pid, media_kind, title) VALUES (77, 1, 'Only in the log')"));
    w.walMain = MLF::fileBytes(work);
    w.wal = MLF::fileBytes(work + QStringLiteral("-wal"));
    return w;  // read while the connection is open: closing would checkpoint the log
}

// Each builder makes a device in a folder of its own below `root`, so cases do not disturb each
// other. Work files lie directly in `root`, outside the folders that are compared.
class DeviceReadSafety : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    QString path(const QString& name) const { return root.path() + QLatin1Char('/') + name; }

    // An iPod volume with three items in its SQLite databases.
    QString sqliteVolume(const QString& name) {
        // Three items are the base from which the counts of the WAL cases are worked out.
        IPF::generateVolume(FolderItem(path(name)), 3, 1, 7);
        return path(name);
    }
    QString itlp(const QString& volume) const {
        return volume + QStringLiteral("/iPod_Control/iTunes/iTunes Library.itlp");
    }
    // An iPod volume with a three-track iTunesDB.
    QString binaryVolume(const QString& name) {
        const QString v = path(name);
        QDir().mkpath(v + QStringLiteral("/iPod_Control/iTunes"));
        QDir().mkpath(v + QStringLiteral("/iPod_Control/Music"));
        writeBytes(v + QStringLiteral("/iPod_Control/iTunes/iTunesDB"),
                   ITunesDBFixture::generateDatabase(3, 1, 7).bytes());
        return v;
    }
    // A simulated iPhone (below iOS 7) below its own root; `files` as MLF::writeDevice takes them.
    QString phone(const QString& name, const QMap<QString, QByteArray>& files) {
        QDir().mkpath(path(name));
        return MLF::writeDevice(path(name), QStringLiteral("phone"), QStringLiteral("SIM-") + name,
                                QStringLiteral("6.1.6"), files);
    }
    // Returns the finished library under the null key, the form in which phone() takes the main
    // file; side files would have keys of their own.
    QMap<QString, QByteArray> library(const QString& sql) {
        const QString work = path(QStringLiteral("work.sqlitedb"));
        MLF::makeDatabase(work, sql);
        return {{QString(), MLF::fileBytes(work)}};
    }

    QTemporaryDir root;
};

TEST_F(DeviceReadSafety, HostileFoldersLeaveTheDeviceUnchangedAndEndInTime) {
    struct Case {
        const char* what;
        // Called inside the loop and not while the table is filled, so each folder is made just
        // before its own read.
        std::function<QString()> build;  // the device folder
        int exitCode;
        // Null for a read that should fail; the loop then skips the check of the summary.
        const char* items;  // the start of the summary line, when the read succeeds
        QStringList errorParts;  // all in stderr, when it fails
    };
    const QString notRegular = QStringLiteral("not a regular file");
    const Case cases[] = {
        {"a stray -wal beside a database in rollback mode",
         [&] {
             const QString v = sqliteVolume(QStringLiteral("stray"));
             const WalFiles w = walWithOneMoreItem(itlp(v) + QStringLiteral("/Library.itdb"), root.path());
             // The main file still says rollback mode, yet the log beside it counts: 3 items in
             // the file and 1 in the log give the 4 expected.
             writeBytes(itlp(v) + QStringLiteral("/Library.itdb"), w.rollbackMain);
             writeBytes(itlp(v) + QStringLiteral("/Library.itdb-wal"), w.wal);
             return v;
         },
         0, "items=4 ", {}},
        {"a database in WAL mode with its log",
         [&] {
             const QString v = sqliteVolume(QStringLiteral("walmode"));
             const WalFiles w = walWithOneMoreItem(itlp(v) + QStringLiteral("/Library.itdb"), root.path());
             // Here the main file and the log belong to the same mode, and the count is again 3 +
             // 1 = 4.
             writeBytes(itlp(v) + QStringLiteral("/Library.itdb"), w.walMain);
             writeBytes(itlp(v) + QStringLiteral("/Library.itdb-wal"), w.wal);
             return v;
         },
         0, "items=4 ", {}},
        {"a database in WAL mode without a log",
         [&] {
             const QString v = sqliteVolume(QStringLiteral("walnolog"));
             const WalFiles w = walWithOneMoreItem(itlp(v) + QStringLiteral("/Library.itdb"), root.path());
             // Without the log the inserted row is lost and 3 items remain. SQLite normally
             // creates -wal and -shm files when it opens such a database, so the snapshot also
             // checks that none appear on the device.
             writeBytes(itlp(v) + QStringLiteral("/Library.itdb"), w.walMain);
             return v;
         },
         0, "items=3 ", {}},
        {"a FIFO as Library.itdb",
         [&] {
             const QString v = sqliteVolume(QStringLiteral("fifo"));
             const QString db = itlp(v) + QStringLiteral("/Library.itdb");
             // mkfifo() fails on a name that exists, so the real database has to go first. A plain
             // open of a FIFO without a writer blocks, so a tool that did this would run into the
             // time limit.
             QFile::remove(db);
             ::mkfifo(QFile::encodeName(db).constData(), 0644);
             return v;
         },
         1, nullptr, {QStringLiteral("Could not open device database (sq1): "), notRegular}},
        {"a link to /dev/zero as Dynamic.itdb",
         [&] {
             const QString v = sqliteVolume(QStringLiteral("zero"));
             const QString db = itlp(v) + QStringLiteral("/Dynamic.itdb");
             QFile::remove(db);
             // /dev/zero never reaches an end, so copying it whole would not finish; the link's
             // target has to be recognised as no regular file.
             QFile::link(QStringLiteral("/dev/zero"), db);
             return v;
         },
         1, nullptr, {QStringLiteral("Could not open device database (sq4): "), notRegular}},
        {"a FIFO as a database's -wal",
         [&] {
             // All the databases stay intact here; a side file of the wrong kind is enough to fail
             // the read.
             const QString v = sqliteVolume(QStringLiteral("fifowal"));
             ::mkfifo(QFile::encodeName(itlp(v) + QStringLiteral("/Locations.itdb-wal")).constData(), 0644);
             return v;
         },
         1, nullptr, {QStringLiteral("Could not open device database (sq2): "), notRegular}},
        {"a FIFO as iTunesDB",
         [&] {
             // This volume has no SQLite databases, so the same trap is set for the binary reader,
             // which has its own message.
             const QString v = binaryVolume(QStringLiteral("dbfifo"));
             const QString db = v + QStringLiteral("/iPod_Control/iTunes/iTunesDB");
             QFile::remove(db);
             ::mkfifo(QFile::encodeName(db).constData(), 0644);
             return v;
         },
         1, nullptr, {QStringLiteral("Cannot open "), notRegular}},
        {"a link to /dev/zero as iTunesDB",
         [&] {
             const QString v = binaryVolume(QStringLiteral("dbzero"));
             const QString db = v + QStringLiteral("/iPod_Control/iTunes/iTunesDB");
             QFile::remove(db);
             QFile::link(QStringLiteral("/dev/zero"), db);
             return v;
         },
         1, nullptr, {QStringLiteral("Cannot open "), notRegular}},
        {"an iOS media library missing beside its -wal and -shm",
         [&] {
             // withWal() gives the library together with its side files. Removing the null key
             // takes away the library alone, and the phone then already fails to connect, before
             // any item is read.
             auto files = MLF::withWal(path(QStringLiteral("work-wal.sqlitedb")), mltest::itemSql(1, 1),
                                       mltest::itemSql(2, 1));
             files.remove(QString());
             return phone(QStringLiteral("nolib"), files);
         },
         1, nullptr, {QStringLiteral("did not connect")}},
        {"a FIFO as the iOS media library",
         [&] {
             const QString d = phone(QStringLiteral("libfifo"), library(mltest::itemSql(1, 1)));
             // The simulated phone keeps its file system below `afc`, and kDevicePath is the
             // library's place within it.
             const QString db = d + QStringLiteral("/afc") + MLF::kDevicePath;
             QFile::remove(db);
             ::mkfifo(QFile::encodeName(db).constData(), 0644);
             return d;
         },
         1, nullptr, {QStringLiteral("Error reading(85db)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = c.build();
        // Taken after build(), so the writes that prepare the folder do not count as changes.
        const auto before = snapshot(folder);
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(before.isEmpty());
        const ToolRun run = readDevice(folder);
        ASSERT_TRUE(run.finished) << "the read did not end";
        EXPECT_EQ(run.status, QProcess::NormalExit) << run.err.toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out.toStdString() << run.err.toStdString();
        // The space that ends the expected text marks the end of the number, so "items=4 " does
        // not accept 40.
        if (c.items) { EXPECT_TRUE(run.out.startsWith(QString::fromLatin1(c.items))) << run.out.toStdString(); }
        for (const QString& part : c.errorParts) EXPECT_TRUE(run.err.contains(part)) << run.err.toStdString();
        // Checked for failing reads as well: an error must leave the folder as unchanged as a
        // success does.
        EXPECT_EQ(snapshot(folder), before);
    }
}

// The rows only the log holds are read, and the item the read added from it is the one in the log.
TEST_F(DeviceReadSafety, RowsOnlyInTheLogAreRead) {
    const QString v = sqliteVolume(QStringLiteral("log"));
    const WalFiles w = walWithOneMoreItem(itlp(v) + QStringLiteral("/Library.itdb"), root.path());
    writeBytes(itlp(v) + QStringLiteral("/Library.itdb"), w.walMain);
    writeBytes(itlp(v) + QStringLiteral("/Library.itdb-wal"), w.wal);
    // The dump is needed because the count alone would not show which row came from the log.
    const ToolRun run = readDevice(v, true);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("\"name\":\"Only in the log\""))) << run.out.toStdString();
}

// Device-supplied paths never become absolute source paths; an item of the same library
// with a relative base keeps its path below the device.
TEST_F(DeviceReadSafety, AbsoluteBasePathGivesNoSourcePath) {
    // Item 1 joins '/etc' with 'x.m4a' and would become /etc/x.m4a, so its source path must be
    // empty. Item 2 joins a relative base with 'F00/y.m4a' and keeps
    // iTunes_Control/Music/F00/y.m4a.
    const QString d = phone(QStringLiteral("absbase"),
                            library(QStringLiteral("INSERT INTO base_location VALUES (1, '/etc'), (2, 'iTunes_Control/Music');"
                                                   "INSERT INTO item (item_pid, base_location_id) VALUES (1, 1), (2, 2);"
                                                   "INSERT INTO item_extra (item_pid, title, media_kind, location) "
                                                   "VALUES (1, 'abs', 1, 'x.m4a'), (2, 'rel', 1, 'F00/y.m4a');")));
    const auto before = snapshot(d);
    const ToolRun run = readDevice(d, true);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Two item lines and the summary make three. The ASSERT also guards the indexing below, which
    // relies on the items being printed in the order abs, rel.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"sourcePath\":\"\""))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"name\":\"abs\"")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("\"sourcePath\":\"iTunes_Control/Music/F00/y.m4a\"")))
        << lines[1].toStdString();
    // The item without a source path still counts; only its path is dropped.
    EXPECT_TRUE(run.out.contains(QStringLiteral("items=2 ")));
    EXPECT_EQ(snapshot(d), before);
}

// A folder that is no device, and a device whose database is gone: exit 1, the reason on stderr.
TEST_F(DeviceReadSafety, FailedReadsExitWithOne) {
    const QString v = sqliteVolume(QStringLiteral("gone"));
    // Leaves the volume recognisable as an iPod, so the failure comes from the read and names the
    // database by its number, sq2.
    QFile::remove(itlp(v) + QStringLiteral("/Locations.itdb"));
    // The test root only contains the volume `gone` and is not a volume itself, so it serves as
    // the folder that is no device.
    const struct {
        QString folder;
        const char* error;
    } cases[] = {
        {root.path(), "neither an iPod volume"},
        {v, "iPod DB file not found (sq2)."},
    };
    for (const auto& c : cases) {
        const ToolRun run = readDevice(c.folder);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << c.error;
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.error))) << run.err.toStdString();
    }
}

}  // namespace
