// A transfer goes where the user points it: the demonstration phone (read as the program
// reads it) is transferred through the real window, copy queue and engine into one folder,
// then another, with the target switched to iTunes and back in between. The "copied"
// marks and the count line describe the target they were made for: a new target starts
// with none and gets every song; a target copied to before, chosen again (also after
// another target in between), gets nothing twice.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QCheckBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "core/App.h"
#include "core/DriveLook.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "compare/LibraryDifferences.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "itunes_standin/StandInLibrary.h"
#include "itunes_standin/StandInService.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"
#include "readers/DeviceFolderSetup.h"
#include "support/TestDrives.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/GridModel.h"
#include "ui/main/StatusLabel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"

#include "TargetChangeSupport.h"

namespace {

using namespace targetchange;

TEST_F(TargetChange, MarksAndCountLineFollowTheTargetAndANewTargetGetsEverySong) {
    MainWindow w;
    ASSERT_TRUE(opened(w));

    struct Step {
        const char* name;
        Act act;
        QString countLine;
        int grey;  // rows shown as copied
        int inA, inB;
    };
    const Step steps[] = {
        {"folder A chosen", ChooseA, "0 of 12" + toFolder, 0, 0, 0},
        {"transfer into A", Transfer, "12 of 12" + toFolder, kSongs, kSongs, 0},
        {"again into A: nothing twice", Transfer, "12 of 12" + toFolder, kSongs, kSongs, 0},
        {"folder B chosen: nothing is copied there yet", ChooseB, "0 of 12" + toFolder, 0, kSongs, 0},
        {"transfer into B gets every song", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"B chosen again: the same target", ChooseB, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"again into B: nothing twice", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"to iTunes", ToITunes, "0 of 12" + inITunes, 0, kSongs, kSongs},
        {"back to the folder: B's marks come back", ToFolder, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"again into B after iTunes: nothing twice", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        perform(w, s.act);
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(w.TransferTarget()->Text(), s.act == ToITunes ? UIText::TargetITunesLibrary() : UIText::TargetFolder());
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == s.countLine; }, 10000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), s.countLine.toStdString());
        ASSERT_EQ(w.ContentView()->gridModel().rows(), kSongs);
        EXPECT_EQ(greyRows(w), s.grey);
        EXPECT_EQ(songsIn(folderA), s.inA);
        EXPECT_EQ(songsIn(folderB), s.inB);
    }
}

// A playlist, not All Media: copied into folder A, then into a new folder B, which gets every
// song of it as A did. A link to folder A is folder A: its marks, and nothing copied twice.
// A folder whose drive stopped answering (the tests' FUSE folder, its daemon stopped),
// chosen as the target: its checks wait on the drive off the window's thread, so the event
// loop goes on turning meanwhile; the choice stands by its path, and says the folder does
// not answer. Also where the kernel still keeps the drive's last answers (for 3 s here): the
// check asks the drive itself.
TEST_F(TargetChange, ChoosingAFolderWhoseDriveStoppedLeavesTheWindowAnswering) {
    const struct Case {
        const char* name;
        QStringList options;
        bool kernelKeepsAnswers;
    } cases[] = {{"every look asked of the drive", {}, false},
                 {"the kernel keeps the drive's answers", {QStringLiteral("--stale-after-link")}, true}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString point = QFileInfo(folderC).path() + QStringLiteral("/stopped %1").arg(++row);
        TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), point + QStringLiteral(" below"),
                                    point, c.options);
        if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
        MainWindow w;
        ASSERT_TRUE(opened(w));
        if (c.kernelKeepsAnswers) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(point).constData(), &st), 0);  // the answer the kernel keeps
        } else {
            QTest::qWait(1500);  // whatever the kernel knows of the folder is out of date by now
        }
        const qint64 mark = logSize();
        QElapsedTimer clock;
        qint64 tickedAt = -1;
        {
            TestDrives::StoppedProcess stopped(fuse.daemonPid(), 30000);
            ASSERT_TRUE(stopped.stopped());
            // The drive asked afresh must not answer before the choice: a stop the daemon has
            // not taken yet (a loaded machine) is waited for, not taken for the check's fault.
            const auto answers = [&point] {
                return DriveLook::ask<bool>(
                           App::Quitting,
                           [folder = QFile::encodeName(point)] {
                               struct statx st {};
                               return ::statx(AT_FDCWD, folder.constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
                           },
                           std::chrono::milliseconds(300))
                    .has_value();
            };
            ASSERT_TRUE(TestDrives::waitFor([&] { return !answers(); }, 10000));
            chosen = point;
            clock.start();
            QTimer::singleShot(0, [&] { tickedAt = clock.elapsed(); });
            w.TransferTarget()->setListIndex(2);  // "Choose Folder...", answered with `chosen`
            EXPECT_TRUE(QTest::qWaitFor([&] { return tickedAt >= 0; }, 10000));
            EXPECT_FALSE(stopped.rescued()) << "the window waited on the stopped drive";
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return logSince(mark).contains(QStringLiteral("does not answer")); }, 30000))
                << logSince(mark).toStdString();
            EXPECT_FALSE(stopped.rescued());
        }
        EXPECT_GE(tickedAt, 0);
        EXPECT_LT(tickedAt, 10000);
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(w.TransferTarget()->Text(), UIText::TargetFolder());
        const QString log = logSince(mark);
        EXPECT_TRUE(log.contains(QStringLiteral("The target folder does not answer: \"") + point + '"'))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Target Folder Choosen: "))) << log.toStdString();
    }
}

TEST_F(TargetChange, APlaylistGoesWholeIntoANewFolderAndALinkToAFolderIsThatFolder) {
    MainWindow w;
    ASSERT_TRUE(opened(w));
    ASSERT_TRUE(showPlaylist(w, QStringLiteral("Road Trip")));
    const int rows = w.ContentView()->gridModel().rows();
    const auto step = [&](Act act) {
        perform(w, act);
        return settled(w);
    };
    ASSERT_TRUE(step(ChooseA));
    ASSERT_TRUE(step(Transfer));
    const int inA = songsIn(folderA);
    EXPECT_GE(inA, rows);
    EXPECT_EQ(greyRows(w), rows);

    ASSERT_TRUE(step(ChooseB));
    (void)QTest::qWaitFor([&] { return greyRows(w) == 0; }, 10000);
    EXPECT_EQ(greyRows(w), 0);
    ASSERT_TRUE(step(Transfer));
    EXPECT_EQ(songsIn(folderB), inA);
    EXPECT_EQ(greyRows(w), rows);

    const QString link = QFileInfo(folderA).path() + QStringLiteral("/link to A");
    ASSERT_TRUE(QFile::link(folderA, link));
    chosen = link;
    w.TransferTarget()->setListIndex(2);  // "Choose Folder..."
    ASSERT_TRUE(settled(w));
    (void)QTest::qWaitFor([&] { return greyRows(w) == rows; }, 10000);
    EXPECT_EQ(greyRows(w), rows);
    const qint64 logFrom = logSize();
    ASSERT_TRUE(step(Transfer));
    EXPECT_EQ(songsIn(folderA), inA);
    EXPECT_EQ(stampedTwinsIn(folderA), QStringList());
    EXPECT_FALSE(logSince(logFrom).contains(QStringLiteral("Media Files copied"))) << logSince(logFrom).toStdString();
}

// A way from folder A to another target and back.
struct Trip {
    const char* name;
    Act toOther, backToA;
};
void PrintTo(const Trip& trip, std::ostream* out) { *out << trip.name; }

class TargetRoundTrip : public TargetWithITunes, public ::testing::WithParamInterface<Trip> {};

// ---------------------------------------------------------------- a folder changed behind the window

// Copies the tree below `from` into `to` (made where missing).
bool copyTree(const QString& from, const QString& to) {
    for (const QString& file : songFilesIn(from)) {
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) return false;
    }
    return true;
}

// The drives a row puts at folder A's path, each gone with the row.
struct DrivesAtA {
    std::unique_ptr<TestDrives::TmpfsStick> tmpfs;
    std::unique_ptr<TestDrives::Ext4Stick> ext4, otherExt4;
    std::unique_ptr<TestDrives::FuseFolder> fuse;
    std::unique_ptr<TestDrives::EncryptedShare> encrypted;
    // Why a drive could not be made here (a skip), empty where each one asked for is there.
    QString skipReason() const {
        if (encrypted && !encrypted->ok()) return encrypted->skipReason;
        if (tmpfs && !tmpfs->ok()) return QString::fromLatin1(TestEnv::kNoPrivateMounts);
        if (ext4 && !ext4->ok()) return ext4->skipReason;
        if (otherExt4 && !otherExt4->ok()) return otherExt4->skipReason;
        if (fuse && !fuse->ok()) return fuse->skipReason;
        return QString();
    }
};

// What becomes of folder A, once every song has been copied into it, before the user turns
// back to it: Transfer at once, or folder B chosen and then A again.
struct FolderChange {
    const char* name;
    // Changes A; false when it cannot (a skip where a drive asked for cannot be made here).
    std::function<bool(const QString& folderA, DrivesAtA& drives)> change;
    bool viaB;
    int greyWhenBack;  // with viaB: rows shown as copied when A is chosen again
    int copied;        // Transfer's "Media Files copied" count
    int inA;           // songs in A afterwards
    int stamped;       // of them, second copies of a name taken by a file not placed here
    // Before the first copy: a drive of its own at A's path (none: A is a plain folder).
    std::function<bool(const QString& folderA, DrivesAtA& drives)> before = {};
    // A drive gone or dead after the change: Transfer then is refused with this red line
    // (its PATH the folder), every mark kept; then `back` brings the drive back.
    const char* refusal = nullptr;
    std::function<bool(const QString& folderA, DrivesAtA& drives)> back = {};
};
void PrintTo(const FolderChange& c, std::ostream* out) { *out << c.name; }

bool emptyFolder(const QString& folder) {
    for (const QString& file : songFilesIn(folder))
        if (!QFile::remove(file)) return false;
    return true;
}
bool renameAndMakeAnew(const QString& folder) {
    return QDir().rename(folder, folder + QStringLiteral(" before")) && QDir().mkpath(folder);
}
// A file of another origin put in a song's place under its name (a new inode, the same size).
bool replaceOneSong(const QString& folder) {
    const QString song = songFilesIn(folder).value(0);
    const QString aside = QFileInfo(folder).path() + QStringLiteral("/aside.mp3");
    return !song.isEmpty() && QFile::copy(song, aside) &&
           ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(song).constData()) == 0;
}
// Another stick at A's path holding files of the same names as A's (copies, not these).
bool stickWithTheSameFiles(const QString& folder, DrivesAtA& drives) {
    const QString staging = QFileInfo(folder).path() + QStringLiteral("/staging");
    if (!copyTree(folder, staging)) return false;
    drives.tmpfs = std::make_unique<TestDrives::TmpfsStick>(folder);
    return drives.tmpfs->ok() && copyTree(staging, folder);
}

// A is an ext4 stick; after the copy it is pulled and comes back as another block device
// (another device number) at the same path: the same file system, the same files.
bool ext4StickAt(const QString& folder, DrivesAtA& drives) {
    drives.ext4 = std::make_unique<TestDrives::Ext4Stick>(QFileInfo(folder).path() + QStringLiteral("/stick.img"), folder);
    return drives.ext4->ok();
}
bool stickPluggedBack(const QString& folder, DrivesAtA& drives) {
    const quint64 before = TestDrives::deviceOf(folder);
    return drives.ext4->plugBack() && TestDrives::deviceOf(folder) != before;
}
// A is a FUSE folder that numbers its files anew at each mount; after the copy it is
// mounted again: every file under another inode number, each file unchanged.
bool renumberingFuseAt(const QString& folder, DrivesAtA& drives) {
    drives.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                           QFileInfo(folder).path() + QStringLiteral("/below A"), folder,
                                                           QStringList{QStringLiteral("--renumber")});
    return drives.fuse->ok();
}
// A is a FUSE folder without RENAME_NOREPLACE (each copy named by link and unlink) that
// syncs a file by the name it has, as an encrypted folder on sshfs does; it stays as it is.
bool linkingFuseAt(const QString& folder, DrivesAtA& drives) {
    drives.fuse = std::make_unique<TestDrives::FuseFolder>(
        QStringLiteral(FL_BINARY_DIR "/fuse_folder"), QFileInfo(folder).path() + QStringLiteral("/below A"), folder,
        QStringList{QStringLiteral("--no-rename-flags"), QStringLiteral("--sync-by-path")});
    return drives.fuse->ok();
}
bool unchanged(const QString&, DrivesAtA&) { return true; }
bool fuseMountedAgain(const QString& folder, DrivesAtA& drives) {
    const QString song = songFilesIn(folder).value(0);
    struct stat before {};
    struct stat after {};
    return ::stat(QFile::encodeName(song).constData(), &before) == 0 && drives.fuse->remount() &&
           ::stat(QFile::encodeName(song).constData(), &after) == 0 && after.st_ino != before.st_ino;
}

// Every song into A, then A changed behind the window: a copy mark stands only while the
// file placed for it is still there. The rows, the count line and Transfer follow what A
// holds: songs whose files went are copied again, those still there are not, and a name
// taken by a file this session did not place gets a second, stamped name. Without iTunes
// running Transfer reads the library again first; with it, it does not.
template <class Base>
class FolderChangedOn : public Base, public ::testing::WithParamInterface<FolderChange> {
protected:
    using Base::folderA, Base::folderB, Base::toFolder, Base::greyRows;
    void changeThenTransfer() {
        const FolderChange& c = this->GetParam();
        struct UsualQuiet {
            ~UsualQuiet() { MainWindow::setCopyMarksQuiet({}); }
        } usualQuiet;
        DrivesAtA drives;
        if (c.before && !c.before(folderA, drives)) {
            if (!drives.skipReason().isEmpty()) GTEST_SKIP() << drives.skipReason().toStdString();
            FAIL() << "no drive at folder A";
        }
        MainWindow w;
        ASSERT_TRUE(this->opened(w));
        const auto step = [&](Act act) {
            this->perform(w, act);
            return this->settled(w);
        };
        ASSERT_TRUE(step(ChooseA));
        ASSERT_TRUE(step(Transfer));
        ASSERT_EQ(songsIn(folderA), kSongs);
        ASSERT_EQ(greyRows(w), kSongs);
        const QString canonicalA = QFileInfo(folderA).canonicalFilePath();

        if (!c.change(folderA, drives)) {
            if (!drives.skipReason().isEmpty()) GTEST_SKIP() << drives.skipReason().toStdString();
            FAIL() << "folder A could not be changed";
        }
        if (c.back) {
            const qint64 refused = logSize();
            ASSERT_TRUE(step(Transfer));
            const QString log = logSince(refused);
            const QString line = QString::fromLatin1(c.refusal).arg(canonicalA);
            // Said once: a line of its own (the window-less log also repeats it within another).
            const QRegularExpression own(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(line) + '$',
                                         QRegularExpression::MultilineOption);
            EXPECT_EQ(log.count(own), 1) << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
            // Nothing written at A's path meanwhile: not onto the drive that holds a mount point left behind.
            EXPECT_EQ(songsIn(folderA), 0);
            EXPECT_EQ(greyRows(w), kSongs);
            EXPECT_EQ(w.CountLabel()->text().toStdString(), ("12 of 12" + toFolder).toStdString());
            if (!c.back(folderA, drives)) {
                if (!drives.skipReason().isEmpty()) GTEST_SKIP() << drives.skipReason().toStdString();
                FAIL() << "the drive at folder A did not come back";
            }
        }
        if (c.viaB) {
            ASSERT_TRUE(step(ChooseB));
            const QString line = QStringLiteral("%1 of 12").arg(c.greyWhenBack) + toFolder;
            ASSERT_NO_FATAL_FAILURE(this->actAndLook(w, ChooseA, line, c.greyWhenBack));
        }

        const qint64 mark = logSize();
        ASSERT_TRUE(step(Transfer));
        const QString all = "12 of 12" + toFolder;
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == all; }, 10000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), all.toStdString());
        EXPECT_EQ(greyRows(w), kSongs);
        const QString log = logSince(mark);
        if (c.copied > 0)
            EXPECT_TRUE(log.contains(QStringLiteral("Media Files copied: %1\n").arg(c.copied))) << log.toStdString();
        else
            EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
        EXPECT_EQ(songsIn(folderA), c.inA);
        EXPECT_EQ(stampedTwinsIn(folderA).size(), c.stamped) << stampedTwinsIn(folderA).join(", ").toStdString();
        EXPECT_EQ(songsIn(folderB), 0);

        // Everything is there now: Transfer again copies nothing.
        const qint64 again = logSize();
        ASSERT_TRUE(step(Transfer));
        EXPECT_FALSE(logSince(again).contains(QStringLiteral("Media Files copied: ")))
            << logSince(again).toStdString();
        EXPECT_EQ(songsIn(folderA), c.inA);
    }
};

using FolderChanged = FolderChangedOn<TargetChange>;
using FolderChangedITunesRunning = FolderChangedOn<TargetWithITunes>;

TEST_P(FolderChanged, MarksOfFilesGoneFromTheFolderGoAndThoseSongsAreCopiedAgain) { changeThenTransfer(); }
TEST_P(FolderChangedITunesRunning, MarksOfFilesGoneFromTheFolderGoAndThoseSongsAreCopiedAgain) {
    changeThenTransfer();
}

const FolderChange kEmptiedThenTransfer{"EmptiedThenTransfer", [](const QString& a, auto&) { return emptyFolder(a); },
                                        false, 0, kSongs, kSongs, 0};
const FolderChange kFourDeletedThenTransfer{"FourDeletedThenTransfer",
                                            [](const QString& a, auto&) { return deleteSongs(a, 4); }, false, 0, 4,
                                            kSongs, 0};
const FolderChange kRenamedThenTransfer{"RenamedAndANewOneMadeThenTransfer",
                                        [](const QString& a, auto&) { return renameAndMakeAnew(a); }, false, 0,
                                        kSongs, kSongs, 0};
std::string changeName(const ::testing::TestParamInfo<FolderChange>& c) { return std::string(c.param.name); }

INSTANTIATE_TEST_SUITE_P(
    Changes, FolderChanged,
    ::testing::Values(
        kEmptiedThenTransfer,
        FolderChange{"EmptiedThenBAndA", [](const QString& a, auto&) { return emptyFolder(a); }, true, 0, kSongs,
                     kSongs, 0},
        FolderChange{"FourDeletedThenBAndA", [](const QString& a, auto&) { return deleteSongs(a, 4); }, true, 8, 4,
                     kSongs, 0},
        kFourDeletedThenTransfer, kRenamedThenTransfer,
        FolderChange{"OneReplacedByAnotherFileThenBAndA", [](const QString& a, auto&) { return replaceOneSong(a); },
                     true, 11, 1, kSongs + 1, 1},
        FolderChange{"AnotherStickWithTheSameNamesThenBAndA",
                     [](const QString& a, DrivesAtA& drives) { return stickWithTheSameFiles(a, drives); }, true, 0,
                     kSongs, 2 * kSongs, kSongs}),
    changeName);
// A drive gone (a stick pulled, its mount point removed) or dead (a FUSE daemon killed)
// is not an emptied folder: Transfer then copies nothing and drops no mark; once the drive
// is back, Transfer copies nothing twice.
bool stickPulledWithItsMountPoint(const QString&, DrivesAtA& drives) { return drives.ext4->pullWithItsMountPoint(); }
bool stickPluggedInAgain(const QString&, DrivesAtA& drives) { return drives.ext4->plugInAgain(); }
bool fuseDaemonKilled(const QString&, DrivesAtA& drives) { return drives.fuse->killDaemon(); }
bool fuseMountedAfresh(const QString&, DrivesAtA& drives) { return drives.fuse->remount(); }
// A is a FUSE folder; after the copy one song is deleted and A comes back slow, as a share far
// away: each stat of a file answers after 100 ms, so the twelve take longer than the look's
// quiet time (1 s here), and every stat still answers.
bool fuseAt(const QString& folder, DrivesAtA& drives) {
    drives.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                           QFileInfo(folder).path() + QStringLiteral("/below A"), folder,
                                                           QStringList{});
    return drives.fuse->ok();
}
bool oneDeletedAndTheShareSlow(const QString& folder, DrivesAtA& drives) {
    MainWindow::setCopyMarksQuiet(std::chrono::seconds(1));
    return deleteSongs(folder, 1) && drives.fuse->remount({QStringLiteral("--delay"), QStringLiteral("100")});
}
// A share that ended (as sshfs does when its link drops) or a stick unmounted leaves its
// mount point behind: an empty folder on the drive of the folder above it.
bool unmountedLeavingItsPoint(const QString&, DrivesAtA& drives) {
    return drives.ext4 ? drives.ext4->unmountLeavingItsPoint() : drives.fuse->unmountLeavingItsPoint();
}
bool mountedAgain(const QString&, DrivesAtA& drives) {
    return drives.ext4 ? drives.ext4->mountAgain() : drives.fuse->mountAgain();
}
// Another stick, empty, at the mount point of A's stick.
bool anotherStickAtItsPoint(const QString& folder, DrivesAtA& drives) {
    const QString root = QFileInfo(folder).path();
    drives.otherExt4 = std::make_unique<TestDrives::Ext4Stick>(root + QStringLiteral("/other.img"),
                                                               root + QStringLiteral("/other"));
    return drives.otherExt4->ok() && drives.ext4->swapFor(*drives.otherExt4);
}
// A is a FUSE folder naming each copy by link and unlink whose answer to the link, kept by
// the kernel for a while, gives the size and time of the file below, as an encrypted folder
// on sshfs does.
bool staleAfterLinkFuseAt(const QString& folder, DrivesAtA& drives) {
    drives.fuse = std::make_unique<TestDrives::FuseFolder>(
        QStringLiteral(FL_BINARY_DIR "/fuse_folder"), QFileInfo(folder).path() + QStringLiteral("/below A"), folder,
        QStringList{QStringLiteral("--no-rename-flags"), QStringLiteral("--stale-after-link")});
    return drives.fuse->ok();
}
// A is an encrypted folder (gocryptfs) on an sshfs share: each copy named by link and unlink,
// and the kernel keeps the answer to the link, the size of the encrypted file below.
bool encryptedShareAt(const QString& folder, DrivesAtA& drives) {
    drives.encrypted = std::make_unique<TestDrives::EncryptedShare>(QFileInfo(folder).path(), folder);
    return drives.encrypted->ok();
}
const char* const kNotThere = "The folder %1 is not there: its copied marks are left as they are.";
const char* const kOnlyItsMountPoint =
    "The folder %1 is not there, only its mount point: its copied marks are left as they are.";
const char* const kNoAnswer = "The folder %1 does not answer: its copied marks are left as they are.";

// The same drive back under another number, or numbering its files anew, or a drive that
// names the copies by link and syncs them by path: every file is still there, none is
// copied twice. A drive gone, dead or slow keeps its marks too.
INSTANTIATE_TEST_SUITE_P(
    DriveBack, FolderChanged,
    ::testing::Values(FolderChange{"AStickPluggedBackAsAnotherDeviceThenBAndA", stickPluggedBack, true, kSongs, 0,
                                   kSongs, 0, ext4StickAt},
                      FolderChange{"AStickPluggedBackAsAnotherDeviceThenTransfer", stickPluggedBack, false, 0, 0,
                                   kSongs, 0, ext4StickAt},
                      FolderChange{"ARenumberingFuseFolderMountedAgainThenBAndA", fuseMountedAgain, true, kSongs, 0,
                                   kSongs, 0, renumberingFuseAt},
                      FolderChange{"AStickPulledWithItsMountPointThenTransferThenBack", stickPulledWithItsMountPoint,
                                   false, 0, 0, kSongs, 0, ext4StickAt, kNotThere, stickPluggedInAgain},
                      FolderChange{"AFuseFolderWhoseDaemonDiedThenTransferThenBack", fuseDaemonKilled, false, 0, 0,
                                   kSongs, 0, renumberingFuseAt, kNoAnswer, fuseMountedAfresh},
                      FolderChange{"ASlowShareWithOneSongDeletedThenTransfer", oneDeletedAndTheShareSlow, false, 0, 1,
                                   kSongs, 0, fuseAt},
                      FolderChange{"AFuseFolderNamingByLinkAndSyncingByPathThenTransfer", unchanged, false, 0, 0,
                                   kSongs, 0, linkingFuseAt},
                      FolderChange{"AFuseFolderAnsweringAStaleSizeAfterALinkThenTransfer", unchanged, false, 0, 0,
                                   kSongs, 0, staleAfterLinkFuseAt},
                      FolderChange{"AnEncryptedFolderOnSshfsThenTransfer", unchanged, false, 0, 0, kSongs, 0,
                                   encryptedShareAt},
                      // Only the mount point left: nothing copied onto the drive that holds it.
                      FolderChange{"AShareEndedLeavingItsMountPointThenTransferThenBack", unmountedLeavingItsPoint,
                                   false, 0, 0, kSongs, 0, fuseAt, kOnlyItsMountPoint, mountedAgain},
                      FolderChange{"AStickUnmountedLeavingItsMountPointThenTransferThenBack", unmountedLeavingItsPoint,
                                   false, 0, 0, kSongs, 0, ext4StickAt, kOnlyItsMountPoint, mountedAgain},
                      // A drive of its own at the mount point, or the stick emptied: looked at as ever.
                      FolderChange{"AnotherStickAtItsMountPointThenTransfer", anotherStickAtItsPoint, false, 0, kSongs,
                                   kSongs, 0, ext4StickAt},
                      FolderChange{"AStickEmptiedThenTransfer", [](const QString& a, auto&) { return emptyFolder(a); },
                                   false, 0, kSongs, kSongs, 0, ext4StickAt}),
    changeName);
INSTANTIATE_TEST_SUITE_P(Changes, FolderChangedITunesRunning,
                         ::testing::Values(kEmptiedThenTransfer, kFourDeletedThenTransfer, kRenamedThenTransfer),
                         changeName);


// Every song into folder A, every song into another target (folder B, or the iTunes
// library), then back to A: A's marks come back, so Transfer copies nothing a second time
// (no stamped twin beside a song) and the other target has got every song once; so does
// the other target when chosen again. A folder never copied to starts with no marks.
TEST_P(TargetRoundTrip, ATargetChosenAgainGetsBackItsMarksAndNothingTwice) {
    const Trip& trip = GetParam();
    const bool viaITunes = trip.toOther == ToITunes;
    const QString otherPlace = viaITunes ? service->library().mediaFolder() : folderB;
    const auto inOther = [&] { return viaITunes ? service->library().trackCount() : songsIn(folderB); };
    ASSERT_EQ(inOther(), 0);
    MainWindow w;
    ASSERT_TRUE(opened(w));

    constexpr int kAny = -1;  // not looked at: the iTunes target's rows follow the library
    const int otherGrey = viaITunes ? kAny : kSongs;
    const QString otherNone = "0 of 12" + (viaITunes ? inITunes : toFolder);
    const QString otherAll = "12 of 12" + (viaITunes ? inITunes : toFolder);
    struct Step {
        const char* name;
        Act act;
        QString countLine;
        int grey;    // rows shown as copied
        int copied;  // the step's "Media Files copied: " line; 0: none
        int inA, inOther, inC;
    };
    const Step steps[] = {
        {"A chosen", ChooseA, "0 of 12" + toFolder, 0, 0, 0, 0, 0},
        {"every song into A", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs, 0, 0},
        {"the other target, never copied to: no marks", trip.toOther, otherNone, viaITunes ? kAny : 0, 0, kSongs, 0,
         0},
        {"every song into the other target", Transfer, otherAll, otherGrey, kSongs, kSongs, kSongs, 0},
        {"back to A: its marks come back", trip.backToA, "12 of 12" + toFolder, kSongs, 0, kSongs, kSongs, 0},
        {"Transfer into A copies nothing", Transfer, "12 of 12" + toFolder, kSongs, 0, kSongs, kSongs, 0},
        {"the other target again: its marks too", trip.toOther, otherAll, otherGrey, 0, kSongs, kSongs, 0},
        {"Transfer there copies nothing", Transfer, otherAll, otherGrey, 0, kSongs, kSongs, 0},
        {"folder C, never copied to: no marks", ChooseC, "0 of 12" + toFolder, 0, 0, kSongs, kSongs, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const qint64 mark = logSize();
        ASSERT_NO_FATAL_FAILURE(actAndLook(w, s.act, s.countLine, s.grey));
        const QString log = logSince(mark);
        if (s.copied > 0)
            EXPECT_TRUE(log.contains(QStringLiteral("Media Files copied: %1\n").arg(s.copied))) << log.toStdString();
        else
            EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
        EXPECT_EQ(songsIn(folderA), s.inA);
        EXPECT_EQ(inOther(), s.inOther);
        EXPECT_EQ(songsIn(folderC), s.inC);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
        EXPECT_EQ(stampedTwinsIn(otherPlace).join(", ").toStdString(), "");
    }
}

// With "Transfer only content which is missing in iTunes" unticked, the iTunes library
// chosen is compared afresh, which forgets every copy mark on the elements: A's marks are
// put aside before that, so A chosen again shows them and Transfer copies nothing twice.
TEST_F(TargetWithITunes, AFolderChosenAgainAfterITunesWithTheBoxUntickedKeepsItsMarks) {
    prefs->setShowOnlyMissingContent(false);
    MainWindow w;
    ASSERT_TRUE(opened(w));
    ASSERT_FALSE(w.TransferOnlyMissingItems()->isChecked());
    struct Step {
        const char* name;
        Act act;
        QString countLine;
        int grey;  // -1: not looked at (the iTunes target's rows)
        bool copies;
        int inA;
    };
    const Step steps[] = {
        {"A chosen", ChooseA, "0 of 12" + toFolder, 0, false, 0},
        {"every song into A", Transfer, "12 of 12" + toFolder, kSongs, true, kSongs},
        {"the iTunes library, not compared: no count of it", ToITunes, "12 media files", -1, false, kSongs},
        {"back to A: its marks", ToFolder, "12 of 12" + toFolder, kSongs, false, kSongs},
        {"Transfer into A copies nothing", Transfer, "12 of 12" + toFolder, kSongs, false, kSongs},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const qint64 mark = logSize();
        ASSERT_NO_FATAL_FAILURE(actAndLook(w, s.act, s.countLine, s.grey));
        EXPECT_EQ(logSince(mark).contains(QStringLiteral("Media Files copied: ")), s.copies)
            << logSince(mark).toStdString();
        EXPECT_EQ(songsIn(folderA), s.inA);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
    }
    EXPECT_EQ(service->library().trackCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Trips, TargetRoundTrip,
                         ::testing::Values(Trip{"FolderB", ChooseB, ChooseA},
                                           Trip{"ITunesLibrary", ToITunes, ToFolder}),
                         [](const ::testing::TestParamInfo<Trip>& trip) { return std::string(trip.param.name); });

}  // namespace
