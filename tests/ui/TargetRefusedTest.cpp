// A folder target that is not there or does not answer when it is chosen, also at a start.
// The target in use, the list and the count line agree whatever the folder answered;
// Transfer never copies into one target measured against another's marks, so a folder that
// comes back gets nothing twice; a drive that stopped answering holds neither the window's
// showing nor, at Transfer, its event loop, and the check's red line reaches the log pane.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "TargetChangeSupport.h"
#include "settings/Prefs.h"
#include "support/TestDrives.h"
#include "ui/widgets/MessageGridView.h"

namespace {

using namespace targetchange;

// The window's log pane as the program's launch sets it, for as long as the object lives.
struct PaneAsLog {
    explicit PaneAsLog(MainWindow& w) { TestEnv::constants().logGrid = w.LogView(); }
    ~PaneAsLog() {
        while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();
        TestEnv::constants().logGrid = nullptr;
    }
    PaneAsLog(const PaneAsLog&) = delete;
    PaneAsLog& operator=(const PaneAsLog&) = delete;
};
bool paneShows(MainWindow& w, const QString& line) {
    const MessageGridModel* pane = w.LogView()->gridModel();
    for (int r = 0; r < pane->rowCount(); ++r)
        if (pane->row(r).text == line) return true;
    return false;
}

// The drive a row puts at folder A, and how it goes and comes back.
struct Drives {
    std::unique_ptr<TestDrives::Ext4Stick> stick;
    std::unique_ptr<TestDrives::FuseFolder> fuse;
    QString skipReason() const {
        if (stick && !stick->ok()) return stick->skipReason;
        if (fuse && !fuse->ok()) return fuse->skipReason;
        return QString();
    }
};
bool stickAt(const QString& folder, Drives& drives) {
    drives.stick =
        std::make_unique<TestDrives::Ext4Stick>(QFileInfo(folder).path() + QStringLiteral("/stick.img"), folder);
    return drives.stick->ok();
}
bool fuseAt(const QString& folder, Drives& drives) {
    const QString below = QFileInfo(folder).path() + QStringLiteral("/below A");
    drives.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, folder,
                                                           QStringList{});
    return drives.fuse->ok();
}
bool plainFolder(const QString&, Drives&) { return true; }
bool stickPulled(const QString&, Drives& drives) { return drives.stick->pullWithItsMountPoint(); }
bool stickBack(const QString&, Drives& drives) { return drives.stick->plugInAgain(); }
bool renamedAway(const QString& folder, Drives&) { return QDir().rename(folder, folder + QStringLiteral(" away")); }
bool renamedBack(const QString& folder, Drives&) { return QDir().rename(folder + QStringLiteral(" away"), folder); }

const char* const kNotKnown =
    "The target folder does not exist (11). Please use the popup menu at the bottom to choose another folder.";
const char* const kMissing = "The target folder does not exist (22): \"%1\"";
const char* const kNoAnswer = "The target folder does not answer: \"%1\"";

// Folder A gone while the iTunes library is the target, then chosen from the list.
struct Away {
    const char* name;
    std::function<bool(const QString& folderA, Drives&)> before, gone, back;
    const char* refusal;  // the choice's red line ("%1": folder A's colon path)
};
void PrintTo(const Away& a, std::ostream* out) { *out << a.name; }

class TargetRefused : public TargetWithITunes, public ::testing::WithParamInterface<Away> {
protected:
    // The list, the count line and the stored choice name one target, and the rows shown
    // as copied are the count line's.
    void expectOneTarget(MainWindow& w) {
        const bool folder = w.TransferTarget()->Text() == UIText::TargetFolder();
        const QString line = w.CountLabel()->text();
        EXPECT_TRUE(line.endsWith(folder ? toFolder : inITunes))
            << "the list shows " << w.TransferTarget()->Text().toStdString() << ", the count line says "
            << line.toStdString();
        EXPECT_EQ(prefs->syncTarget(), folder ? SyncTarget::Folder : SyncTarget::ITunesLibrary);
        if (folder) {
            EXPECT_EQ(line.toStdString(), (QStringLiteral("%1 of 12").arg(greyRows(w)) + toFolder).toStdString());
        }
    }
};

// Every song into folder A and into the iTunes library; A gone, the folder chosen from the
// list and refused; A back, Transfer and again: A's own marks stand, nothing is copied twice.
TEST_P(TargetRefused, AFolderChosenWhileGoneGetsNothingTwiceOnceBack) {
    const Away& away = GetParam();
    Drives drives;
    if (!away.before(folderA, drives)) GTEST_SKIP() << drives.skipReason().toStdString();
    MainWindow w;
    ASSERT_TRUE(opened(w));
    const auto step = [&](Act act) {
        perform(w, act);
        return settled(w);
    };
    ASSERT_TRUE(step(ChooseA));
    ASSERT_TRUE(step(Transfer));
    ASSERT_EQ(songsIn(folderA), kSongs);
    ASSERT_TRUE(step(ToITunes));
    ASSERT_TRUE(step(Transfer));
    ASSERT_EQ(service->library().trackCount(), kSongs);
    const QString colonA = Paths::posixToColon(folderA, true).chopped(1);
    ASSERT_TRUE(away.gone(folderA, drives));

    qint64 mark = logSize();
    ASSERT_TRUE(step(ToFolder));
    QString log = logSince(mark);
    EXPECT_EQ(linesSaying(log, QString::fromLatin1(away.refusal).replace(QStringLiteral("%1"), colonA)), 1)
        << log.toStdString();
    expectOneTarget(w);

    struct Step {
        const char* name;
        std::function<bool(const QString& folderA, Drives&)> before;
        bool there;  // A is there to count its songs
    };
    const Step steps[] = {{"Transfer while A is gone", {}, false},
                          {"A back, Transfer", away.back, true},
                          {"Transfer again", {}, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.before) {
            ASSERT_TRUE(s.before(folderA, drives));
        }
        mark = logSize();
        ASSERT_TRUE(step(Transfer));
        log = logSince(mark);
        EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
        expectOneTarget(w);
        EXPECT_EQ(service->library().trackCount(), kSongs);
        if (!s.there) continue;
        EXPECT_EQ(songsIn(folderA), kSongs);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gone, TargetRefused,
    ::testing::Values(Away{"AStickPulledWithItsMountPoint", stickAt, stickPulled, stickBack, kNotKnown},
                      Away{"AFolderRenamedAway", plainFolder, renamedAway, renamedBack, kMissing}),
    [](const ::testing::TestParamInfo<Away>& a) { return std::string(a.param.name); });

// A start with the folder target stored, its drive not there or not answering.
struct AtStart {
    const char* name;
    std::function<bool(const QString& folderA, Drives&)> before, gone, back;
    bool stopped;       // the FUSE daemon stopped while the window is built and checks
    const char* shown;  // the check's red line in the pane ("%1": folder A)
};
void PrintTo(const AtStart& a, std::ostream* out) { *out << a.name; }

class StartWithStoredFolder : public TargetChange, public ::testing::WithParamInterface<AtStart> {};

// The window is built without waiting for the drive, the check's red line reaches its log
// pane, the stored choice stands, and once the drive answers Transfer copies every song
// there once.
TEST_P(StartWithStoredFolder, TheWindowComesFirstAndTheCheckTellsThePane) {
    const AtStart& start = GetParam();
    Drives drives;
    if (!start.before(folderA, drives)) GTEST_SKIP() << drives.skipReason().toStdString();
    const QString stored = Paths::posixToColon(folderA, true);
    prefs->setSyncMode(UIText::TargetFolder());
    prefs->setTargetFolderPath(stored);
    if (start.gone) {
        ASSERT_TRUE(start.gone(folderA, drives));
    }
    if (start.stopped) QTest::qWait(1500);  // whatever the kernel knows of the folder is out of date by now
    const qint64 mark = logSize();
    std::unique_ptr<TestDrives::StoppedProcess> stopped;
    if (start.stopped) {
        stopped = std::make_unique<TestDrives::StoppedProcess>(drives.fuse->daemonPid(), 30000);
        ASSERT_TRUE(stopped->stopped());
    }
    QString line = QString::fromLatin1(start.shown);
    if (line.contains(QStringLiteral("%1"))) line = line.arg(folderA);
    {
        MainWindow w;
        PaneAsLog pane(w);
        // Built, and the check still to come or waiting on the drive.
        EXPECT_TRUE(w.LibraryWorkRunning());
        EXPECT_FALSE(stopped && stopped->rescued());
        EXPECT_FALSE(logSince(mark).contains(line)) << logSince(mark).toStdString();
        w.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return paneShows(w, line); }, 30000)) << logSince(mark).toStdString();
        EXPECT_FALSE(stopped && stopped->rescued()) << "the check waited on the stopped drive till its rescue";
        stopped.reset();
        ASSERT_TRUE(settled(w));
        EXPECT_FALSE(logSince(mark).contains(QStringLiteral("no log window exists"))) << logSince(mark).toStdString();
        EXPECT_EQ(linesSaying(logSince(mark), line), 1) << logSince(mark).toStdString();

        EXPECT_EQ(prefs->syncTarget(), SyncTarget::Folder);
        EXPECT_EQ(prefs->targetFolderPath().toStdString(), stored.toStdString());
        EXPECT_EQ(w.TransferTarget()->Text(), UIText::TargetFolder());
        w.TransferButton()->setEnabled(true);  // as the end of the phone's read in the window does
        ASSERT_TRUE(showAllMedia(w));
        EXPECT_EQ(w.CountLabel()->text().toStdString(), ("0 of 12" + toFolder).toStdString());

        if (start.back) {
            ASSERT_TRUE(start.back(folderA, drives));
        }
        for (const char* again : {"Transfer", "Transfer again"}) {
            SCOPED_TRACE(again);
            perform(w, Transfer);
            ASSERT_TRUE(settled(w));
            EXPECT_EQ(songsIn(folderA), kSongs);
            EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
            (void)QTest::qWaitFor([&] { return greyRows(w) == kSongs; }, 10000);
            EXPECT_EQ(greyRows(w), kSongs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Start, StartWithStoredFolder,
    ::testing::Values(AtStart{"OnAStoppedFuseFolder", fuseAt, {}, {}, true, kNoAnswer},
                      AtStart{"OnAStickThatIsOut", stickAt, stickPulled, stickBack, false, kNotKnown}),
    [](const ::testing::TestParamInfo<AtStart>& a) { return std::string(a.param.name); });

// Folder A on a drive that stopped answering, nothing copied there yet: Transfer's check of
// the folder waits on the drive off the window's thread, so the event loop turns while it
// waits; one red line says so, and nothing is queued.
class StoppedFolderTransfer : public TargetChange {};

TEST_F(StoppedFolderTransfer, TransferIntoAFolderWithNoMarksLeavesTheWindowAnswering) {
    Drives drives;
    if (!fuseAt(folderA, drives)) GTEST_SKIP() << drives.skipReason().toStdString();
    MainWindow w;
    ASSERT_TRUE(opened(w));
    perform(w, ChooseA);
    ASSERT_TRUE(settled(w));
    ASSERT_EQ(w.CountLabel()->text().toStdString(), ("0 of 12" + toFolder).toStdString());
    QTest::qWait(1500);  // whatever the kernel knows of the folder is out of date by now
    const QString line = QString::fromLatin1(kNoAnswer).arg(folderA);
    const qint64 mark = logSize();
    bool turnedWhileWaiting = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // A look's thread blocked on the drive, and its answer not given yet.
        if (TestDrives::lookThreadsRunning() > 0 && !logSince(mark).contains(line)) turnedWhileWaiting = true;
    });
    {
        TestDrives::StoppedProcess stopped(drives.fuse->daemonPid(), 30000);
        ASSERT_TRUE(stopped.stopped());
        probe.start(20);
        perform(w, Transfer);
        ASSERT_TRUE(QTest::qWaitFor([&] { return logSince(mark).contains(line); }, 30000))
            << logSince(mark).toStdString();
        probe.stop();
        EXPECT_FALSE(stopped.rescued()) << "the check waited on the stopped drive till its rescue";
    }
    EXPECT_TRUE(turnedWhileWaiting) << "the event loop did not turn while the check waited on the drive";
    ASSERT_TRUE(settled(w));
    const QString log = logSince(mark);
    EXPECT_EQ(linesSaying(log, line), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("its copied marks are left as they are"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("CQ add joblist"))) << log.toStdString();
    EXPECT_EQ(songsIn(folderA), 0);
    EXPECT_EQ(w.CountLabel()->text().toStdString(), ("0 of 12" + toFolder).toStdString());
}

}  // namespace
