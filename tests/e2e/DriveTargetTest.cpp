// transfer_device onto the drives people carry: exFAT, FAT32 and NTFS volumes (made in an
// image file and mounted in this test's own mount table) and, for comparison, the ordinary
// file system. Hostile titles, artists and albums all arrive byte-identical: as they are
// on the ordinary file system, under the drive name rule on the others (refused characters
// become "_", trailing dots and spaces go, Windows' device names get "_", names differing
// only in case both stay), spelled in ASCII where the drive takes no other names.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include "LoopVolume.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "support/TestEnv.h"

namespace {

struct Song {
    QString title, artist, album;
    QString asIs, onDrive;  // the copy's path below the target
    QString ascii = {};     // on a drive taking no names beyond ASCII, when not onDrive
};

const QString Tool = QStringLiteral(FL_BINARY_DIR "/transfer_device");
// ASCII: fusefat refuses every name beyond ASCII (the cut at a code point is the unit tests').
const QString LongTitle(300, 'y');

std::vector<Song> songs() {
    const QString x255(255, 'x');
    const QString y231(231, 'y');  // room for a date stamp and ".m4a"
    return {
        {"Where Is My Mind?", "Pixies", "Surfer Rosa", "Music/Pixies/Surfer Rosa/Where Is My Mind?.m4a",
         "Music/Pixies/Surfer Rosa/Where Is My Mind_.m4a"},
        {"Q \" S * C : L < M > A ? B \\ P |", "AC/DC \"Live\"", "<Best> of *",
         "Music/AC_DC \"Live\"/<Best> of */Q \" S * C ; L < M > A ? B \\ P |.m4a",
         "Music/AC_DC _Live_/_Best_ of _/Q _ S _ C ; L _ M _ A _ B _ P _.m4a"},
        {"Tab\tBell\a", "Ctl\x01", "Al\x1f", "Music/Ctl\x01/Al\x1f/Tab\tBell\a.m4a", "Music/Ctl_/Al_/Tab_Bell_.m4a"},
        {"Rub\x7fout", "Del\x7f", "Al\x7f", "Music/Del\x7f/Al\x7f/Rub\x7fout.m4a", "Music/Del_/Al_/Rub_out.m4a"},
        {"Dots...", "Artist. ", "Album  ", "Music/Artist. /Album  /Dots....m4a", "Music/Artist/Album/Dots.m4a"},
        {"Same Name", "Case", "Twins", "Music/Case/Twins/Same Name.m4a", "Music/Case/Twins/Same Name.m4a"},
        {"SAME NAME", "Case", "Twins", "Music/Case/Twins/SAME NAME.m4a", "Music/Case/Twins/SAME NAME.m4a"},
        {"SOS", "Abba", "Gold", "Music/Abba/Gold/SOS.m4a", "Music/Abba/Gold/SOS.m4a"},
        {"Waterloo", "ABBA", "Gold", "Music/ABBA/Gold/Waterloo.m4a", "Music/ABBA/Gold/Waterloo.m4a"},
        {LongTitle, QString(300, 'x'), "Long", "Music/" + x255 + "/Long/" + y231 + ".m4a",
         "Music/" + x255 + "/Long/" + y231 + ".m4a"},
        {"CON", "NUL", "AUX", "Music/NUL/AUX/CON.m4a", "Music/NUL_/AUX_/CON_.m4a"},
        {"lpt1.live", "Com9 ", "prn", "Music/Com9 /prn/lpt1.live.m4a", "Music/Com9_/prn_/lpt1_.live.m4a"},
        {"Console", "COM0", "Nullable", "Music/COM0/Nullable/Console.m4a", "Music/COM0/Nullable/Console.m4a"},
        {"Café Crème", "Beyoncé", "Déjà Vu", "Music/Beyoncé/Déjà Vu/Café Crème.m4a", "Music/Beyoncé/Déjà Vu/Café Crème.m4a",
         "Music/Beyonce/Deja Vu/Cafe Creme.m4a"},
        {"東京 🎵", "坂本龍一", "ＣＯＮ", "Music/坂本龍一/ＣＯＮ/東京 🎵.m4a", "Music/坂本龍一/ＣＯＮ/東京 🎵.m4a",
         "Music/____/CON_/__ _.m4a"},
    };
}

QByteArray content(int n) { return QByteArray(3000 + n, char('a' + n)); }

// An iPod volume with one track (and file) per song, plus, when `bigMovie`, a movie of
// 4 GiB (a sparse file) that FAT32 cannot hold.
QString makeIPod(const std::vector<Song>& list, bool bigMovie) {
    using namespace ITunesDBFixture;
    const QString volume = TestEnv::freshFolder("drive-ipod").posixPath();
    QDir().mkpath(volume + "/iPod_Control/iTunes");
    QDir().mkpath(volume + "/iPod_Control/Music/F00");
    Database db;
    PlaylistRec master;
    master.set("flag20", 1).set("key", 1).name("iPod");
    const auto add = [&](int n, const QString& title, const QString& artist, const QString& album, quint32 kind,
                         const QString& ext) {
        Track t;
        t.set("trackID", 1000 + n).set("mediaKind", kind).set("persistentID", 0x1000 + n);
        t.text(1, title).text(4, artist).text(3, album).text(2, QStringLiteral(":iPod_Control:Music:F00:T%1.%2").arg(n).arg(ext));
        db.tracks.push_back(std::move(t));
        master.track(1000 + n);
        return volume + QStringLiteral("/iPod_Control/Music/F00/T%1.%2").arg(n).arg(ext);
    };
    for (int n = 0; n < int(list.size()); ++n) {
        QFile f(add(n, list[n].title, list[n].artist, list[n].album, 1, "m4a"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content(n));
    }
    if (bigMovie) {
        QFile f(add(int(list.size()), "Big Movie", "Studio", "", 2, "m4v"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(4) << 30));
    }
    db.playlists.push_back(std::move(master));
    QFile file(volume + "/iPod_Control/iTunes/iTunesDB");
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(db.bytes());
    return volume;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Copies the table into `target` and checks every song arrived, byte-identical, where the
// name rule puts it; on a drive a taken name (a twin in other letter case) may carry the
// date stamp of the taken-name rule. `ascii`: the drive takes no names beyond ASCII.
void copyTable(const QString& target, bool drive, bool bigMovie, bool ascii = false) {
    const std::vector<Song> list = songs();
    QProcess p;
    p.start(Tool, {makeIPod(list, bigMovie), "--to", target});
    ASSERT_TRUE(p.waitForFinished(300000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    const QString summary = out.trimmed().split('\n').last();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("copied=%1 skipped=0 failed=%2 ").arg(list.size()).arg(bigMovie ? 1 : 0)))
        << summary.toStdString() << "\n" << err.toStdString();
    EXPECT_FALSE(err.contains("Copy I/O Error")) << err.toStdString();
    EXPECT_FALSE(err.contains("cannot make folder")) << err.toStdString();
    if (bigMovie) {
        EXPECT_TRUE(err.contains("Big Movie.m4v is too large for the target's file system (FAT32 holds files up to 4 GB)"))
            << err.toStdString();
    }

    int files = 0;
    for (QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++files;
    EXPECT_EQ(files, int(list.size()));  // neither twin replaced the other; nothing of the movie
    for (int n = 0; n < int(list.size()); ++n) {
        const QString path =
            target + '/' + (!drive ? list[n].asIs : ascii && !list[n].ascii.isEmpty() ? list[n].ascii : list[n].onDrive);
        QStringList candidates{path};
        if (drive) {
            const QFileInfo want(path);
            const QRegularExpression stamped(
                '^' + QRegularExpression::escape(want.completeBaseName()) + " \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d_\\d\\d_\\d\\d\\.m4a$",
                QRegularExpression::CaseInsensitiveOption);
            for (const QString& name : want.dir().entryList(QDir::Files))
                if (stamped.match(name).hasMatch()) candidates << want.dir().filePath(name);
        }
        bool arrived = false;
        for (const QString& c : candidates) arrived = arrived || bytesOf(c) == content(n);
        EXPECT_TRUE(arrived) << "row " << n << ": " << path.toStdString();
    }
}

bool toolBuilt() { return QFileInfo(Tool).isExecutable(); }

// Whether a file named beyond ASCII can be made in the folder.
bool takesNamesBeyondAscii(const QString& folder) {
    QFile f(folder + QString::fromUtf8("/é中🎵"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.close();
    return f.remove();
}

// The table onto a volume of `kind` (see LoopVolume), skipped where it cannot be mounted;
// with `fuseOnly` twice, and the second run names every file as the first did.
void copyOntoDrive(const QString& kind, bool bigMovie, bool fuseOnly = false) {
    ASSERT_TRUE(toolBuilt()) << "build the transfer_device target";
    LoopVolume volume(kind, TestEnv::freshFolder(kind).posixPath(), fuseOnly);
    if (!volume.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(volume.skipReason);
    ::testing::Test::RecordProperty("mounted_with", volume.how.toStdString());
    const bool ascii = !takesNamesBeyondAscii(volume.point);
    if (!fuseOnly) {
        copyTable(volume.point, true, bigMovie, ascii);
        return;
    }
    EXPECT_TRUE(ascii) << qPrintable(volume.how) << " takes names beyond ASCII";
    for (const char* run : {"/first", "/second"}) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(QDir().mkpath(volume.point + run));
        copyTable(volume.point + run, true, bigMovie, ascii);
    }
}

}  // namespace

TEST(DriveTargets, OrdinaryFileSystemKeepsEveryNameAsItIs) {
    ASSERT_TRUE(toolBuilt()) << "build the transfer_device target";
    copyTable(TestEnv::freshFolder("plain-target").posixPath(), false, false);
}

TEST(DriveTargets, ExFATTakesEverySongUnderTheDriveNameRule) { copyOntoDrive("exfat", false); }

TEST(DriveTargets, FAT32TakesEverySongAndRefusesOnlyWhatItCannotHold) { copyOntoDrive("vfat", true); }

TEST(DriveTargets, NTFSWithWindowsNameRulesTakesEverySong) { copyOntoDrive("ntfs", false); }

TEST(DriveTargets, FAT32ThroughItsFUSEDriverTakesEverySongSpelledInASCII) { copyOntoDrive("vfat", false, true); }
