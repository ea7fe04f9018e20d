// The transfer row: the job lists of a press, the result marks, and the slide-in and
// slide-back of the status group with the sleep inhibition they hold.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <thread>

#include "support/LateAnswer.h"
#include "support/QtTestInGTest.h"
#include "support/EventDrain.h"

#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "fixtures/ModelBuilder.h"
#include "compare/LibraryDifferences.h"
#include "platform/power/PowerInhibitor.h"
#include "transfer/TransferDisplay.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/GridModel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaSearch.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferMarks.h"
#include "ui/main/TransferPanel.h"
#include "ui/main/TransferStart.h"

using mainwindowtest::WindowFixture;

namespace {

// The key of the All Media category as the sidebar and the job lists use it; the cases compare it
// literally with the key of a queued job.
const QString kAllMedia = QStringLiteral("200 categoryPlaylist: All Media");

// Reads from a byte offset, so a test can take logSize() before an action and then look at nothing
// but what the action wrote. A log that cannot be opened reads as empty.
QString logText(qint64 from) {
    QFile f(TestEnv::constants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from);
    return QString::fromUtf8(f.readAll());
}
// Log lines that are exactly `message` (after the time stamp).
int logLines(qint64 from, const QString& message) {
    // The two runs of non-space characters stand for the date and time. The message is escaped, so
    // the dots of "Transfering..." match dots alone, and the multiline option ties ^ and $ to each
    // line rather than to the whole text.
    const QRegularExpression re(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(message) + QLatin1Char('$'),
                                QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = re.globalMatch(logText(from)); it.hasNext(); it.next()) ++n;
    return n;
}
qint64 logSize() { return QFile(TestEnv::constants().logFile.posixPath()).size(); }

// Puts a fake inhibitor in place of the system's, so tests can see which inhibitions are held and
// released without touching the machine's power settings.
class TransferRowTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        power = std::make_shared<FakePowerInhibitor>();
        PowerInhibitor::setCurrent(power);
    }
    // The assertion stack is shared by the whole process, so whatever a test left on it is
    // released here. That happens while the fake is still current, before the inhibitor is set
    // back.
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        while (PowerAssertionStack::instance().size() > 0) PowerAssertionStack::instance().release();
        PowerInhibitor::setCurrent(nullptr);
        WindowFixture::TearDown();
    }
    std::shared_ptr<FakePowerInhibitor> power;
};

// --- the job lists of one press ---

TEST_F(TransferRowTest, JobListsFollowTheSelectedNodesAndRows) {
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto c = b.item("C", "X");
    auto held = b.item("H", "X");
    // Marks H as already in iTunes. That is why All Media yields 2 of its 3 items, and why
    // selecting A and H yields 1 item per node.
    held->inITunes = true;
    auto road = b.playlist("Road", {a, c});
    auto emptyNew = b.playlist("Fresh", {});
    auto emptyHeld = b.playlist("Kept", {});
    emptyHeld->inITunes = true;
    auto all = b.category(kAllMedia);
    // A separator is a playlist with a reserved key. It may be part of a selection, but must never
    // become a job.
    auto separator = std::make_shared<Playlist>();
    separator->itemKey = Sidebar::separatorKey();

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Playlist>> nodes;
        std::vector<SelectionElement> selection;
        // key, items, entries of each queued job list in order
        std::vector<std::tuple<QString, size_t, size_t>> jobs;
    };
    const std::vector<Case> cases = {
        {"no node", {}, {a}, {}},
        {"separator alone", {separator}, {}, {}},
        {"separator among others", {separator, road}, {}, {{road->itemKey, 0, 2}}},
        {"category, no rows: what iTunes lacks", {all}, {}, {{kAllMedia, 2, 0}}},
        {"two nodes share the selection", {all, road}, {a, held}, {{kAllMedia, 1, 0}, {road->itemKey, 1, 0}}},
        {"empty category job dropped", {all}, {held}, {}},
        {"empty playlist iTunes lacks kept, held one dropped", {emptyHeld, emptyNew}, {}, {{emptyNew->itemKey, 0, 0}}},
    };
    for (const Case& k : cases) {
        std::vector<std::shared_ptr<Playlist>> queued;
        TransferStart::queueJobs(k.nodes, k.selection, [&](const std::shared_ptr<Playlist>& j) { queued.push_back(j); });
        // Stops the test on a wrong count, since the loop below uses one index for both lists.
        ASSERT_EQ(queued.size(), k.jobs.size()) << k.name;
        for (size_t i = 0; i < queued.size(); ++i) {
            EXPECT_EQ(queued[i]->itemKey, std::get<0>(k.jobs[i])) << k.name;
            EXPECT_EQ(queued[i]->items.size(), std::get<1>(k.jobs[i])) << k.name;
            EXPECT_EQ(queued[i]->entries.size(), std::get<2>(k.jobs[i])) << k.name;
        }
    }
}

// The callback records a job before it throws on the first one. The exception must reach the
// caller, the job already added stays, and "Two" is never offered.
TEST_F(TransferRowTest, JobListsAddedBeforeAFaultStayAdded) {
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto one = b.playlist("One", {a});
    auto two = b.playlist("Two", {a});
    std::vector<QString> queued;
    auto add = [&](const std::shared_ptr<Playlist>& j) {
        queued.push_back(j->itemKey);
        if (queued.size() == 1) throw RuntimeException("queue refused");
    };
    EXPECT_THROW(TransferStart::queueJobs({one, two}, {}, add), RuntimeException);
    EXPECT_EQ(queued, std::vector<QString>{one->itemKey});
}

// No row chosen: one press takes every row the list shows, and only those.
TEST_F(TransferRowTest, NoRowChosenTakesEveryRowOfTheList) {
    fixtures::DeviceBuilder b;
    auto abba = b.item("Waterloo", "Abba");
    auto other = b.item("Song", "Other");
    // Gives the search something to find by title: "ab" matches Table here and the artist Abba
    // above, but neither Song nor Other, which makes the 2 rows expected below.
    b.item("Table", "Nobody");
    b.playlist("Mix", {other, abba});
    Globals::setSelectedDevice(b.device);
    MainWindow w;
    w.show();
    w.BuildSidebar(QString());
    // A selection or a new search text fills the list later, through a timer and a search. Both
    // must be at rest before rows are counted, or the previous list would be measured.
    const auto settled = [&] {
        return QTest::qWaitFor(
            [&] { return !w.mediaSearch().busy() && w.SearchResultTimer()->mode() == AppTimer::ModeOff; }, 30000);
    };
    const struct {
        const char* node;
        const char* search;
        int items, entries;
    } cases[] = {
        {"All Media", "", 3, 0},
        {"Mix", "", 0, 2},
        {"All Media", "ab", 2, 0},  // the list narrowed by a search, not the whole playlist
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.node) + " / " + c.search);
        // Stays at -1 if no row has that name, which the assertion after the loop catches before
        // the index is used.
        int node = -1;
        for (int r = 0; r < w.sidebarModel()->rowCount(); ++r)
            if (const SidebarRow* row = w.sidebarModel()->rowAt(r); !row->separator && row->playlist->name.get() == QLatin1String(c.node))
                node = r;
        ASSERT_GE(node, 0);
        w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(node), QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(settled());
        w.SearchText()->setEnabled(true);
        w.SearchText()->setText(QString::fromLatin1(c.search));
        ASSERT_TRUE(settled());
        // One of the two numbers is 0 in each case, as a category shows items and a playlist shows
        // entries, so their sum is the number of rows.
        ASSERT_EQ(w.ContentView()->Rows(), c.items + c.entries);
        // Without this the press would take the selected rows and the case would prove nothing
        // about an empty selection.
        ASSERT_FALSE(w.ContentView()->selectionModel()->hasSelection());
        const qint64 mark = logSize();
        w.TransferButton_Action(w.TransferButton());
        EXPECT_EQ(logLines(mark, QStringLiteral("CQ add joblist from Button:%1(Media items: %2)(Playlist entries: %3)")
                                     .arg(QString::fromLatin1(c.node))
                                     .arg(c.items)
                                     .arg(c.entries)),
                  1);
    }
}

// --- result marks ---

TEST_F(TransferRowTest, RowMarksFollowTheShownViewAndTheJob) {
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto c = b.item("C", "X");
    auto off = b.item("Off", "X");  // no row: filtered out by a search
    auto road = b.playlist("Road", {a, c});
    auto other = b.playlist("Other", {a});
    auto all = b.category(kAllMedia);
    auto separator = std::make_shared<Playlist>();
    separator->itemKey = Sidebar::separatorKey();

    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Playlist>> shown;
        std::shared_ptr<Playlist> job;
        QString status;
        bool playlistRows;  // the grid shows Road's entries (else All Media's items)
        bool emptyGrid;
        std::vector<RowStyle> styles;  // of the grid's rows after the call
        size_t itemsLeft, entriesLeft;
        bool countsRefresh;
    };
    using S = RowStyle;
    // In the first case Road's job finishes while All Media is shown: A turns grey, Off is dropped
    // though it has no row, and the entry is dropped unmarked. "failed" colours A red and asks for
    // no refresh, because nothing new has arrived.
    const std::vector<Case> cases = {
        {"category view: items grey, entries dropped", {all}, road, "copied", false, false, {S::Grey, S::Normal}, 0, 0, true},
        {"category view: failed red", {all}, road, "failed", false, false, {S::Red, S::Normal}, 0, 0, false},
        {"own playlist view: entries", {road}, road, "copied", true, false, {S::Grey, S::Normal}, 0, 0, true},
        {"other playlist's view: dropped, nothing marked", {other}, road, "copied", false, false, {S::Normal, S::Normal}, 0, 0, false},
        {"two nodes: kept for later", {all, road}, road, "copied", false, false, {S::Normal, S::Normal}, 2, 1, false},
        {"separator: kept", {separator}, road, "copied", false, false, {S::Normal, S::Normal}, 2, 1, false},
        {"no node: kept", {}, road, "copied", false, false, {S::Normal, S::Normal}, 2, 1, false},
        {"empty grid: kept", {all}, road, "copied", false, true, {}, 2, 1, false},
    };
    for (const Case& k : cases) {
        GridModel grid;
        std::vector<std::unique_ptr<GridRow>> rows;
        if (!k.emptyGrid) {
            if (k.playlistRows) {
                for (const auto& e : road->entries) rows.push_back(std::make_unique<GridRow>(e));
            } else {
                rows.push_back(std::make_unique<GridRow>(a));
                rows.push_back(std::make_unique<GridRow>(c));
            }
        }
        // The look-up has to be filled before append takes the rows over, since the vector is
        // empty afterwards. The raw pointers stay valid, as moving a unique_ptr does not move the
        // row it owns.
        for (auto& r : rows) grid.setRowByItem(r->object(), r.get());
        grid.append(std::move(rows));
        // Item A has a row in the category view and Off has none, so a result without a row is
        // covered in every case.
        std::deque<std::shared_ptr<MediaItem>> items{a, off};
        std::deque<std::shared_ptr<PlaylistEntry>> entries{road->entries[0]};
        const bool refresh = TransferMarks::markRows(grid, k.shown, k.job.get(), k.status, items, entries);
        ASSERT_EQ(grid.rows(), static_cast<int>(k.styles.size())) << k.name;
        for (int r = 0; r < grid.rows(); ++r) EXPECT_EQ(grid.row(r)->style, k.styles[r]) << k.name << " row " << r;
        EXPECT_EQ(items.size(), k.itemsLeft) << k.name;
        EXPECT_EQ(entries.size(), k.entriesLeft) << k.name;
        EXPECT_EQ(refresh, k.countsRefresh) << k.name;
    }
}

// Finished playlists arrive with a result and have to be matched to sidebar rows by key, not by
// object, because the jobs are copies of the playlists.
TEST_F(TransferRowTest, PlaylistMarksFindRowsByKeyAfterEveryRebuild) {
    SidebarModel model;
    auto make = [](const QString& key) {
        auto p = std::make_shared<Playlist>();
        p->itemKey = key;
        return p;
    };
    auto row = [](std::shared_ptr<Playlist> p) {
        SidebarRow r;
        r.playlist = std::move(p);
        return r;
    };
    auto road = make("11"), trip = make("12");
    model.setRows({row(make("200 categoryPlaylist: All Media")), row(road), row(trip)});
    // Made once and used for both calls below, so it has to cope with the rows being replaced in
    // between.
    TransferMarks::SidebarKeys keys(&model);
    // The job lists are clones: another object with the same key.
    std::deque<std::shared_ptr<Playlist>> created{make("12"), make("99")};
    TransferMarks::markPlaylists(model, keys, "copied", created);
    // Key 99 has no row, yet it is taken off the queue like 12; left there, it would come back at
    // each later call.
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(model.rowAt(2)->TextColor, TransferMarks::copiedColor());
    EXPECT_FALSE(model.rowAt(1)->TextColor.isValid());

    // A rebuild puts the playlists elsewhere: the look-up follows.
    model.setRows({row(trip), row(road)});
    std::deque<std::shared_ptr<Playlist>> failed{make("11")};
    TransferMarks::markPlaylists(model, keys, "failed", failed);
    EXPECT_EQ(model.rowAt(1)->TextColor, TransferMarks::failedColor());
    // This is the playlist marked as copied before the rebuild. row() builds a new SidebarRow each
    // time, so its colour starts unset again.
    EXPECT_FALSE(model.rowAt(0)->TextColor.isValid());
}

// --- the slide-in and slide-back ---

class PanelTest : public TransferRowTest {
protected:
    void SetUp() override {
        TransferRowTest::SetUp();
        window = std::make_unique<MainWindow>();
        panel = window->transferPanel();
        device = fixtures::DeviceBuilder().device;
        Globals::setSelectedDevice(device);
    }
    // The window goes first, while the device and the fake inhibitor it works with are still in
    // place.
    void TearDown() override {
        window.reset();
        TransferRowTest::TearDown();
    }
    // Runs ticks until the timer switches itself off (or `limit` ticks); answers the count.
    // The inhibition asked meanwhile is taken or ended on a worker: waited for.
    int runStart(int limit = 100000) {
        AppTimer* t = window->TransferStartTimer();
        t->setMode(AppTimer::ModeMultiple);
        int n = 0;
        // The limit does two jobs: a small one stops a slide half way, and the default ends the
        // loop if the timer never switches itself off.
        while (t->mode() != AppTimer::ModeOff && n < limit) {
            panel->startTick(*t);
            ++n;
        }
        settlePower();
        return n;
    }
    // With settle false the events are not run afterwards, which leaves the worker's answer
    // undelivered for tests that need that state.
    int runDone(int limit = 100000, bool settle = true) {
        AppTimer* t = window->TransferDoneTimer();
        t->setMode(AppTimer::ModeMultiple);
        int n = 0;
        while (t->mode() != AppTimer::ModeOff && n < limit) {
            panel->doneTick(*t);
            ++n;
        }
        if (settle) settlePower();
        return n;
    }
    // The worker reports back through the event loop, so events must run here; a plain wait would
    // block the very answer it waits for.
    void settlePower() {
        EXPECT_TRUE(runEventsUntil([this] { return !panel->inhibitionWorkRunning(); }));
    }
    // Leaves out TransferOnlyMissingItems, whose state at rest depends on the target: it is
    // enabled for the iTunes library and disabled for a folder.
    bool optionsEnabled() const {
        return window->TransferTarget()->isEnabled() && window->ButtonTurnOffiTunesSync()->isEnabled() &&
               window->PlaylistPrefix()->isEnabled();
    }
    bool optionsDisabled() const {
        return !window->TransferTarget()->isEnabled() && !window->ButtonTurnOffiTunesSync()->isEnabled() &&
               !window->TransferOnlyMissingItems()->isEnabled() && !window->PlaylistPrefix()->isEnabled();
    }
    // The layout a window must return to after any transfer: status group hidden, the bar 20
    // narrower than the content panel and starting at the Transfer button, and Cancel 35 below the
    // top of the bar.
    void expectRestShape() {
        MainWindow& w = *window;
        EXPECT_TRUE(w.TransferStatusGroup()->isHidden());
        EXPECT_EQ(w.TransferProgress()->width(), w.ContentPanel()->width() - 20);
        EXPECT_EQ(w.Left(w.TransferProgress()), w.Left(w.TransferButton()));
        EXPECT_EQ(w.Top(w.CancelButton()), w.Top(w.TransferProgress()) + 35);
        EXPECT_TRUE(optionsEnabled());
    }

    std::unique_ptr<MainWindow> window;
    TransferPanel* panel = nullptr;
    std::shared_ptr<MediaDevice> device;
};

TEST_F(PanelTest, WindowIsTheCopyQueuesDisplayWhileItLives) {
    EXPECT_EQ(TransferDisplay::current().get(), panel);
    EXPECT_EQ(panel->transferStartTimer(), window->TransferStartTimer());
    EXPECT_EQ(panel->transferDoneTimer(), window->TransferDoneTimer());
    panel->setTransferProgress(1234);
    EXPECT_EQ(window->TransferProgress()->value(), 1234);
    // Destroying the window must also withdraw the panel as the current display, or the copy queue
    // would be left with a dead one.
    window.reset();
    EXPECT_NE(TransferDisplay::current().get(), panel);
}

TEST_F(PanelTest, SlidesInAndBackAtAnyWindowWidth) {
    // Another holder's inhibition, put on the stack before the panel's own. The panel must give
    // back its own and leave this one, so its number is kept for the comparison at the end.
    const int foreign = [&] {
        PowerAssertionStack::instance().request("PreventUserIdleSystemSleep", "someone else");
        return power->held.back();
    }();
    // One window goes through both sizes, so the second slide starts from the shape the first
    // slide back left behind.
    for (const QSize size : {QSize(MainWindow::DesignWidth, MainWindow::DesignHeight), QSize(1300, 760)}) {
        SCOPED_TRACE(size.width());
        window->setContentSize(size);
        MainWindow& w = *window;
        device->TransferringF = true;
        // A value left over from an earlier run, which the slide-in has to set back to 0.
        w.TransferProgress()->setValue(65000);
        const qint64 mark = logSize();
        runStart();
        EXPECT_EQ(w.TransferProgress()->value(), 0);
        EXPECT_FALSE(w.TransferStatusGroup()->isHidden());
        // Measured from the right edge of the window, so the same distance has to hold for both
        // widths.
        EXPECT_EQ(w.Left(w.TransferStatusGroup()), w.contentSize().width() - 182);
        EXPECT_EQ(w.Left(w.TransferProgress()), w.Left(w.TransferTarget()) + 1);
        EXPECT_EQ(w.Top(w.CancelButton()), w.Top(w.TransferProgress()));
        EXPECT_TRUE(optionsDisabled());
        EXPECT_EQ(logLines(mark, "Transfering..."), 1);
        EXPECT_EQ(panel->heldInhibitions(), 1);
        // Two entries: the other holder's and the panel's.
        EXPECT_EQ(PowerAssertionStack::instance().size(), 2);

        // Cleared before the done ticks, because a done timer that finds a transfer running just
        // finishes and leaves the panel as it is.
        device->TransferringF = false;
        runDone();
        expectRestShape();
        EXPECT_EQ(logLines(mark, "Transfer finished"), 1);
        EXPECT_EQ(panel->heldInhibitions(), 0);
        EXPECT_EQ(PowerAssertionStack::instance().size(), 1);
        EXPECT_EQ(power->held, std::vector<int>{foreign});
    }
}

// A cancel half way leaves the panel without an inhibition of its own. The slide back must then
// release nothing, or it would end the one another holder asked for.
TEST_F(PanelTest, CancelDuringTheSlideInKeepsAnotherHoldersInhibition) {
    PowerAssertionStack::instance().request("PreventUserIdleSystemSleep", "someone else");
    const int foreign = power->held.back();
    MainWindow& w = *window;
    const int groupStart = w.Left(w.TransferStatusGroup());
    const qint64 mark = logSize();
    device->TransferringF = true;
    // Getting all 20 ticks shows that the limit stopped the loop and the slide is still under way.
    EXPECT_EQ(runStart(20), 20);
    device->syncCancelPleaseF = true;
    // The next tick is carried out, then the timer is off.
    EXPECT_EQ(runStart(), 1);
    EXPECT_EQ(w.Left(w.TransferStatusGroup()), groupStart - 20);
    EXPECT_EQ(logLines(mark, "Transfering..."), 0);
    // No inhibition is held and no "Transfering..." line is logged, since both belong to a
    // completed slide-in.
    EXPECT_EQ(panel->heldInhibitions(), 0);

    // The copy queue ends the run: flags clear, the done timer slides the panel back.
    device->TransferringF = false;
    device->syncCancelPleaseF = false;
    runDone();
    expectRestShape();
    EXPECT_EQ(logLines(mark, "Transfer finished"), 1);
    EXPECT_EQ(power->held, std::vector<int>{foreign});
    // Checked apart from the held list: nothing may have been released at any point, not even
    // something taken again later.
    EXPECT_TRUE(power->released.empty());
}

// A new transfer can start before the previous one's done timer has run. That timer must then log
// the end and give up the first inhibition without sliding back, or the running transfer would
// lose its display.
TEST_F(PanelTest, SecondTransferBeforeTheSlideBackKeepsTheTransferShape) {
    MainWindow& w = *window;
    device->TransferringF = true;
    runStart();
    // Taken with the panel fully slid in; the bar must still have these bounds after the first
    // run's end.
    const QRect barShape = w.Bounds(w.TransferProgress());
    const qint64 mark = logSize();
    // The first run's done timer meets a new run already going: it only finishes.
    EXPECT_EQ(runDone(), 1);
    EXPECT_EQ(logLines(mark, "Transfer finished"), 1);
    EXPECT_EQ(panel->heldInhibitions(), 0);
    EXPECT_EQ(w.Bounds(w.TransferProgress()), barShape);
    EXPECT_FALSE(w.TransferStatusGroup()->isHidden());
    EXPECT_FALSE(panel->inEndSequence());
    // The second run's slide-in has nothing left to move and takes its own inhibition.
    EXPECT_EQ(runStart(), 1);
    EXPECT_EQ(panel->heldInhibitions(), 1);
    EXPECT_EQ(logLines(mark, "Transfering..."), 1);
    device->TransferringF = false;
    runDone();
    expectRestShape();
    // No other holder takes part in this test, so the stack ends empty once both runs have given
    // up theirs.
    EXPECT_EQ(PowerAssertionStack::instance().size(), 0);
}

// The device can vanish in the middle of the slide-in. There is then no transfer flag to ask, and
// the panel must still find its way back to the rest shape.
TEST_F(PanelTest, WithoutADeviceThePanelStillSlidesBack) {
    MainWindow& w = *window;
    device->TransferringF = true;
    runStart(50);
    Globals::setSelectedDevice(nullptr);
    // The start timer stops at once, its tick still carried out.
    EXPECT_EQ(runStart(), 1);
    EXPECT_TRUE(optionsDisabled());
    // More than one tick means that a real slide took place, unlike the single tick of a done
    // timer that merely finishes.
    EXPECT_GT(runDone(), 1);
    expectRestShape();
    EXPECT_TRUE(w.TransferStatusGroup()->isHidden());
}

// Return in the field would press the default button, so the action is called here with the focus
// still in the field. It must disable the field and leave the transfer flag unset.
TEST_F(PanelTest, ReturnInThePrefixFieldStartsNothing) {
    MainWindow& w = *window;
    w.show();
    // Qt reports a focus widget only for an active window, so the focus check below would fail
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.PlaylistPrefix()->setChecked(true);
    w.PlaylistPrefixText()->setEnabled(true);
    w.PlaylistPrefixText()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w.PlaylistPrefixText());
    w.TransferButton()->setDefault(true);
    w.TransferButton_Action(w.TransferButton());
    EXPECT_FALSE(w.PlaylistPrefixText()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isDefault());
    EXPECT_FALSE(device->TransferringF.load());
}

// --- target and options ---

class CountingDifferences : public LibraryDifferences {
public:
    using LibraryDifferences::LibraryDifferences;
    // Counts the request and compares nothing, so the tests can tell how often a comparison was
    // asked for without needing library content.
    void CompareWithLibrary() override { ++compares; }
    int compares = 0;
};

class CountingDevice : public MediaDevice {
public:
    CountingDevice() : MediaDevice(DeviceLayer::program()) {}
    void TransferMarks_reset() override { ++resets; }
    int resets = 0;
};

// Counts the library reads; its media folder needs no stand-in.
class TargetBridge : public fixtures::FakeBridge {
public:
    QString MediaFolder_get() override { return QStringLiteral("/Music"); }
};

// Covers where a transfer goes, the iTunes library or a folder, along with the options beside it.
// The folder chooser is replaced by a stub that counts its calls and answers with chooserAnswer;
// an empty answer means cancelled.
class TargetTest : public TransferRowTest {
protected:
    void SetUp() override {
        TransferRowTest::SetUp();
        // The counter is static, so the number rises from test to test and no two of them share a
        // folder name.
        folder = TestEnv::freshFolder(QStringLiteral("target%1").arg(++n_));
        MainWindow::setFolderChooser([this] {
            ++chooserCalls;
            return chooserAnswer;
        });
    }
    // The chooser set above captures this fixture, so it is replaced by one that depends on
    // nothing and answers as if cancelled.
    void TearDown() override {
        MainWindow::setFolderChooser([] { return QString(); });
        TransferRowTest::TearDown();
    }
    std::shared_ptr<CountingDevice> selectDevice() {
        auto d = std::make_shared<CountingDevice>();
        d->setDeviceName(QStringLiteral("Phone"));
        d->CategoryPlaylists_create();
        // The comparison gets a plain pointer to the device that owns it, so the two live and die
        // together.
        d->LibraryDifferences = std::make_shared<CountingDifferences>(d.get());
        Globals::setSelectedDevice(d);
        return d;
    }
    // The cast is unchecked and holds only for a device made by selectDevice, which installs the
    // counting type.
    static int compares(const MediaDevice& d) {
        return static_cast<CountingDifferences*>(d.LibraryDifferences.get())->compares;
    }
    // The settings store folders with colons as separators and a closing colon, while the label
    // shows the slash form. Expected values therefore go through one of these two helpers.
    QString colonFolder() const { return Paths::posixToColon(folder.posixPath(), true); }
    QString shownFolder() const { return QStringLiteral(":  ") + folder.posixPath(); }

    FolderItem folder;
    int chooserCalls = 0;
    QString chooserAnswer;

private:
    static inline int n_ = 0;
};

// The window reads mode and path while it is built. An unknown mode falls back to the iTunes
// library and is corrected in the settings, whereas a folder that is gone stays the target and is
// reported in the log, so the user's choice is not lost.
TEST_F(TargetTest, OpeningTakesTheStoredTarget) {
    const QString lib = QStringLiteral("iTunes Library");
    // Lies inside the test's folder but is never created.
    const QString gone = Paths::posixToColon(folder.posixPath() + QStringLiteral("/gone"), true);
    struct Case {
        const char* name;
        QString mode, path;
        int row;
        QString modeAfter, label;
        bool onlyMissingEnabled;
        QStringList logLines;  // exact lines expected in the log
    };
    const Case cases[] = {
        {"iTunes", lib, QStringLiteral("init"), 0, lib, QString(""), true, {QStringLiteral("iTunes Media Folder: n/a")}},
        {"folder kept", QStringLiteral("Folder"), colonFolder(), 1, QStringLiteral("Folder"), shownFolder(), false,
         {QStringLiteral("Target Folder Choosen: ") + colonFolder()}},
        {"folder deleted", QStringLiteral("Folder"), gone, 1, QStringLiteral("Folder"),
         QStringLiteral(":  ") + Paths::colonToPosix(gone), false,
         {QStringLiteral("The target folder does not exist (22): \"") + gone.chopped(1) + "\"",
          QStringLiteral("Please use the popup menu at the bottom to choose another folder.")}},
        {"garbage", QStringLiteral("Elsewhere"), colonFolder(), 0, lib, QString(""), true,
         {QStringLiteral("iTunes Media Folder: n/a")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be set before the window is made, since that is when the stored target is taken.
        prefs->setSyncMode(c.mode);
        prefs->setTargetFolderPath(c.path);
        const qint64 mark = logSize();
        MainWindow w;
        EXPECT_EQ(w.TransferTarget()->ListIndex(), c.row);
        EXPECT_EQ(prefs->syncMode(), c.modeAfter);
        EXPECT_EQ(w.TargetPathLabel()->text(), c.label);
        EXPECT_EQ(w.TransferOnlyMissingItems()->isEnabled(), c.onlyMissingEnabled);
        EXPECT_EQ(w.TransferTarget()->width(), 155);
        // A folder's check runs once the window is built, on its library work.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.LibraryWorkRunning(); }, 10000));
        for (const QString& line : c.logLines) EXPECT_EQ(logLines(mark, line), 1) << qPrintable(line);
        // Opening never asks for a folder in these cases, not even when the stored one no longer
        // exists.
        EXPECT_EQ(chooserCalls, 0);
    }
}

// Folder mode with the path still at "init" means that no folder was ever picked. The chooser has
// to wait until the window is shown, and then open exactly once.
TEST_F(TargetTest, FolderNeverChosenOpensTheChooserOnceTheWindowShows) {
    prefs->setSyncMode(QStringLiteral("Folder"));
    prefs->setTargetFolderPath(QStringLiteral("init"));
    QString answer = colonFolder();
    answer.chop(1);  // the setting adds the closing ":"
    chooserAnswer = answer;
    MainWindow w;
    EXPECT_EQ(chooserCalls, 0);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(chooserCalls, 1, 30000);
    EXPECT_EQ(prefs->targetFolderPath(), colonFolder());
    EXPECT_EQ(prefs->syncMode(), QStringLiteral("Folder"));
    EXPECT_EQ(w.TransferTarget()->ListIndex(), 1);
    EXPECT_EQ(w.TargetPathLabel()->text(), shownFolder());
    // Runs whatever is still queued, so a second opening of the chooser would show up in the count
    // below.
    ASSERT_TRUE(drainEvents());
    EXPECT_EQ(chooserCalls, 1);
}

// Both cases start on a valid folder. Cancelling does not return to it but ends on the iTunes
// library, which costs one library read and one comparison; choosing a folder costs neither.
TEST_F(TargetTest, ChooseFolderRowEndsOnTheChosenFolderOrOnITunes) {
    struct Case {
        const char* name;
        bool chosen;
        int row;
        QString mode;
        bool shownLabel;
        int libraryReads;  // after the device's one mark reset: iTunes read and compared again
    };
    const Case cases[] = {
        {"chosen", true, 1, QStringLiteral("Folder"), true, 0},
        {"cancelled", false, 0, QStringLiteral("iTunes Library"), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prefs->setSyncMode(QStringLiteral("Folder"));
        prefs->setTargetFolderPath(colonFolder());
        MainWindow w;
        auto device = selectDevice();
        auto bridge = std::make_shared<TargetBridge>();
        Globals::setITunes(bridge);
        chooserAnswer = c.chosen ? colonFolder() : QString();
        const qint64 mark = logSize();
        w.TransferTarget()->setListIndex(2);  // "Choose Folder..."
        QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);  // the iTunes read runs on a worker
        EXPECT_EQ(chooserCalls, 1);
        // Set back for the next case, as the fixture and its counter outlive each round.
        chooserCalls = 0;
        EXPECT_EQ(w.TransferTarget()->ListIndex(), c.row);
        EXPECT_EQ(prefs->syncMode(), c.mode);
        EXPECT_EQ(w.TargetPathLabel()->text(), c.shownLabel ? shownFolder() : QString());
        EXPECT_EQ(device->resets, 1);
        EXPECT_EQ(bridge->reads, c.libraryReads);
        EXPECT_EQ(compares(*device), c.libraryReads);
        EXPECT_EQ(logLines(mark, QStringLiteral("Target Folder Choosen: ") + colonFolder()), c.chosen ? 1 : 0);
        // Cleared at the end of the round so that the next window opens without a device or a
        // bridge, as the first one did.
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
    }
}

TEST_F(TargetTest, FolderTargetCountsNoEntryAsCopiedForBeingInITunes) {
    // After a transfer into iTunes every entry of the playlist is marked as there; the
    // folder target must still show the playlist as missing from the (empty) folder.
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    prefs->setTargetFolderPath(colonFolder());
    MainWindow w;
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    auto other = b.item("Other", "Artist");
    // Song appears twice, so the playlist has 3 entries but just 2 different items. The counts
    // below rely on that difference: a playlist counts entries, a category counts items.
    auto road = b.playlist("Road", {song, other, song});
    song->inITunes = true;
    other->inITunes = true;
    for (const auto& e : road->entries) e->inITunes = true;
    Globals::setSelectedDevice(b.device);

    w.TransferTarget()->setListIndex(1);  // "Folder"
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);  // the folder's checks run on a worker
    ASSERT_EQ(prefs->syncMode(), UIText::TargetFolder());
    EXPECT_EQ(w.MissingCount(*road), 3);
    EXPECT_EQ(w.MissingCount(*b.category(kAllMedia)), 2);
    // One song copied into the folder since.
    other->copyStatus = QStringLiteral("copied");
    // This is the entry of Other. The playlist goes from 3 missing to 2 and All Media from 2 to 1,
    // while the inITunes marks stay set throughout and must not matter.
    road->entries[1]->copyStatus = QStringLiteral("copied");
    w.BuildSidebar(QString());
    EXPECT_EQ(w.MissingCount(*road), 2);  // only the entry of the copied song is in the folder
    EXPECT_EQ(w.MissingCount(*b.category(kAllMedia)), 1);
    Globals::setSelectedDevice(nullptr);
}

// Typing alone changes nothing; the prefix takes effect when it is committed, and a commit costs a
// comparison. Return commits at once, while leaving the field commits only if the text differs by
// more than case.
TEST_F(TargetTest, PrefixCommitRules) {
    prefs->setPrefixPlaylistNames(true);
    MainWindow w;
    auto device = selectDevice();
    auto* field = w.PlaylistPrefixText();
    field->setText(QStringLiteral("Phone: "));
    w.PlaylistPrefixText_GotFocus(field);
    struct Step {
        const char* name;
        QString text;       // typed before the step (null: unchanged)
        const char* event;  // "return", "enter", "lost"
        int compares;       // comparisons the step runs
        QString committed;
    };
    const Step steps[] = {
        {"Return with an unchanged text commits", QString(), "return", 1, "Phone: "},
        {"then losing the focus does nothing", QString(), "lost", 0, "Phone: "},
        {"a case-only change is not committed on leaving", "PHONE: ", "lost", 0, "Phone: "},
        {"Return commits the new case", QString(), "return", 1, "PHONE: "},
        {"keypad Enter commits nothing", "Car: ", "enter", 0, "PHONE: "},
        {"leaving then commits the change", QString(), "lost", 1, "Car: "},
    };
    // The steps build on each other. "PHONE: " is typed in the third and stays uncommitted when
    // the focus leaves, so the fourth step, with no new text, is what commits it. "Car: " likewise
    // waits through keypad Enter until the focus is lost.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (!s.text.isNull()) field->setText(s.text);
        // The counter keeps running over all steps, so each one is judged by the difference it
        // makes.
        const int before = compares(*device);
        const QString e = QString::fromLatin1(s.event);
        if (e == "return") { EXPECT_FALSE(w.PlaylistPrefixText_KeyDown(field, QStringLiteral("\r"))); }
        if (e == "enter") { EXPECT_FALSE(w.PlaylistPrefixText_KeyDown(field, QString(QChar(3)))); }
        if (e == "lost") w.PlaylistPrefixText_LostFocus(field);
        EXPECT_EQ(compares(*device) - before, s.compares);
        EXPECT_EQ(field->CommittedText(), s.committed);
    }
    // Unticking empties the committed text; pointing at the disabled field enables it;
    // ticking takes the field's current text.
    w.PlaylistPrefix()->setChecked(false);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(field->CommittedText(), QString());
    EXPECT_FALSE(prefs->prefixPlaylistNames());
    // A disabled field cannot be clicked into, so moving the mouse over it is what makes it usable
    // again.
    w.PlaylistPrefixText_MouseEnter(field);
    EXPECT_TRUE(field->isEnabled());
    field->setText(QStringLiteral("Van: "));
    w.PlaylistPrefix()->setChecked(true);
    EXPECT_EQ(field->CommittedText(), QStringLiteral("Van: "));
    EXPECT_TRUE(prefs->prefixPlaylistNames());
}

// Setting the box by code must run the option's action just as a click would, but only when the
// state changes: two runs for three calls here, as the second call repeats the first.
TEST_F(TargetTest, TickByCodeRunsTheOptionOnceAndOnlyOnAChange) {
    prefs->setShowOnlyMissingContent(false);
    MainWindow w;
    auto device = selectDevice();
    // Records the names of the handlers that run while it exists, so it is created after the
    // window to leave out the calls made during opening.
    mainwindowtest::Trace trace;
    auto runs = [&] { return trace.calls.count(QStringLiteral("TransferOnlyMissingItems_Action")); };
    w.TransferOnlyMissingItems()->setChecked(true);
    EXPECT_EQ(runs(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);  // the read and compare run on a worker
    EXPECT_EQ(compares(*device), 1);
    EXPECT_TRUE(prefs->showOnlyMissingContent());
    EXPECT_TRUE(w.ShowInITunesButton()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isDefault());
    w.TransferOnlyMissingItems()->setChecked(true);
    EXPECT_EQ(runs(), 1);
    w.TransferOnlyMissingItems()->setChecked(false);
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(w.ShowInITunesButton()->isEnabled());
    EXPECT_FALSE(prefs->showOnlyMissingContent());
}

}  // namespace

// Taking an inhibition can be slow, so it is asked for on a worker and the window carries on. Its
// release has to come after the answer, however the transfer or the window ends in the meantime;
// otherwise the machine would be kept awake by an inhibition nobody gives back.
TEST_F(PanelTest, SlideInAsksForTheInhibitionOnAWorkerAndItsEndComesAfterIt) {
    struct Case {
        const char* name;
        bool closeBeforeDelivery;  // the window goes before the answer's step and the release run
    };
    for (const Case c : {Case{"slide back before the answer", false}, Case{"window closed meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        // The second case destroys the window, so a further round would need a new one, and panel
        // would point into the old one.
        if (!window) {
            window = std::make_unique<MainWindow>();
            panel = window->transferPanel();
        }
        auto logind = std::make_shared<mainwindowtest::LateInhibitor>();
        PowerInhibitor::setCurrent(logind);
        device->TransferringF = true;
        AppTimer* t = window->TransferStartTimer();
        t->setMode(AppTimer::ModeMultiple);
        while (t->mode() != AppTimer::ModeOff) panel->startTick(*t);
        // The panel counts the inhibition as soon as it is asked for, while the shared stack,
        // checked below, stays empty until the answer arrives.
        EXPECT_EQ(panel->heldInhibitions(), 1);
        // logind has not answered: the event loop runs on all the same.
        EXPECT_TRUE(ticksWhileWaiting(logind->late));
        ASSERT_TRUE(logind->late.entered());
        // A call on the main thread would have frozen the window until the answer came.
        EXPECT_FALSE(logind->late.calledOnMain());
        EXPECT_EQ(PowerAssertionStack::instance().size(), 0);

        if (c.closeBeforeDelivery) {
            // The loop after this waits without running events, so the worker can put the
            // inhibition on the stack while its report to the main thread stays undelivered.
            logind->late.answer();
            // Taken, but neither its step nor the release have run on the main thread.
            while (PowerAssertionStack::instance().size() == 0) std::this_thread::yield();
            device->TransferringF = false;
            runDone(100000, false);
            // The checks below follow without any events being run, so closing the window has to
            // see the release through by itself.
            window.reset();
        } else {
            // The transfer ends before the answer: the release waits for it.
            device->TransferringF = false;
            // Must not settle here: the inhibitor has not answered yet, so waiting for the worker
            // would run until the wait gives up.
            runDone(100000, false);
            // The panel counts its inhibition as given up at once, although the release itself is
            // still waiting for the answer.
            EXPECT_EQ(panel->heldInhibitions(), 0);
            logind->late.answer();
            settlePower();
        }
        ASSERT_EQ(logind->types.size(), 1);
        // Exactly one entry in both cases: released once, neither forgotten nor released a second
        // time.
        EXPECT_EQ(logind->released, std::vector<int>{10});
        EXPECT_TRUE(logind->held.empty());
        EXPECT_EQ(PowerAssertionStack::instance().size(), 0);
    }
}
