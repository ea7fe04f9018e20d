// What the SQLite readers make of a library is pinned: for seeded generated libraries of
// every reader and for hand-made ones with the odd rows (missing joined rows, cloud-only
// items, refused locations, text keys, protected kinds, unknown kinds), the read_device
// dump (items, playlists, summary line) and the log, grid and report lines of an
// in-process read with every debug line on hash to the values below. A reader may be
// rewritten for speed; what it reads may not change.
//
// With FL_GOLDEN_OUT=FOLDER the normalised texts are written there, to diff two builds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "core/Globals.h"
#include "core/LoggerTestFakes.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "fixtures/ios7library/IOS7LibraryFixture.h"
#include "fixtures/ipodsqlite/IPodSqliteFixture.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "readers/IOS7ItemReader.h"
#include "readers/IPodSqliteReader.h"
#include "readers/MediaLibraryReader.h"

namespace {

// The kind decides which schema is built, which file version the device reports and which read
// method runs. IPod takes a separate branch in makeDevice and logOf, with its own fixture and
// reader.
enum class Kind { IOS6, IOS7, IOS8, IPod };

// Odd rows for the media-library passes. The location kind hangs off the item row
// before iOS 7 and off item_extra on iOS 7; iOS 8 has none.
QString oddMediaLibrarySql(Kind kind) {
    // These are the lookup rows the items point at. What is left out matters as much: there is no
    // composer 401, no genre 7 and no base location 99, so the items naming them have a join that
    // finds nothing.
    QString sql = QStringLiteral(
        "INSERT INTO base_location (base_location_id, path) VALUES (10, 'iTunes_Control/Music/F01');\n"
        "INSERT INTO album (album_pid, album, sort_album) VALUES (100, 'Blue Train', 'blue train');\n"
        "INSERT INTO album_artist (album_artist_pid, album_artist, sort_album_artist) VALUES (200, 'Coltrane', NULL);\n"
        "INSERT INTO item_artist (item_artist_pid, item_artist, sort_item_artist, series_name) VALUES (300, 'John', 'john', 'Show');\n"
        "INSERT INTO composer (composer_pid, composer, sort_composer) VALUES (400, 'Bach', 'bach');\n"
        "INSERT INTO genre (genre_id, genre) VALUES (1, 'Jazz'), (2, 'Rock');\n");
    // Kind 9, used by item 7, is left out here so that it stays an unknown kind.
    if (kind != Kind::IOS8)
        sql += QStringLiteral("INSERT INTO location_kind VALUES (1, 'AAC audio file'), (2, 'Protected AAC audio file'), "
                              "(3, 'audible file');\n");
    // One item, spread over up to three tables. extra and stats decide whether its item_extra and
    // item_stats rows exist at all.
    struct Row {
        qint64 pid;
        const char* genre;  // as written into the item row
        qint64 base;
        int locationKind;
        const char* extra;  // item_extra values after the pid, or nullptr for no row
        bool stats;
    };
    // Each row has its own oddity. Item 1 has a protected kind, the second a pid near the low end
    // of 64 bits and a genre key given as text, and item 3 no base location and the cloud flag
    // set. Item 4 has neither extra nor stats row, and its genre and composer are missing. Item 5
    // has a location that climbs out of its folder and a fractional time, item 6 a missing base
    // location, item 7 unknown kinds, a long suffix and a negative time, and item 8 text in the
    // cloud flag.
    const Row rows[] = {
        {1, "1", 10, 2, "'One', 1, 'F1.m4a', 1, 0, 120500, 3000", true},
        {-9000000000000000001, "'2'", 10, 3, "'Two', 256, 'Sub/F2.mp3', 0, 0, 0, 0", true},
        {3, "1", 0, 1, "'Cloud', 1, 'F3.m4a', 0, 1, 61000, 0", true},
        {4, "7", 10, 1, nullptr, false},
        {5, "2", 10, 1, "'Bad', 8, '../up.m4a', 0, 0, 1.5, 2", false},
        {6, "1", 99, 1, "'Nobase', 2, 'F6.m4v', 0, 0, 0, 0", true},
        {7, "1", 10, 9, "'Odd', 12345, 'F7.xyz12345678', 0, 0, -5, 0", true},
        {8, "2", 10, 1, "'Temp', 1, 'F8.m4a', 0, 'x', 30000, 0", true},
    };
    for (const Row& r : rows) {
        const bool itemKind = kind == Kind::IOS6;
        // Each arg call fills the lowest marker still left, so the calls must stay in marker
        // order. %1 and %6 are filled or emptied together, which keeps columns and values equal in
        // number. Item 1 on iOS 6 gives (1, 100, 200, 300, 400, 1, 10, 1, 5, 2), the last 2 being
        // its location kind; on iOS 7 and 8 the list ends at 5.
        sql += QStringLiteral("INSERT INTO item (item_pid, album_pid, album_artist_pid, item_artist_pid, composer_pid, "
                              "genre_id, base_location_id, disc_number, track_number%1) VALUES (%2, 100, 200, 300, %3, %4, %5, 1, 5%6);\n")
                   .arg(itemKind ? QStringLiteral(", location_kind_id") : QString())
                   .arg(r.pid)
                   .arg(r.pid == 4 ? 401 : 400)
                   .arg(QString::fromLatin1(r.genre))
                   .arg(r.base)
                   .arg(itemKind ? QStringLiteral(", %1").arg(r.locationKind) : QString());
        if (r.extra) {
            const bool extraKind = kind == Kind::IOS7;
            // The same pairing as above, this time with %1 and %4, and filled on iOS 7 only. The
            // text in extra must give seven values, one for each column from title to bpm.
            sql += QStringLiteral("INSERT INTO item_extra (item_pid, title, media_kind, location, disc_count, "
                                  "is_temporary_cloud_download, total_time_ms, bpm%1) VALUES (%2, %3%4);\n")
                       .arg(extraKind ? QStringLiteral(", location_kind_id") : QString())
                       .arg(r.pid)
                       .arg(QString::fromLatin1(r.extra))
                       .arg(extraKind ? QStringLiteral(", %1").arg(r.locationKind) : QString());
        }
        // Items 4 and 5 get no stats row, so play count, date and rating have to come from a join
        // that found nothing.
        if (r.stats)
            sql += QStringLiteral("INSERT INTO item_stats (item_pid, play_count_user, date_played, user_rating) "
                                  "VALUES (%1, 3, 86400, 80);\n")
                       .arg(r.pid);
    }
    return sql;
}

// One library and the two hashes its texts must give. The name also serves as device folder, as
// part of the simulated device's identifier and as file name under FL_GOLDEN_OUT.
struct Case {
    const char* name;
    Kind kind;
    bool generated;  // seeded generator, else the odd rows above (the iPod: its rich sample)
    // Both hashes are the first 24 hex digits that sha() returns for the normalised text, not for
    // the raw output.
    const char* dumpHash;
    const char* logHash;
};

// Each generated case has a hand-made partner of the same kind. A hash only tells that something
// changed; to see what, write the texts of both builds with FL_GOLDEN_OUT and compare them.
const Case kCases[] = {
    {"ios6-generated", Kind::IOS6, true, "343b13d6087fa26738cafa68", "f28604ff0613b8aad0c4cc13"},
    {"ios7-generated", Kind::IOS7, true, "2c486b269aa9e692f5147279", "8316442374339847da6695e1"},
    {"ios8-generated", Kind::IOS8, true, "7ab6d34e8f585752627c814f", "2d1916a3ba69cd535c9b5fc0"},
    {"ipod-generated", Kind::IPod, true, "c68acdf3e7da0d26217ccb1e", "1cb43f34ab83397e089eb667"},
    {"ios6-odd", Kind::IOS6, false, "71d631832360ac4cc3bb21a1", "aaaeeed13c2f2c281a60341a"},
    {"ios7-odd", Kind::IOS7, false, "4ba59446d2f8846b6f52363d", "b1906977aeea81f44663641b"},
    {"ios8-odd", Kind::IOS8, false, "b81e7d76ec1cd41c66f80fc9", "24a9eccbe93b4b178a1cc5be"},
    {"ipod-rich", Kind::IPod, false, "59fc7da42897c7c0ce607e0b", "272915e5cb7c2c1781375db9"},
};

// The empty text for the iPod is never used, since makeDevice returns before asking for a version
// and logOf asks only in its other branch.
const char* version(Kind kind) {
    switch (kind) {
    case Kind::IOS6: return "6.1.6";
    case Kind::IOS7: return "7.1.2";
    case Kind::IOS8: return "8.4.1";
    case Kind::IPod: break;
    }
    return "";
}

// Builds the device folder of a case and reads it in two ways: dumpOf through the separate
// read_device program, logOf with the reader classes in this process.
class ReadOutputGolden : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        IOS7ItemReader::registerReaders();
        // Kept so that logOf and TearDown can put the level back after it was raised for a read.
        savedDebug_ = Globals::debugLevelReader.load();
    }
    void TearDown() override {
        Globals::debugLevelReader = savedDebug_;
        // logOf clears the device itself at its end; this also covers a read that left it by an
        // exception.
        Globals::setSelectedDevice(nullptr);
        LoggerFixture::TearDown();
    }

    // The device folder of a case: a simulated phone or an iPod volume.
    QString makeDevice(const Case& c, const QString& root) {
        const QString folder = QString::fromLatin1(c.name);
        if (c.kind == Kind::IPod) {
            const FolderItem at(root + QLatin1Char('/') + folder);
            // The arguments are fixed because the pinned hashes hold for exactly this generated
            // library. Any other number here needs new hashes.
            if (c.generated) IPodSqliteFixture::generateVolume(at, 240, 12, 20240501u);
            else IPodSqliteFixture::makeVolumeFromSample(at, QStringLiteral("RichItem.sql"));
            return at.posixPath();
        }
        const QString v = QString::fromLatin1(version(c.kind));
        if (c.kind == Kind::IOS6) {
            const QString dir = MediaLibraryFixture::writeDevice(root, folder, QStringLiteral("SIM-") + folder, v, {});
            const QString db = dir + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath;
            // SQLite creates a missing database file but not the folders above it.
            QDir().mkpath(QFileInfo(db).absolutePath());
            if (c.generated) {
                // Options not set here keep the generator's defaults, so a changed default can
                // change the pinned texts too.
                MediaLibraryFixture::GenOptions o;
                o.items = 240;
                o.cloudOnly = 9;
                o.playlists = 14;
                MediaLibraryFixture::generate(db, o);
            } else {
                MediaLibraryFixture::makeDatabase(db, oddMediaLibrarySql(c.kind));
            }
            return dir;
        }
        // Only iOS 7 and iOS 8 get this far, as the iPod and iOS 6 have returned above.
        const auto schema = c.kind == Kind::IOS7 ? IOS7LibraryFixture::Schema::IOS7 : IOS7LibraryFixture::Schema::IOS8;
        if (c.generated) {
            IOS7LibraryFixture::writeSimulatedDevice(root, folder, v, schema, 240, 12, 20140917u);
            return root + QLatin1Char('/') + folder;
        }
        const QString dir = MediaLibraryFixture::writeDevice(root, folder, QStringLiteral("SIM-") + folder, v, {});
        // logOf opens the database of these kinds under MediaLibraryFixture::kDevicePath, so that
        // path and this one must name the same place.
        const QString db = dir + QStringLiteral("/afc") + IOS7LibraryFixture::devicePath();
        QDir().mkpath(QFileInfo(db).absolutePath());
        IOS7LibraryFixture::makeDatabase(db, schema, oddMediaLibrarySql(c.kind));
        return dir;
    }

    // Runs read_device from the folder of the test program and returns its standard output, an
    // exit line and its error output as one text. A changed exit code or a new error message
    // therefore changes the hash as well.
    static QString dumpOf(const QString& folder) {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/read_device"), {folder, QStringLiteral("--dump")});
        // A program still running after 60 seconds is killed. The second wait then lets the killed
        // process end before its output and exit code are read; after a normal end it returns at
        // once.
        if (!p.waitForFinished(60000)) p.kill();
        p.waitForFinished();
        return QString::fromUtf8(p.readAllStandardOutput()) + QStringLiteral("exit=") + QString::number(p.exitCode()) +
               QLatin1Char('\n') + QString::fromUtf8(p.readAllStandardError());
    }

    // The log, grid and report lines of the passes run in this process, every debug line on.
    QString logOf(const Case& c, const QString& folder) {
        // Each case starts with empty report queues.
        LoggerFixture::TearDown();
        // The base class is named on purpose: the SetUp of this class would register the readers
        // again and save the debug level anew.
        LoggerFixture::SetUp();
        Globals::debugLevelReader = 10;
        // The log may already hold lines of earlier cases. Only what is added behind this position
        // belongs to the read below.
        const qint64 start = logSize();
        grid.rows.clear();
        if (c.kind == Kind::IPod) {
            auto device = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
            device->setDeviceName(QStringLiteral("Nano"));
            device->setDatabaseKind(QStringLiteral("iPod, SQLite DB"));
            device->CategoryPlaylists_create();
            const IPodSqliteFixture::Volume v = IPodSqliteFixture::volumeAt(FolderItem(folder));
            device->DatabaseFile = v.itlp;
            device->MusicFolder = v.music;
            Globals::setSelectedDevice(device);
            auto reader = std::make_shared<IPodSQLiteReader>();
            reader->setDevice(device);
            reader->setOptions({/*pauses*/ false, /*libraryStep*/ true, /*logFailures*/ true});
            // Items are read before playlists here and in the other branch. The order in which
            // lines are logged is part of the hashed text, so swapping the calls would change it.
            reader->MediaItems_read();
            reader->Playlists_read();
        } else {
            auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
            device->setProductVersion(QString::fromLatin1(version(c.kind)));
            device->CategoryPlaylists_create();
            Globals::setSelectedDevice(device);
            auto reader = std::make_shared<MediaLibraryReader>();
            reader->setDevice(device);
            reader->setOptions({/*pauses*/ false, /*libraryStep*/ true, /*logFailures*/ true});
            reader->setDatabaseFile(FolderItem(folder + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath));
            // One reader class serves the three schemas, and the kind picks the matching entry
            // point. The playlist read and the cloud report after it are the same calls for all
            // three.
            if (c.kind == Kind::IOS6) reader->MediaItems_read();
            else if (c.kind == Kind::IOS7) reader->MediaItems_readiOS7();
            else reader->MediaItems_readiOS8();
            reader->Playlists_read();
            reader->CloudOnlyItems_report();
        }
        Globals::setSelectedDevice(nullptr);
        Globals::debugLevelReader = savedDebug_;
        QFile f(TestEnv::constants().logFile.posixPath());
        QString log;
        // A log that can't be opened leaves this part empty, which shows as a hash that doesn't
        // match.
        if (f.open(QIODevice::ReadOnly)) {
            f.seek(start);
            log = withoutStamps(QString::fromUtf8(f.readAll()));
        }
        // Timings vary from run to run.
        static const QRegularExpression timing(QStringLiteral("\\d+(\\.\\d+)? ?(µs|ms|s|sec|seconds)\\b"));
        // "12 ms" and "0.5 seconds" both become <time>, while "5 songs" stays, because the unit
        // must end at a word boundary. Grid and report lines are not treated, so a timing in them
        // would upset the hash.
        log.replace(timing, QStringLiteral("<time>"));
        // The headings keep the three parts apart, so a line that moves from the log to the grid
        // also changes the hash.
        return QStringLiteral("log:\n") + log + QStringLiteral("grid:\n") + grid.texts().join(QLatin1Char('\n')) +
               QStringLiteral("\nreports:\n") + queuedTexts().join(QLatin1Char('\n'));
    }

    int savedDebug_ = 0;
};

// Takes out what differs between runs and machines, so that equal reads give equal hashes: the
// measured seconds and the test folder in both of its spellings.
QString normalised(QString text, const QString& root) {
    static const QRegularExpression seconds(QStringLiteral(" seconds=[0-9.]+"));
    text.replace(seconds, QString());
    text.replace(root, QStringLiteral("<root>"));
    QString colonRoot = root;
    // Paths also occur with colons. A root /tmp/x becomes :tmp:x here, so Root:tmp:x:db is turned
    // into Root<root>:db.
    colonRoot.replace(QLatin1Char('/'), QLatin1Char(':'));
    text.replace(colonRoot, QStringLiteral("<root>"));
    return text;
}

// 24 hex digits are 96 bits of the SHA-256, which is plenty to tell texts apart and keeps the
// table readable.
QString sha(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
}

}  // namespace

TEST_F(ReadOutputGolden, DumpAndLogLinesMatchThePinnedReads) {
    const QString out = qEnvironmentVariable("FL_GOLDEN_OUT");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QString root = TestEnv::freshFolder(QString::fromLatin1(c.name)).posixPath();
        const QString folder = makeDevice(c, root);
        // Both reads use the same folder, one after the other, so the program's dump and the log
        // describe the same library.
        const QString dump = normalised(dumpOf(folder), root);
        const QString log = normalised(logOf(c, folder), root);
        // The texts are written before the checks, so they are there for a comparison when a hash
        // fails.
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            for (const auto& [suffix, text] : {std::pair{".dump", dump}, std::pair{".log", log}}) {
                QFile f(out + QLatin1Char('/') + QString::fromLatin1(c.name) + QString::fromLatin1(suffix));
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
            }
        }
        // Checked apart from the hash so that a failed program shows its last 400 characters.
        // Error output comes last in the dump, so the reason is usually among them.
        EXPECT_TRUE(dump.contains(QStringLiteral("exit=0"))) << dump.right(400).toStdString();
        // These checks don't stop the loop, so one run shows which of the cases have changed.
        EXPECT_EQ(sha(dump), QString::fromLatin1(c.dumpHash));
        EXPECT_EQ(sha(log), QString::fromLatin1(c.logHash));
    }
}
