// The copy queue with its real worker thread and its monitor, the monitor's ticks given by
// hand (fireNow) through a recording display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>

#include "core/Logger.h"
#include "core/TextConstants.h"
#include "platform/processes/ProcessTable.h"
#include "settings/Prefs.h"
#include "support/TestDrives.h"
#include "TransferFakes.h"

using namespace transferfakes;

namespace {

Prefs& prefs() {
    static std::shared_ptr<Prefs> p = [] {
        AppConstants& c = TestEnv::constants();
        Logger::setOnlineCheck([] { return false; });
        Logger::setReportSender([](const QString&) {});
        auto made = std::make_shared<Prefs>();
        made->PrefsRead(c.prefsFile, c.prefsVersion);
        return made;
    }();
    App::setPrefs(p);
    return *p;
}

template <class F>
bool waitUntil(F done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        Threads::sleepMs(1);
    }
    return true;
}

class QueueRig : public Rig {
public:
    explicit QueueRig(const QString& mode = UIText::TargetFolder()) {
        prefs().setSyncMode(mode);
        prefs().setTargetFolderPath(base.absolutePath());
        prefs().setAppToForegroundAfterCopyF(false);
        display = std::make_shared<RecordingDisplay>();
        TransferDisplay::install(display);
    }
    ~QueueRig() {
        device->syncCancelPleaseF = true;
        waitUntil([&] { return !queue->workerRunning(); });
        TransferDisplay::install(nullptr);
    }
    // Lets the worker past the start timer.
    void letStart() {
        ASSERT_TRUE(waitUntil([&] { return display->start->mode() != AppTimer::ModeOff; }));
        display->start->fireNow();
    }
    void waitWorkerEnd() { ASSERT_TRUE(waitUntil([&] { return !queue->workerRunning(); })); }
    void tick() { queue->monitorTimer()->fireNow(); }
    std::shared_ptr<RecordingDisplay> display;
};

TEST(CopyQueue, TwoJobListsAreCopiedInOrderAndSummedUp) {
    QueueRig rig;
    const int before = Globals::TotalItemsCopied.load();
    std::vector<std::shared_ptr<MediaItem>> twelve;
    for (int n = 0; n < 12; ++n) twelve.push_back(rig.item(QStringLiteral("c%1").arg(n)));
    auto missing = rig.item("gone");
    rig.device->files.remove(missing->sourcePath);
    twelve.push_back(missing);
    std::vector<std::shared_ptr<MediaItem>> five;
    for (int n = 0; n < 5; ++n) five.push_back(rig.item(QStringLiteral("p%1").arg(n)));
    auto category = rig.categoryJob(twelve);
    auto playlist = rig.playlistJob("Road Trip", five);

    LogTail log;
    rig.queue->AddJobList(category, "Button");
    rig.queue->AddJobList(playlist, "Wizard");
    EXPECT_TRUE(rig.device->TransferringF.load());
    EXPECT_EQ(rig.session().totalCount(), 18);
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.session().doneCount(), 18);
    QStringList order;
    for (const auto& i : twelve) order << i->sourcePath;
    for (const auto& i : five) order << i->sourcePath;
    EXPECT_EQ(rig.device->sourcesCopied, order);
    EXPECT_EQ(rig.queue->lastBytesPlaced(), 17 * 1000);  // the failed copy placed nothing
    // Only the wait for the panel's slide-in: no pause after the failed copy or between lists.
    EXPECT_LE(TransferPause::tally().milliseconds, 250);

    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->transferProgress(), 65000);
    rig.tick();  // the worker has ended: the end sequence
    EXPECT_EQ(rig.display->transferProgress(), 0);
    EXPECT_FALSE(rig.device->TransferringF.load());
    EXPECT_EQ(rig.queue->monitorTimer()->mode(), AppTimer::ModeOff);
    EXPECT_EQ(rig.display->done->mode(), AppTimer::ModeMultiple);
    EXPECT_EQ(rig.session().totalCount(), 0);
    EXPECT_TRUE(log.has("CQ add joblist from Wizard:Road Trip(Media items: 0)(Playlist entries: 5)"));
    EXPECT_TRUE(log.hasLineStarting("Media Files copied: 17"));
    EXPECT_TRUE(log.hasLineStarting("Media Files failed: 1"));
    EXPECT_FALSE(log.hasLineStarting("Playlists created"));
    EXPECT_EQ(Globals::TotalItemsCopied.load() - before, 17);
    EXPECT_EQ(rig.display->offMainThread.load(), 0);
    EXPECT_EQ(rig.display->marked.count("failed:gone"), 1);
}

TEST(CopyQueue, TotalsAddUpOverTwoRuns) {
    QueueRig rig;
    const int copied = Globals::TotalItemsCopied.load();
    const int failed = Globals::TotalItemsFailed.load();
    auto a = rig.item("a");
    auto b = rig.item("b");
    auto gone = rig.item("gone");
    rig.device->files.remove(gone->sourcePath);
    rig.queue->AddJobList(rig.categoryJob({a, gone}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    EXPECT_EQ(Globals::TotalItemsCopied.load() - copied, 2);
    EXPECT_EQ(Globals::TotalItemsFailed.load() - failed, 1);
    EXPECT_EQ(rig.queue->lastSummary().itemsCopied, 1);  // the second run alone
}

TEST(CopyQueue, FinishedReportText) {
    TransferSession::Counts c;
    c.itemsCopied = 12;
    c.itemsFailed = 1;
    EXPECT_EQ(CopyQueue::finishedReport(c),
              "CQ Finished(): MiTransfer(c:12 f:1) PleTransfer(c:0 f:0) PlTransfer(c:0 f:0)");
}

TEST(CopyQueue, MissingTargetFolderRefusesTheJobList) {
    QueueRig rig;
    prefs().setTargetFolderPath(rig.base.child("removed").absolutePath());
    auto a = rig.item("a");
    LogTail log;
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    EXPECT_TRUE(log.has("The target folder does not exist (2): \"" + rig.base.child("removed").absolutePath()));
    EXPECT_TRUE(log.has("Please use the popup menu at the bottom to choose another folder."));
    EXPECT_FALSE(rig.device->TransferringF.load());
    EXPECT_FALSE(rig.queue->workerRunning());
    EXPECT_EQ(rig.session().jobCount(), 0u);
    EXPECT_EQ(rig.session().totalCount(), 0);

    prefs().setTargetFolderPath("");
    LogTail log1;
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    EXPECT_TRUE(log1.has("The target folder does not exist (1). Please use the popup menu at the bottom to choose "
                         "another folder."));
    EXPECT_FALSE(rig.device->TransferringF.load());

    QueueRig itunes(UIText::TargetITunesLibrary());
    LogTail log2;
    itunes.queue->AddJobList(itunes.categoryJob({itunes.item("b")}), "Button");
    EXPECT_TRUE(log2.has("Could not find the iTunes Media folder (14)."));
    EXPECT_FALSE(itunes.device->TransferringF.load());
}

TEST(CopyQueue, AnAddWhileCopyingJoinsTheRunningWorker) {
    QueueRig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    std::atomic<bool> release{false};
    rig.device->duringRead = [&](int element, int) {
        if (element == 1) waitUntil([&] { return release.load(); });
    };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.letStart();
    ASSERT_TRUE(waitUntil([&] { return rig.device->copies.load() == 1; }));
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");  // while the first copies
    EXPECT_EQ(rig.session().totalCount(), 2);
    release = true;
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({a->sourcePath, b->sourcePath}));
    rig.tick();
    EXPECT_FALSE(rig.device->TransferringF.load());
}

// While a run goes on, a refused job list is refused alone: the run and its flag stay.
TEST(CopyQueue, ARefusalWhileBusyKeepsTheRun) {
    QueueRig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    std::atomic<bool> release{false};
    rig.device->duringRead = [&](int element, int) {
        if (element == 1) waitUntil([&] { return release.load(); });
    };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    rig.letStart();
    ASSERT_TRUE(waitUntil([&] { return rig.device->copies.load() == 1; }));
    const auto sessionBefore = rig.queue->Session.get();
    prefs().setTargetFolderPath(rig.base.child("gone").absolutePath());
    LogTail log;
    rig.queue->AddJobList(rig.categoryJob({rig.item("c")}), "Button");
    EXPECT_TRUE(log.has("The target folder does not exist (2)"));
    EXPECT_EQ(rig.queue->Session.get(), sessionBefore);
    EXPECT_EQ(rig.session().totalCount(), 2);
    EXPECT_TRUE(rig.device->TransferringF.load());
    release = true;
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({a->sourcePath, b->sourcePath}));
    rig.tick();
    EXPECT_FALSE(rig.device->TransferringF.load());
}

TEST(CopyQueue, CancelInTheFirstOfThreeDropsTheOthers) {
    QueueRig rig;
    auto a = rig.item("a", 1, 400000);
    auto b = rig.item("b");
    auto c = rig.item("c");
    rig.device->duringRead = [&](int, int read) {
        if (read == 2) rig.device->syncCancelPleaseF = true;
    };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    rig.queue->AddJobList(rig.categoryJob({c}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->copies.load(), 1);
    EXPECT_EQ(rig.session().jobCount(), 0u);  // the waiting job lists are dropped
    LogTail log;
    rig.tick();
    EXPECT_FALSE(log.hasLineStarting("Media Files"));
    EXPECT_FALSE(rig.device->syncCancelPleaseF.load());
    EXPECT_FALSE(rig.device->TransferringF.load());
}

// Whatever ends a run while job lists still wait (a Cancel, iTunes quitting), the summary
// counts what the whole run did.
TEST(CopyQueue, ARunEndedWhileJobListsWaitIsSummedUpWhole) {
    struct Row {
        const char* label;
        bool iTunes;
    };
    for (const Row& row : {Row{"cancel", false}, Row{"iTunes quits", true}}) {
        SCOPED_TRACE(row.label);
        QueueRig rig(row.iTunes ? UIText::TargetITunesLibrary() : UIText::TargetFolder());
        rig.bridge->mediaFolder = rig.base.absolutePath();
        auto a = rig.item("a");
        auto b = rig.item("b");
        auto c = rig.item("c", 1, 400000);
        auto d = rig.item("d");
        if (row.iTunes) rig.bridge->stopAfterRunningChecks = 4;  // two per item: gone at c
        else rig.device->duringRead = [&](int element, int read) {
            if (element == 3 && read == 2) rig.device->syncCancelPleaseF = true;
        };
        rig.queue->AddJobList(rig.categoryJob({a, b}), "Button");
        rig.queue->AddJobList(rig.categoryJob({c}), "Button");
        rig.queue->AddJobList(rig.categoryJob({d}), "Button");
        rig.letStart();
        rig.waitWorkerEnd();
        LogTail log;
        rig.tick();
        EXPECT_TRUE(log.hasLineStarting("Media Files copied: 2")) << log.lines().join(" | ").toStdString();
        EXPECT_EQ(rig.queue->lastSummary().itemsCopied, 2);
        EXPECT_EQ(rig.session().jobCount(), 0u);  // the job list still waiting is dropped
        EXPECT_FALSE(rig.device->TransferringF.load());
    }
}

// A folder run copies folder by folder, yet the list's order decides who gets a taken name,
// and a cancel leaves the rest of the list in its own order.
TEST(CopyQueue, AFolderRunGoesFolderByFolderInTheListsOrder) {
    struct Row {
        const char* label;
        bool playlist;
        bool cancel;
    };
    for (const Row& row : {Row{"category", false, false}, Row{"playlist", true, false},
                           Row{"category, cancelled", false, true}, Row{"playlist, cancelled", true, true}}) {
        SCOPED_TRACE(row.label);
        QueueRig rig;
        auto b1 = rig.item("Song", 1, 1000, "Beta");
        auto a1 = rig.item("One", 1, 1000, "Alpha");
        auto c1 = rig.item("Three", 1, 1000, "Gamma");
        auto b2 = rig.item("Song", 1, 1000, "Beta");
        auto a2 = rig.item("Two", 1, 1000, "alpha");  // the same folder on a case-blind drive
        const std::vector<std::shared_ptr<MediaItem>> list{b1, a1, c1, b2, a2};
        if (row.cancel) rig.device->duringRead = [&](int element, int) {
            if (element == 2) rig.device->syncCancelPleaseF = true;
        };
        auto job = row.playlist ? rig.playlistJob("Mix", list) : rig.categoryJob(list);
        rig.queue->AddJobList(job, "Button");
        rig.letStart();
        rig.waitWorkerEnd();

        QStringList left;
        if (row.playlist)
            for (const auto& e : job->entries) left << e->item->sourcePath;
        else
            for (const auto& i : job->items) left << i->sourcePath;
        if (row.cancel) {
            EXPECT_EQ(rig.device->sourcesCopied, QStringList({a1->sourcePath, a2->sourcePath}));
            EXPECT_EQ(left, QStringList({b1->sourcePath, c1->sourcePath, b2->sourcePath}));
            continue;
        }
        EXPECT_EQ(rig.device->sourcesCopied,
                  QStringList({a1->sourcePath, a2->sourcePath, b1->sourcePath, b2->sourcePath, c1->sourcePath}));
        EXPECT_TRUE(left.isEmpty());
        const QStringList files = rig.filesPresent();
        ASSERT_EQ(files.size(), 5) << files.join(" | ").toStdString();
        QFile first(rig.base.posixPath() + QStringLiteral("/Music/Beta/Album/Song.mp3"));
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        EXPECT_EQ(first.readAll(), rig.device->files.value(b1->sourcePath));  // the earlier one
    }
}

// The folders of a run follow each other as their texts do without regard to case: a sign
// between the capitals and the small letters before the letters, a letter beyond ASCII
// after them, whatever case each is written in.
TEST(CopyQueue, AFolderRunTakesItsFoldersInTheOrderOfTheirTexts) {
    QueueRig rig;
    auto zed = rig.item("a", 1, 1000, "Zed");
    auto emile = rig.item("b", 1, 1000, QString::fromUtf8("\xc3\x89mile"));
    auto under = rig.item("c", 1, 1000, "_Under");
    auto alpha = rig.item("d", 1, 1000, "alpha");
    auto bravo = rig.item("e", 1, 1000, "BRAVO");
    auto eve = rig.item("f", 1, 1000, QString::fromUtf8("\xc3\xa9ve"));
    rig.queue->AddJobList(rig.categoryJob({zed, emile, under, alpha, bravo, eve}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({under->sourcePath, alpha->sourcePath, bravo->sourcePath,
                                                      zed->sourcePath, emile->sourcePath, eve->sourcePath}));
}

// The device's cancel, with the event loop running, returns once the run has ended: the
// worker joined, both flags clear, the job lists after the first not copied.
TEST(CopyQueue, DeviceCancelWaitsForTheRunToEnd) {
    QueueRig rig;
    auto a = rig.item("a", 1, 2000000);
    auto b = rig.item("b");
    rig.device->duringRead = [](int, int) { Threads::sleepMs(5); };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    rig.letStart();
    ASSERT_TRUE(waitUntil([&] { return rig.device->copies.load() == 1; }));
    LogTail log;
    rig.device->Cancel();
    EXPECT_TRUE(log.has("Cancelling transfer..."));
    EXPECT_FALSE(rig.queue->workerRunning());
    EXPECT_FALSE(rig.device->TransferringF.load());
    EXPECT_FALSE(rig.device->syncCancelPleaseF.load());
    EXPECT_EQ(rig.device->WorkersAlive.load(), 0);
    EXPECT_EQ(rig.device->copies.load(), 1);
    EXPECT_TRUE(rig.filesPresent().isEmpty());
    EXPECT_EQ(rig.queue->monitorTimer()->mode(), AppTimer::ModeOff);
}

// A target the list does not offer is refused when the job list comes, in red, as a
// missing folder is: nothing is copied and no run starts.
TEST(CopyQueue, ThirdModeCopiesNothingAndEndsWithoutSummary) {
    for (const QString& mode : {QStringLiteral("iTunes Library, Meta Data Only"), QStringLiteral("Ordner")}) {
        SCOPED_TRACE(mode.toStdString());
        QueueRig rig(mode);
        auto a = rig.item("a");
        LogTail log;
        rig.queue->AddJobList(rig.categoryJob({a}), "Button");
        EXPECT_TRUE(log.has("The transfer target \"" + mode +
                            "\" is not known. Please use the popup menu at the bottom to choose another target."))
            << log.lines().join('\n').toStdString();
        EXPECT_FALSE(rig.queue->workerRunning());
        EXPECT_EQ(rig.session().jobCount(), 0u);
        EXPECT_EQ(rig.device->copies.load(), 0);
        EXPECT_FALSE(log.hasLineStarting("Media Files")) << log.lines().join(" | ").toStdString();
        EXPECT_EQ(rig.queue->lastSummary().itemsCopied, 0);
        EXPECT_FALSE(rig.device->TransferringF.load());
    }
}

TEST(CopyQueue, TargetSwitchedWhileRunningDispatchesByTheNewMode) {
    QueueRig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    std::atomic<bool> release{false};
    rig.device->duringRead = [&](int element, int) {
        if (element == 1) waitUntil([&] { return release.load(); });
    };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    rig.letStart();
    ASSERT_TRUE(waitUntil([&] { return rig.device->copies.load() == 1; }));
    prefs().setSyncMode("iTunes Library, Meta Data Only");
    LogTail log;
    release = true;
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->copies.load(), 1);  // the second job list is not copied to the new target
    EXPECT_TRUE(log.has("Not copied, the transfer target is not known: All"))
        << log.lines().join('\n').toStdString();
    rig.tick();
}

// Job lists added in the finishing window or during a cancel start the next run.
TEST(CopyQueue, AddsInTheFinishingWindowOrDuringACancelAreKept) {
    QueueRig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    auto c = rig.item("c");
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    ASSERT_NE(rig.queue->monitorTimer()->mode(), AppTimer::ModeOff);  // finishing
    rig.queue->AddJobList(rig.categoryJob({b}), "Button");
    EXPECT_FALSE(rig.queue->workerRunning());
    rig.tick();  // the final tick starts the next run
    EXPECT_TRUE(rig.device->TransferringF.load());
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({a->sourcePath, b->sourcePath}));
    rig.tick();
    EXPECT_FALSE(rig.device->TransferringF.load());

    // During a cancel.
    std::atomic<bool> release{false};
    auto d = rig.item("d");
    rig.device->duringRead = [&](int element, int) {
        if (element == 3) waitUntil([&] { return release.load(); });
    };
    rig.queue->AddJobList(rig.categoryJob({d}), "Button");
    rig.letStart();
    ASSERT_TRUE(waitUntil([&] { return rig.device->copies.load() == 3; }));
    rig.device->syncCancelPleaseF = true;
    rig.queue->AddJobList(rig.categoryJob({c}), "Button");
    release = true;
    rig.waitWorkerEnd();
    rig.tick();
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied.last(), c->sourcePath);
    EXPECT_EQ(c->transferStatus.get(), "copied");
    rig.tick();
    EXPECT_FALSE(rig.device->TransferringF.load());
}

// An error in the worker outside the copy steps ends the run; the job lists after it wait
// for the next AddJobList.
TEST(CopyQueue, AWorkerExceptionEndsTheRunAndTheRestWaits) {
    QueueRig rig;
    auto a = rig.item("a");
    auto c = rig.item("c");
    auto d = rig.item("d");
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.session().appendJob(nullptr);  // the worker fails on it
    rig.session().appendJob(rig.categoryJob({c}));
    LogTail log;
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_TRUE(log.has("copyQueueThread_Run"));
    rig.tick();
    EXPECT_FALSE(rig.device->TransferringF.load());
    EXPECT_EQ(rig.session().jobCount(), 1u);
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({a->sourcePath}));
    rig.queue->AddJobList(rig.categoryJob({d}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    EXPECT_EQ(rig.device->sourcesCopied, QStringList({a->sourcePath, c->sourcePath, d->sourcePath}));
    rig.tick();
}

// The end of a run to iTunes writes one line per kind that has members, in a fixed order,
// each with its own words.
TEST(CopyQueue, TheSummaryNamesEveryKindThatHasMembers) {
    struct Row {
        const char* label;
        bool createPlaylists;
        bool acceptEntries;
        QStringList lines;
    };
    const Row rows[] = {
        {"all added", true, true, {"Media Files copied: 2", "Playlists created: 1", "Playlist Entries created: 3"}},
        {"playlist refused", false, true, {"Playlists failed: 1"}},
        {"entries refused", true, false, {"Media Files copied: 2", "Playlists created: 1", "Playlist Entries failed: 3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        QueueRig rig(UIText::TargetITunesLibrary());
        rig.bridge->mediaFolder = rig.base.absolutePath();
        rig.bridge->createPlaylists = row.createPlaylists;
        rig.bridge->acceptEntries = row.acceptEntries;
        auto a = rig.item("a");
        auto b = rig.item("b");
        rig.queue->AddJobList(rig.playlistJob("Road Trip", {a, b, a}), "Button");
        rig.letStart();
        rig.waitWorkerEnd();
        LogTail log;
        rig.tick();
        QStringList summary;
        for (const QString& l : log.lines())
            if (l.startsWith("Media Files ") || l.startsWith("Playlists ") || l.startsWith("Playlist Entries "))
                summary << l;
        EXPECT_EQ(summary.join(" | ").toStdString(), row.lines.join(" | ").toStdString());
    }
}

// The program comes to the front after a run only when the user asked for it.
TEST(CopyQueue, TheProgramComesToTheFrontOnlyWhenAsked) {
    auto table = std::make_shared<FakeProcessTable>();
    ProcessInfo self;
    self.pid = 4242;
    self.uid = table->selfUid;
    self.executable = QCoreApplication::applicationFilePath();
    table->add(self);
    ProcessTable::setCurrent(table);
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        QueueRig rig;
        prefs().setAppToForegroundAfterCopyF(asked);
        table->raised.clear();
        rig.queue->AddJobList(rig.categoryJob({rig.item("a")}), "Button");
        rig.letStart();
        rig.waitWorkerEnd();
        EXPECT_TRUE(table->raised.isEmpty());  // not while copying
        rig.tick();
        EXPECT_EQ(table->raised, asked ? QList<qint64>{4242} : QList<qint64>{});
    }
    prefs().setAppToForegroundAfterCopyF(false);
    ProcessTable::setCurrent(nullptr);
}

TEST(MonitorTimer, WaitingTextAndBarsFollowTheSession) {
    QueueRig rig;
    TransferSession& s = rig.session();
    rig.queue->AddJobList(rig.categoryJob({}), "Button");  // arms the monitor objects
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();

    s.setStatusText("Song\n ");
    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->currentItem, "Song\n ");
    EXPECT_FALSE(rig.display->waiting);
    s.setStatusText("Song\nWaiting for iTunes...");
    rig.queue->ShowProgress();
    EXPECT_TRUE(rig.display->waiting);
    EXPECT_EQ(rig.display->currentItem, "Song\n ");
    s.setStatusText("Next\n ");
    rig.queue->ShowProgress();
    EXPECT_FALSE(rig.display->waiting);
    EXPECT_EQ(rig.display->currentItem, "Next\n ");

    // Bars: percent x 650, held within 0..65000 although the percent may pass 100.
    s.addTotal(3);
    s.addDone(2);
    s.itemPercent = 50;
    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->transferProgress(), 66 * 650);
    EXPECT_EQ(rig.display->itemProgress(), 32500);
    s.addDone(3);
    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->transferProgress(), 65000);
}

TEST(MonitorTimer, LeftoversComeFirstAndChangedPlaylistsAreDeduplicated) {
    QueueRig rig;
    rig.queue->AddJobList(rig.categoryJob({}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    TransferSession& s = rig.session();
    auto a = rig.item("a");
    auto b = rig.item("b");
    rig.display->keepMarks = true;  // the window marks nothing this tick
    s.RecordItemCopied(nullptr, a);
    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->badges, 2);  // Music, All Media: once each
    rig.display->marked.clear();
    s.RecordItemCopied(nullptr, b);
    s.RecordItemCopied(nullptr, a);
    rig.queue->ShowProgress();
    EXPECT_EQ(rig.display->marked, QStringList({"copied:a", "copied:b", "copied:a"}));
    EXPECT_EQ(rig.display->badges, 4);
}

// CPU time this thread has used: what a step costs, whatever else the machine runs.
double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Many results drain at once and in linear time: one tick marks all 50,000, and costs
// about ten times what 5,000 cost in the same run (a drain in quadratic time costs a
// hundred times as much). Each cost is this thread's own CPU time, the least of three
// tries, so the machine's load does not count.
TEST(MonitorTimer, FiftyThousandResultsDrainAtOnce) {
    QueueRig rig;
    rig.queue->AddJobList(rig.categoryJob({}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    TransferSession& s = rig.session();
    auto a = rig.item("a");
    const auto drainCost = [&](int results) {
        for (int n = 0; n < results; ++n) s.RecordItemFailed(nullptr, a);
        rig.display->marked.clear();
        const double before = threadCpuMs();
        rig.queue->ShowProgress();
        const double cost = threadCpuMs() - before;
        EXPECT_EQ(rig.display->marked.size(), results);
        return cost;
    };
    double few = 1e9, many = 1e9;
    for (int round = 0; round < 3; ++round) {
        few = std::min(few, drainCost(5000));
        many = std::min(many, drainCost(50000));
    }
    EXPECT_LT(many, 30 * few) << "5,000 results: " << few << " ms, 50,000: " << many << " ms of CPU time";
}

}  // namespace

// The worker records results while the monitor drains and marks them: each result is
// marked once, in the order recorded, and only on the main thread.
TEST(MonitorTimer, ResultsRecordedWhileTheMonitorDrainsAreMarkedOnceInOrder) {
    QueueRig rig;
    rig.queue->AddJobList(rig.categoryJob({}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    rig.display->marked.clear();
    TransferSession& s = rig.session();
    constexpr int N = 3000;
    std::vector<std::shared_ptr<MediaItem>> items;
    std::vector<std::shared_ptr<Playlist>> playlists;
    for (int n = 0; n < N; ++n) items.push_back(rig.item(QStringLiteral("i%1").arg(n), 1 + n % 2));
    for (int n = 0; n < N / 100; ++n) {
        auto p = std::make_shared<Playlist>();
        p->name = QStringLiteral("p%1").arg(n);
        playlists.push_back(p);
    }
    QStringList copied, failed, created;
    for (int n = 0; n < N; ++n) (n % 3 ? copied : failed) << items[n]->name;
    for (const auto& p : playlists) created << p->name.get();

    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int n = 0; n < N; ++n) {
            if (n % 3) s.RecordItemCopied(nullptr, items[n]);
            else s.RecordItemFailed(nullptr, items[n]);
            if (n % 100 == 99) s.RecordPlaylistCreated(playlists[n / 100]);
            if (n % 250 == 0) std::this_thread::yield();
        }
        done = true;
    });
    int ticks = 0;
    while (!done.load()) {
        rig.queue->ShowProgress();
        ++ticks;
    }
    worker.join();
    rig.queue->ShowProgress();

    QStringList markedCopied, markedFailed, markedCreated;
    for (const QString& m : rig.display->marked) {
        if (m.startsWith("copied:playlist:")) markedCreated << m.mid(16);
        else if (m.startsWith("copied:")) markedCopied << m.mid(7);
        else if (m.startsWith("failed:")) markedFailed << m.mid(7);
        else ADD_FAILURE() << m.toStdString();
    }
    EXPECT_EQ(markedCopied, copied);
    EXPECT_EQ(markedFailed, failed);
    EXPECT_EQ(markedCreated, created);
    EXPECT_EQ(rig.display->offMainThread.load(), 0);
    const TransferSession::Counts c = s.counts();
    EXPECT_EQ(c.itemsCopied, copied.size());
    EXPECT_EQ(c.itemsFailed, failed.size());
    EXPECT_EQ(c.playlistsCreated, created.size());
    EXPECT_GT(ticks, 0);
}

// What a run learnt of the drives (by device number) is forgotten at its end: a stick swapped
// for another on the same block device between two runs gets the second run's copies
// recorded as on the second stick, so their marks stand.
TEST(CopyQueue, EachRunAsksTheDrivesAfresh) {
    QueueRig rig;
    const QString root = TestEnv::freshFolder(QStringLiteral("queuesticks")).posixPath();
    const QString point = root + QStringLiteral("/stick");
    TestDrives::Ext4Stick first(root + QStringLiteral("/first.img"), point);
    if (!first.ok()) GTEST_SKIP() << first.skipReason.toStdString();
    TestDrives::Ext4Stick second(root + QStringLiteral("/second.img"), root + QStringLiteral("/second"));
    if (!second.ok()) GTEST_SKIP() << second.skipReason.toStdString();
    prefs().setTargetFolderPath(FolderItem(point).absolutePath());
    const auto runWith = [&rig](const std::shared_ptr<MediaItem>& item) {
        rig.queue->AddJobList(rig.categoryJob({item}), "Button");
        rig.letStart();
        rig.waitWorkerEnd();
        rig.tick();
    };
    auto a = rig.item("a");
    runWith(a);
    ASSERT_TRUE(a->placedFile.get());
    const quint64 device = TestDrives::deviceOf(point);
    ASSERT_TRUE(first.swapFor(second));
    if (TestDrives::deviceOf(point) != device) GTEST_SKIP() << "the second stick did not come on the first one's device";
    auto b = rig.item("b");
    runWith(b);
    const auto placed = b->placedFile.get();
    ASSERT_TRUE(placed);
    EXPECT_TRUE(placed->stillThere());
    prefs().setTargetFolderPath(rig.base.absolutePath());
}

// A stick unmounted lazily (`umount -l`) while a song is copied onto it: the run holds the
// stick's folder, so the song still reaches the stick under its name, and its copy mark is
// taken through that folder too, not by a path that no longer leads there. Once the stick
// is mounted again the mark stands: the song is not copied a second time.
TEST(CopyQueue, ASongPlacedWhileItsStickIsUnmountedLazilyKeepsItsMark) {
    QueueRig rig;
    const QString root = TestEnv::freshFolder(QStringLiteral("queuelazy")).posixPath();
    const QString point = root + QStringLiteral("/stick");
    TestDrives::Ext4Stick stick(root + QStringLiteral("/stick.img"), point);
    if (!stick.ok()) GTEST_SKIP() << stick.skipReason.toStdString();
    prefs().setTargetFolderPath(FolderItem(point).absolutePath());
    auto a = rig.item("a", 1, 300000);
    std::atomic<bool> detached{false};
    rig.device->duringRead = [&](int element, int read) {
        if (element == 1 && read == 1) detached = stick.detach();
    };
    rig.queue->AddJobList(rig.categoryJob({a}), "Button");
    rig.letStart();
    rig.waitWorkerEnd();
    rig.tick();
    rig.device->duringRead = nullptr;
    ASSERT_TRUE(detached.load());
    EXPECT_EQ(a->copyStatus.get().toStdString(), "copied");
    EXPECT_TRUE(a->placedFile.get());
    ASSERT_TRUE(stick.mountAgain());
    QStringList songs;
    for (QDirIterator it(point, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) songs << it.next();
    ASSERT_EQ(songs.size(), 1) << songs.join(", ").toStdString();
    const MediaDevice::CopyMarksLook look = rig.device->CopyMarks_look(point);
    EXPECT_TRUE(look.answered);
    EXPECT_EQ(look.looked, 1u);
    EXPECT_TRUE(look.gone.empty());
    prefs().setTargetFolderPath(rig.base.absolutePath());
}
