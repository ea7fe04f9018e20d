// A folder target shown by a FUSE view (bindfs, an encrypted folder) over an sshfs share: the
// share ended, and the view's daemon stopped since. The check reads the mount table first and
// finds the share gone there, without a word to the view: the red line of a folder that is
// not there comes at once, at a start, when the folder is chosen again and at Transfer, never
// the one of a drive that does not answer after the check's wait.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>
#include <QTest>
#include <memory>

#include "TargetChangeSupport.h"
#include "settings/Prefs.h"
#include "support/TestDrives.h"

namespace {

using namespace targetchange;

enum class Moment { AtAStart, ChosenAgain, AtTransfer };

struct ViewCase {
    const char* name;
    Moment moment;
    const char* line;  // the red line of a folder that is not there
};
void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

const char* const kNotKnown =
    "The target folder does not exist (11). Please use the popup menu at the bottom to choose another folder.";
const char* const kNotKnownAtTransfer =
    "The target folder does not exist (1). Please use the popup menu at the bottom to choose another folder.";

// Well below the check's own bound on a drive (5 s): an answer by then was not waited for.
constexpr int kAtOnceMs = 3000;

class ViewOverEndedShare : public TargetWithITunes, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewOverEndedShare, TheFolderIsNotThereAtOnce) {
    const ViewCase& c = GetParam();
    const QString root = QFileInfo(folderA).path();
    const QString nas = root + QStringLiteral("/nas");
    const QString view = root + QStringLiteral("/view");
    TestDrives::SshfsShare share(root + QStringLiteral("/share"), nas);
    if (!share.ok()) GTEST_SKIP() << share.skipReason.toStdString();
    TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), nas, view, QStringList{});
    if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
    const QString target = view + QStringLiteral("/Music");
    ASSERT_TRUE(QDir().mkpath(target));

    auto w = std::make_unique<MainWindow>();
    ASSERT_TRUE(opened(*w));
    chosen = target;
    w->TransferTarget()->setListIndex(2);  // "Choose Folder...", answered with `chosen`
    ASSERT_TRUE(settled(*w));
    ASSERT_EQ(w->TransferTarget()->Text(), UIText::TargetFolder());
    // The choice knows both drives: the view and the share below it.
    for (const QString& point : {view, nas}) {
        EXPECT_TRUE(prefs->targetFolderMount().contains(QString::fromLatin1(QUrl::toPercentEncoding(point))))
            << prefs->targetFolderMount().toStdString();
    }
    if (c.moment == Moment::ChosenAgain) {
        perform(*w, ToITunes);
        ASSERT_TRUE(settled(*w));
    }
    if (c.moment == Moment::AtAStart) w.reset();

    ASSERT_TRUE(share.unmountLeavingItsPoint());
    TestDrives::StoppedProcess stopped(fuse.daemonPid(), 30000);
    ASSERT_TRUE(stopped.stopped());
    const qint64 mark = logSize();
    if (c.moment == Moment::AtAStart) w = std::make_unique<MainWindow>();
    QElapsedTimer clock;
    clock.start();
    switch (c.moment) {
        case Moment::AtAStart: w->show(); break;
        case Moment::ChosenAgain: perform(*w, ToFolder); break;
        case Moment::AtTransfer: perform(*w, Transfer); break;
    }
    const QString line = QString::fromLatin1(c.line);
    EXPECT_TRUE(QTest::qWaitFor([&] { return linesSaying(logSince(mark), line) == 1; }, kAtOnceMs))
        << "nothing said after " << clock.elapsed() << " ms:\n"
        << logSince(mark).toStdString();
    ASSERT_TRUE(settled(*w));
    const QString log = logSince(mark);
    EXPECT_FALSE(log.contains(QStringLiteral("The target folder does not answer"))) << log.toStdString();
    EXPECT_EQ(linesSaying(log, line), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("CQ add joblist"))) << log.toStdString();
    EXPECT_FALSE(stopped.rescued()) << "the check waited on the stopped view till its rescue";
    stopped.goOn();
    EXPECT_EQ(songsIn(nas), 0);
    EXPECT_EQ(prefs->syncTarget(), SyncTarget::Folder);
    w.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Stopped, ViewOverEndedShare,
    ::testing::Values(ViewCase{"AtAStart", Moment::AtAStart, kNotKnown},
                      ViewCase{"ChosenAgain", Moment::ChosenAgain, kNotKnown},
                      ViewCase{"AtTransfer", Moment::AtTransfer, kNotKnownAtTransfer}),
    [](const ::testing::TestParamInfo<ViewCase>& c) { return std::string(c.param.name); });

}  // namespace
