// The folder's copy marks as Transfer looks at them through the real window: a drive mounted
// inside the target folder is part of that folder, and a folder chosen while it was away is
// looked at once it is back, before anything is queued.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <memory>

#include "TargetChangeSupport.h"
#include "support/TestDrives.h"

namespace {

using namespace targetchange;

// A refusal of the folder by the look or by the folder's check: a red line of its own (the
// window-less log repeats an earlier step's line later, within another).
bool saysRefused(const QString& log) {
    static const QRegularExpression refusal(
        QStringLiteral("^\\S+ \\S+ (The target folder |The folder .*: its copied marks are left as they are\\.$)"),
        QRegularExpression::MultilineOption);
    return log.contains(refusal);
}

// The log's size once the lines still waiting for the log pane are written: an earlier step's
// line does not land in the next step's part.
qint64 logMark() {
    while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();
    return logSize();
}

// The drive a row mounts at A/Music, where every song of the phone goes.
struct DriveAtMusic {
    std::unique_ptr<TestDrives::Ext4Stick> stick;
    std::unique_ptr<TestDrives::FuseFolder> share;
};
struct Inside {
    const char* name;
    // Mounts it; why not (a skip), empty when it is there.
    std::function<QString(const QString& root, const QString& music, DriveAtMusic&)> mount;
};
void PrintTo(const Inside& i, std::ostream* out) { *out << i.name; }

class DriveInsideTheFolder : public TargetChange, public ::testing::WithParamInterface<Inside> {};

// Every song into A, whose Music folder is a drive of its own: each Transfer after that finds
// every file where it was placed, so it copies nothing, makes no twin and refuses nothing.
TEST_P(DriveInsideTheFolder, EachTransferAfterTheFirstCopiesNothing) {
    const QString music = folderA + QStringLiteral("/Music");
    DriveAtMusic drive;
    if (const QString why = GetParam().mount(QFileInfo(folderA).path(), music, drive); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(TestDrives::mountedAt(music));
    MainWindow w;
    ASSERT_TRUE(opened(w));
    struct Step {
        const char* name;
        Act act;
        QString countLine;
        int grey;    // rows shown as copied, and as many songs on the drive
        int copied;  // the step's "Media Files copied: " count
    };
    const Step steps[] = {
        {"A chosen", ChooseA, "0 of 12" + toFolder, 0, 0},
        {"every song into A", Transfer, "12 of 12" + toFolder, kSongs, kSongs},
        {"Transfer again", Transfer, "12 of 12" + toFolder, kSongs, 0},
        {"and once more", Transfer, "12 of 12" + toFolder, kSongs, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const qint64 mark = logMark();
        ASSERT_NO_FATAL_FAILURE(actAndLook(w, s.act, s.countLine, s.grey));
        const QString log = logSince(mark);
        EXPECT_FALSE(saysRefused(log)) << log.toStdString();
        expectCopiedLine(log, s.copied);
        EXPECT_EQ(songsIn(music), s.grey);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mounted, DriveInsideTheFolder,
    ::testing::Values(Inside{"AStickAtAMusic",
                             [](const QString& root, const QString& music, DriveAtMusic& d) {
                                 d.stick = std::make_unique<TestDrives::Ext4Stick>(root + QStringLiteral("/stick.img"),
                                                                                   music);
                                 return d.stick->skipReason;
                             }},
                      Inside{"AShareAtAMusic",
                             [](const QString& root, const QString& music, DriveAtMusic& d) {
                                 d.share = std::make_unique<TestDrives::FuseFolder>(
                                     QStringLiteral(FL_BINARY_DIR "/fuse_folder"), root + QStringLiteral("/below Music"),
                                     music, QStringList{});
                                 return d.share->skipReason;
                             }}),
    [](const ::testing::TestParamInfo<Inside>& i) { return std::string(i.param.name); });

class FolderAway : public TargetChange {};

// Every song into A (an ext4 stick), then the iTunes library chosen; the stick pulled, the
// folder chosen from the list while it is out, one song deleted from the stick on another
// computer, the stick back: Transfer copies that one song again, under its own name, and
// Transfer after it nothing.
TEST_F(FolderAway, AFolderChosenWhileAwayGetsBackTheSongDeletedMeanwhile) {
    const QString root = QFileInfo(folderA).path();
    TestDrives::Ext4Stick stick(root + QStringLiteral("/stick.img"), folderA);
    if (!stick.ok()) GTEST_SKIP() << stick.skipReason.toStdString();
    MainWindow w;
    ASSERT_TRUE(opened(w));
    ASSERT_TRUE(actAndSettle(w, ChooseA));
    ASSERT_TRUE(actAndSettle(w, Transfer));
    ASSERT_EQ(songsIn(folderA), kSongs);
    ASSERT_TRUE(actAndSettle(w, ToITunes));
    ASSERT_TRUE(stick.pullWithItsMountPoint());
    ASSERT_NO_FATAL_FAILURE(actAndLook(w, ToFolder, "0 of 12" + toFolder, 0));
    ASSERT_TRUE(stick.changedElsewhere(root + QStringLiteral("/other computer"),
                                       [](const QString& point) { return deleteSongs(point, 1); }));
    ASSERT_TRUE(stick.plugInAgain());
    ASSERT_EQ(songsIn(folderA), kSongs - 1);

    struct Step {
        const char* name;
        int copied;
    };
    const Step steps[] = {{"A back, Transfer", 1}, {"Transfer again", 0}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const qint64 mark = logMark();
        ASSERT_NO_FATAL_FAILURE(actAndLook(w, Transfer, "12 of 12" + toFolder, kSongs));
        const QString log = logSince(mark);
        EXPECT_FALSE(saysRefused(log)) << log.toStdString();
        expectCopiedLine(log, s.copied);
        EXPECT_EQ(songsIn(folderA), kSongs);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
    }
}

}  // namespace
