// A folder target on a share whose drive is not mounted: the share ended (sshfs without
// reconnect ends when its link drops and leaves its mount point as an empty folder), at a
// start or within a session, or the share below an encrypted folder ended while the encrypted
// folder stays mounted; the folder chosen may be a link leading to the share, and the share
// may be mounted at a name with blanks. The folder is not there then: the red line of a stick
// that is out, nothing written under the bare mount point, every mark kept. Mounted again
// (another sshfs, another device number), the folder is looked at as it is: nothing copied
// twice, and what is missing is copied once. The same for a stick mounted inside the target
// folder that the copies went into, unmounted while the folder stays.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUrl>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <memory>

#include "TargetChangeSupport.h"
#include "settings/Prefs.h"
#include "support/TestDrives.h"

namespace {

using namespace targetchange;

// Red lines of the copy marks' look that refuse a Transfer ("is not there", "does not answer").
int marksKeptLines(const QString& log) {
    static const QRegularExpression kept(QStringLiteral("^\\S+ \\S+ The folder .*: its copied marks are left as they are\\.$"),
                                         QRegularExpression::MultilineOption);
    return int(log.count(kept));
}

const QString kNotKnown = QStringLiteral(
    "The target folder does not exist (11). Please use the popup menu at the bottom to choose another folder.");
const QString kNotKnownAtTransfer = QStringLiteral(
    "The target folder does not exist (1). Please use the popup menu at the bottom to choose another folder.");

// The folder: the share's top folder (also as a link leading there, or mounted at a name with
// blanks and letters beyond ASCII), a folder on it, or the encrypted folder over it.
enum class Where { ShareTop, ShareSubfolder, EncryptedOverShare, LinkToShareTop, ShareTopOfAnOddName };
enum class When { AtAStart, MidSession };

struct ShareCase {
    const char* name;
    Where where;
    When when;
    bool emptiedWhenBack;  // the folder emptied once the share is back: its 12 songs copied once
};
void PrintTo(const ShareCase& c, std::ostream* out) { *out << c.name; }

// The share (or the encrypted folder over it) and the target folder on it.
struct Place {
    std::unique_ptr<TestDrives::SshfsShare> share;
    std::unique_ptr<TestDrives::EncryptedShare> encrypted;
    QString mountPoint;  // of the share that ends
    QString target;
    TestDrives::SshfsShare& theShare() { return share ? *share : encrypted->share(); }
    QString skipReason() const { return share ? share->skipReason : encrypted->skipReason; }
};

bool makePlace(Where where, const QString& root, Place& place) {
    if (where == Where::EncryptedOverShare) {
        place.encrypted = std::make_unique<TestDrives::EncryptedShare>(root + QStringLiteral("/enc"),
                                                                       root + QStringLiteral("/plain"));
        place.mountPoint = root + QStringLiteral("/enc/sshfs");
        place.target = root + QStringLiteral("/plain");
        return place.encrypted->ok();
    }
    place.mountPoint = root + (where == Where::ShareTopOfAnOddName ? QStringLiteral("/My Music – Zoë")
                                                                   : QStringLiteral("/nas"));
    place.share = std::make_unique<TestDrives::SshfsShare>(root + QStringLiteral("/share"), place.mountPoint);
    if (!place.share->ok()) return false;
    if (where == Where::LinkToShareTop) {
        place.target = root + QStringLiteral("/music");
        return QFile::link(place.mountPoint, place.target);
    }
    place.target = where == Where::ShareSubfolder ? place.mountPoint + QStringLiteral("/Music/Out") : place.mountPoint;
    return QDir().mkpath(place.target);
}

// Every file below `folder`, the hidden ones too (an encrypted folder's files are named so).
int filesBelow(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();
         it.next())
        ++n;
    return n;
}

class ShareEnded : public TargetWithITunes, public ::testing::WithParamInterface<ShareCase> {
protected:
    bool step(MainWindow& w, const std::function<void()>& act) {
        act();
        return settled(w);
    }
    void choose(MainWindow& w, const QString& folder) {
        chosen = folder;
        w.TransferTarget()->setListIndex(2);  // "Choose Folder...", answered with `chosen`
    }
    void transfer(MainWindow& w) { perform(w, Transfer); }
};

TEST_P(ShareEnded, NothingIsWrittenUnderTheBareMountPointAndTheShareBackIsTheFolderAgain) {
    const ShareCase& c = GetParam();
    const QString root = QFileInfo(folderA).path();
    Place place;
    if (!makePlace(c.where, root, place)) GTEST_SKIP() << place.skipReason().toStdString();
    const QString target = place.target;

    std::unique_ptr<MainWindow> w = std::make_unique<MainWindow>();
    ASSERT_TRUE(opened(*w));
    ASSERT_TRUE(step(*w, [&] { choose(*w, target); }));
    ASSERT_EQ(w->TransferTarget()->Text(), UIText::TargetFolder());
    // The choice knows the share its folder lies on.
    EXPECT_TRUE(prefs->targetFolderMount().contains(QString::fromLatin1(QUrl::toPercentEncoding(place.mountPoint))))
        << prefs->targetFolderMount().toStdString();
    if (c.when == When::MidSession) {
        ASSERT_TRUE(step(*w, [&] { transfer(*w); }));
        ASSERT_EQ(songsIn(target), kSongs);
        ASSERT_EQ(greyRows(*w), kSongs);
    }

    const quint64 before = TestDrives::deviceOf(place.mountPoint);
    const QString recorded = prefs->targetFolderMount();
    ASSERT_TRUE(place.theShare().unmountLeavingItsPoint());
    const int bareBefore = filesBelow(place.mountPoint);
    qint64 mark = logSize();
    if (c.when == When::AtAStart) {
        // A start with the folder stored: the window's check says it is not there.
        w.reset();
        w = std::make_unique<MainWindow>();
        ASSERT_TRUE(opened(*w));
        EXPECT_EQ(linesSaying(logSince(mark), kNotKnown), 1) << logSince(mark).toStdString();
        EXPECT_EQ(w->TransferTarget()->Text(), UIText::TargetFolder());
        EXPECT_EQ(w->CountLabel()->text().toStdString(), ("0 of 12" + toFolder).toStdString());
    } else {
        // Transfer with the marks of the copies there: refused, every mark kept.
        ASSERT_TRUE(step(*w, [&] { transfer(*w); }));
        const QString log = logSince(mark);
        EXPECT_EQ(marksKeptLines(log), 1) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
        EXPECT_EQ(greyRows(*w), kSongs);
        // Chosen again while the share is away: the red line of a stick that is out.
        ASSERT_TRUE(step(*w, [&] { perform(*w, ToITunes); }));
        mark = logSize();
        ASSERT_TRUE(step(*w, [&] { perform(*w, ToFolder); }));
        EXPECT_EQ(linesSaying(logSince(mark), kNotKnown), 1) << logSince(mark).toStdString();
        EXPECT_EQ(w->TransferTarget()->Text(), UIText::TargetFolder());
    }
    // Transfer into a folder not there, without marks: refused before anything is written.
    mark = logSize();
    ASSERT_TRUE(step(*w, [&] { transfer(*w); }));
    QString log = logSince(mark);
    EXPECT_EQ(linesSaying(log, kNotKnownAtTransfer), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Media Files failed: "))) << log.toStdString();
    // The share's record stands: the bare folder's drive is never taken for the folder's.
    EXPECT_EQ(prefs->targetFolderMount().toStdString(), recorded.toStdString());
    // Nothing on the drive that holds the bare mount point.
    EXPECT_EQ(filesBelow(place.mountPoint), bareBefore);
    EXPECT_EQ(songsIn(place.mountPoint), 0);
    if (c.where != Where::EncryptedOverShare) {
        EXPECT_EQ(songsIn(target), 0);
    }

    // The share back, under another device number.
    ASSERT_TRUE(TestDrives::mountedAgainAsAnotherDevice(
        root, place.mountPoint, before, [&] { return place.theShare().mountAgain(); },
        [&] { return place.theShare().unmountLeavingItsPoint(); }))
        << place.skipReason().toStdString();
    EXPECT_NE(TestDrives::deviceOf(place.mountPoint), before);
    ASSERT_TRUE(QFileInfo(target).isDir());
    const bool copiedBefore = c.when == When::MidSession;
    if (c.emptiedWhenBack) {
        for (const QString& name : QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            ASSERT_TRUE(QDir(target + '/' + name).removeRecursively());
        ASSERT_EQ(songsIn(target), 0);
    }
    const int expectCopied = !copiedBefore || c.emptiedWhenBack ? kSongs : 0;
    for (const int copied : {expectCopied, 0}) {
        SCOPED_TRACE(copied);
        mark = logSize();
        ASSERT_TRUE(step(*w, [&] { transfer(*w); }));
        log = logSince(mark);
        expectCopiedLine(log, copied);
        EXPECT_EQ(marksKeptLines(log), 0) << log.toStdString();
        EXPECT_EQ(linesSaying(log, kNotKnownAtTransfer), 0) << log.toStdString();
        EXPECT_EQ(songsIn(target), kSongs);
        EXPECT_EQ(stampedTwinsIn(target).join(", ").toStdString(), "");
        (void)QTest::qWaitFor([&] { return greyRows(*w) == kSongs; }, 10000);
        EXPECT_EQ(greyRows(*w), kSongs);
        EXPECT_EQ(w->CountLabel()->text().toStdString(), ("12 of 12" + toFolder).toStdString());
    }
    w.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Share, ShareEnded,
    ::testing::Values(ShareCase{"ItsTopFolderAtAStart", Where::ShareTop, When::AtAStart, false},
                      ShareCase{"ASubfolderAtAStart", Where::ShareSubfolder, When::AtAStart, false},
                      ShareCase{"ItsTopFolderMidSession", Where::ShareTop, When::MidSession, false},
                      ShareCase{"ASubfolderMidSession", Where::ShareSubfolder, When::MidSession, false},
                      ShareCase{"ASubfolderMidSessionEmptiedOnceBack", Where::ShareSubfolder, When::MidSession, true},
                      ShareCase{"BelowAnEncryptedFolderMidSession", Where::EncryptedOverShare, When::MidSession,
                                false},
                      ShareCase{"BelowAnEncryptedFolderAtAStart", Where::EncryptedOverShare, When::AtAStart, false},
                      ShareCase{"ALinkToItsTopFolderAtAStart", Where::LinkToShareTop, When::AtAStart, false},
                      ShareCase{"ALinkToItsTopFolderMidSession", Where::LinkToShareTop, When::MidSession, false},
                      ShareCase{"ItsTopFolderOfAnOddNameAtAStart", Where::ShareTopOfAnOddName, When::AtAStart, false}),
    [](const ::testing::TestParamInfo<ShareCase>& c) { return std::string(c.param.name); });

// A stick mounted at A/Music, inside the target folder A, where every song of the phone goes.
struct InnerStick {
    std::unique_ptr<TestDrives::Ext4Stick> ext4;
    std::unique_ptr<TestDrives::FatFuseStick> fat;
    QString said() const { return fat ? fat->said : QString(); }  // why it did not mount again
};
struct InnerCase {
    const char* name;
    // Plugs it in at `music`; why not (a skip), empty when it is mounted.
    std::function<QString(const QString& root, const QString& music, InnerStick&)> plugIn;
    // Unmounted, its mount point left behind; mounted back under another device number.
    std::function<bool(InnerStick&)> unmount;
    std::function<bool(const QString& root, const QString& music, quint64 before, InnerStick&)> back;
};
void PrintTo(const InnerCase& c, std::ostream* out) { *out << c.name; }

class FolderMountGone : public TargetWithITunes, public ::testing::WithParamInterface<InnerCase> {};

// Every song onto the stick inside A; the stick unmounted while A stays: Transfer is refused
// with the red line naming the stick's mount point, writes nothing under it and keeps every
// mark. The stick back under another device number: two Transfers copy nothing and make no twin.
TEST_P(FolderMountGone, NothingGoesUnderItsMountPointAndTheStickBackGetsNoSecondCopy) {
    const InnerCase& c = GetParam();
    const QString root = QFileInfo(folderA).path();
    const QString music = folderA + QStringLiteral("/Music");
    InnerStick stick;
    if (const QString why = c.plugIn(root, music, stick); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    MainWindow w;
    ASSERT_TRUE(opened(w));
    ASSERT_TRUE(actAndSettle(w, ChooseA));
    ASSERT_TRUE(actAndSettle(w, Transfer));
    ASSERT_EQ(songsIn(music), kSongs);
    ASSERT_EQ(greyRows(w), kSongs);
    const QString all = "12 of 12" + toFolder;

    const quint64 before = TestDrives::deviceOf(music);
    ASSERT_TRUE(c.unmount(stick));
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    ASSERT_EQ(QDir(music).entryList(everything).join(", ").toStdString(), "");
    qint64 mark = logSize();
    ASSERT_TRUE(actAndSettle(w, Transfer));
    QString log = logSince(mark);
    const QString refusal = QStringLiteral("The folder %1 is not there, only its mount point: its copied marks are left "
                                           "as they are.")
                                .arg(QFileInfo(music).canonicalFilePath());
    EXPECT_EQ(linesSaying(log, refusal), 1) << log.toStdString();
    EXPECT_EQ(marksKeptLines(log), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
    EXPECT_EQ(QDir(music).entryList(everything).join(", ").toStdString(), "");
    EXPECT_EQ(greyRows(w), kSongs);
    EXPECT_EQ(w.CountLabel()->text().toStdString(), all.toStdString());

    ASSERT_TRUE(c.back(root, music, before, stick)) << stick.said().toStdString();
    ASSERT_NE(TestDrives::deviceOf(music), before);
    for (const char* round : {"the stick back, Transfer", "Transfer again"}) {
        SCOPED_TRACE(round);
        mark = logSize();
        ASSERT_TRUE(actAndSettle(w, Transfer));
        log = logSince(mark);
        expectCopiedLine(log, 0);
        EXPECT_EQ(marksKeptLines(log), 0) << log.toStdString();
        EXPECT_EQ(linesSaying(log, kNotKnownAtTransfer), 0) << log.toStdString();
        EXPECT_EQ(songsIn(music), kSongs);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
        EXPECT_EQ(greyRows(w), kSongs);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), all.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    InsideTheFolder, FolderMountGone,
    ::testing::Values(
        InnerCase{"AFuseFatStick",
                  [](const QString& root, const QString& music, InnerStick& s) {
                      s.fat = std::make_unique<TestDrives::FatFuseStick>(root + QStringLiteral("/fat.img"), music);
                      return s.fat->skipReason;
                  },
                  [](InnerStick& s) { return s.fat->unmountLeavingItsPoint(); },
                  [](const QString& root, const QString& music, quint64 before, InnerStick& s) {
                      // A FUSE drive's number is handed out afresh at each mount, lowest free first.
                      return TestDrives::mountedAgainAsAnotherDevice(
                          root, music, before, [&] { return s.fat->mountAgain(); },
                          [&] { return s.fat->unmountLeavingItsPoint(); });
                  }},
        InnerCase{"AnExt4Stick",
                  [](const QString& root, const QString& music, InnerStick& s) {
                      s.ext4 = std::make_unique<TestDrives::Ext4Stick>(root + QStringLiteral("/stick.img"), music);
                      return s.ext4->skipReason;
                  },
                  [](InnerStick& s) { return s.ext4->unmountLeavingItsPoint(); },
                  // Plugged in again as another block device.
                  [](const QString&, const QString&, quint64, InnerStick& s) { return s.ext4->plugBack(); }}),
    [](const ::testing::TestParamInfo<InnerCase>& c) { return std::string(c.param.name); });

}  // namespace
