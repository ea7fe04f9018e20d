// A drive mounted below the target folder that cannot keep the copies, in a run of the copy
// queue as the window starts it: the line naming the drive reaches the log pane once, in
// red, and the run is known to have failed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>

#include "LoopVolume.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "transfer/TransferFakes.h"
#include "ui/widgets/MessageGridView.h"

namespace {

using namespace transferfakes;

// Runs `undo` when it goes.
struct Undo {
    std::function<void()> undo;
    ~Undo() {
        if (undo) undo();
    }
};

bool waitWithEvents(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(CopyFaultsInThePane, ADriveBelowTheTargetThatCannotKeepTheCopiesIsNamedInRed) {
    AppConstants& c = TestEnv::constants();
    // Settings and a pane of its own: the road tests meet the program as a first start does.
    const std::shared_ptr<Prefs> savedPrefs = App::Prefs();
    MessageGrid* const savedGrid = c.logGrid.load();
    MessageGridView pane;
    Undo restore{[&] {
        // Every queued line drawn before the pane goes.
        waitWithEvents([&] { return Logger::displayQueueCount() == 0 && !pane.fading(); }, 60000);
        c.logGrid = savedGrid;
        TransferDisplay::install(nullptr);
        App::setPrefs(savedPrefs);
    }};
    const std::shared_ptr<Prefs> prefs = freshPrefs(QStringLiteral("pane-settings"));
    ASSERT_TRUE(prefs);
    App::setPrefs(prefs);
    c.logGrid = &pane;

    Rig rig;
    const auto display = rig.copyToBase(*prefs);

    ShortDrive drive(TestEnv::freshFolder(QStringLiteral("pane-drive")).posixPath(), 256 << 10);
    if (!drive.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(drive.skipReason);
    const QString music = rig.base.posixPath() + QStringLiteral("/Music");
    ASSERT_TRUE(QDir().mkpath(music));
    const QByteArray musicNative = QFile::encodeName(music);
    ASSERT_EQ(::mount(QFile::encodeName(drive.point).constData(), musicNative.constData(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    Undo unbind{[&] { ::umount2(musicNative.constData(), MNT_DETACH); }};

    std::vector<std::shared_ptr<MediaItem>> items;
    for (int i = 0; i < 40; ++i) items.push_back(rig.item(QStringLiteral("Song %1").arg(i), 1, 200000));
    rig.queue->AddJobList(rig.categoryJob(items), QStringLiteral("Button"));
    // The start timer ticks by itself while the events run here, as the window's does, and
    // may switch itself off between two looks at its mode: its tick is what is waited for.
    ASSERT_TRUE(waitWithEvents([&] { return display->startTicks.load() > 0; }, 30000))
        << "the transfer's start timer never ticked";
    ASSERT_TRUE(waitWithEvents([&] { return !rig.queue->workerRunning(); }, 120000));

    const QString said = QStringLiteral("The drive %1 at %2 could not keep the copies: ").arg(drive.loop, music);
    const auto told = [&] {
        QList<MessageGridModel::Row> rows;
        for (int i = 0; i < pane.gridModel()->rowCount(); ++i)
            if (pane.gridModel()->row(i).text.contains(QStringLiteral("could not keep the copies")))
                rows << pane.gridModel()->row(i);
        return rows;
    };
    waitWithEvents([&] { return !told().isEmpty() && Logger::displayQueueCount() == 0 && !pane.fading(); }, 60000);
    const QList<MessageGridModel::Row> rows = told();
    ASSERT_EQ(rows.size(), 1);
    // The write-back's own error, or the read-only mount ext4 falls back to.
    const QStringList reasons{QStringLiteral("Input/output error"), QStringLiteral("No space left on device"),
                              QStringLiteral("Read-only file system")};
    EXPECT_TRUE(rows.first().text.startsWith(said) && reasons.contains(rows.first().text.mid(said.size())))
        << rows.first().text.toStdString();
    EXPECT_EQ(rows.first().colour, QColor(0xFF0000));
    EXPECT_TRUE(rig.queue->flushFailed());
}

}  // namespace
