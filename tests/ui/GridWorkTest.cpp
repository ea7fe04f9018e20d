// The media list's work off the main thread: a big playlist's fill and every search run
// on the grid's work queue; the window's event loop keeps going while they do, results
// come back in the order asked, and only the newest choice or keystroke is shown.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "core/Globals.h"
#include "model/Marks.h"
#include "support/EventDrain.h"
#include "ui/GridTestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferMarks.h"

using namespace gridtest;

namespace {

// Holds the worker at an object's transfer mark: the row making reads it under this lock.
class WorkerGate {
public:
    explicit WorkerGate(const GuardedText& mark) : lock_(Marks::stripeFor(&mark)) {}
    void open() {
        if (lock_.owns_lock()) lock_.unlock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Runs the event loop until `ticks` zero-timer ticks went by: the loop is not blocked.
bool loopTicks(int ticks) {
    int n = 0;
    QTimer t;
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&n] { ++n; });
    t.start();
    return QTest::qWaitFor([&] { return n >= ticks; }, 30000);
}

struct Library {
    fixtures::DeviceBuilder b;
    std::shared_ptr<Playlist> all, list;
    Library() {
        b.item("xABy", "One");
        b.item("Song", "Abba");
        b.item("Sona", "Band");
        b.item("Cdef", "Two");
        b.item("Bcde", "Four");
        all = b.category("200 categoryPlaylist: All Media");
        auto items = b.device->MediaItemsSnapshot();
        list = b.playlist("List", {items[3], items[2]});
    }
};

QStringList sortedNames(const Harness& h) {
    QStringList n = h.column(GridColumn::Name);
    n.sort();
    return n;
}

// The row look-up holds exactly the rows shown.
void expectLookUpMatchesRows(Harness& h) {
    GridModel& m = h.grid->gridModel();
    EXPECT_EQ(m.rowByItemCount(), m.rows());
    for (int r = 0; r < m.rows(); ++r) EXPECT_EQ(m.RowByItem(m.row(r)->object()), m.row(r));
}

// Holds a work queue: a job that waits until opened (at the latest when the gate goes).
class QueueGate {
public:
    explicit QueueGate(LibraryWork& work) {
        work.queue(QStringLiteral("gate"), [opened = opened_.get_future().share()] { opened.wait(); }, {});
    }
    ~QueueGate() { open(); }
    void open() {
        if (!done_) opened_.set_value();
        done_ = true;
    }

private:
    std::promise<void> opened_;
    bool done_ = false;
};

// The objects of the grid's rows, top to bottom.
std::vector<const void*> shownObjects(const Harness& h) {
    std::vector<const void*> out;
    const GridModel& m = h.grid->gridModel();
    for (int r = 0; r < m.rows(); ++r) out.push_back(m.row(r)->object());
    return out;
}

// Entries of one playlist whose fields repeat (equal keys keep their order) and differ by
// kind of column.
struct SortLibrary {
    fixtures::DeviceBuilder b;
    std::shared_ptr<Playlist> list, all;
    SortLibrary() {
        const char* names[] = {"delta", "Alpha", "charlie", "alpha", "Bravo", "echo", "bravo"};
        const char* times[] = {"10:00", "9:59", "1:00:00", "59:59", "9:59", "0:30", "10:00"};
        const quint64 sizes[] = {5ull << 20, 950ull << 20, 1ull << 30, 5ull << 20, 3ull << 20, 2ull << 30, 1ull << 20};
        std::vector<std::shared_ptr<MediaItem>> items;
        for (int n = 0; n < 7; ++n) {
            auto i = b.item(names[n], n % 2 ? "Zed" : "abe", QStringLiteral("Album %1").arg(n % 3),
                            n % 3 ? "Rock" : "Jazz", n == 4 ? 2 : 1);
            i->totalTimeText = times[n];
            i->size = sizes[n];
            i->trackNumber = quint32(n % 4);
            i->trackCount = n % 2 ? 12 : 0;
            i->year = n == 2 ? 0 : 1990 + quint32(n % 3);
            i->comment = QStringLiteral("c%1").arg(6 - n);
            items.push_back(i);
        }
        // Some items twice: positions 1..12, so "Order" is sorted as numbers.
        std::vector<std::shared_ptr<MediaItem>> entries(items);
        for (int n = 0; n < 5; ++n) entries.push_back(items[size_t(n * 3 % 7)]);
        list = b.playlist("List", entries);
        all = b.category("200 categoryPlaylist: All Media");
    }
};

}  // namespace

TEST(GridWork, ABigFillIsMadeOnTheWorkerWhileTheLoopRuns) {
    Harness h;
    h.filler.asyncFrom = 0;  // every fill counts as big
    Library lib;
    h.host.roots = {lib.all, lib.list};
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);  // sorted by name
    WorkerGate gate(lib.b.device->MediaItemAt(0)->transferStatus);
    h.host.select(lib.all);
    // The handler has returned; the rows are not made yet and the loop goes on.
    EXPECT_EQ(h.grid->Rows(), 0);
    EXPECT_TRUE(h.filler.working());
    EXPECT_TRUE(h.search.busy());
    ASSERT_TRUE(loopTicks(20));
    EXPECT_EQ(h.grid->Rows(), 0);
    EXPECT_TRUE(h.wheel->isVisibleTo(h.grid));
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"Bcde", "Cdef", "Sona", "Song", "xABy"}));
    EXPECT_EQ(h.count->text(), "0 of 5 media files are in the iTunes library");
    EXPECT_EQ(h.filler.shownPlaylist(), lib.all);
    EXPECT_FALSE(h.wheel->isVisibleTo(h.grid));
    expectLookUpMatchesRows(h);
}

TEST(GridWork, OnlyTheNewestChoiceIsShown) {
    // Choices made while an earlier fill is still being made; the last one counts.
    struct Case {
        const char* name;
        bool thenList;   // the playlist chosen after All Media
        bool thenClear;  // then nothing chosen
        QStringList shown;
    };
    const Case cases[] = {
        {"another playlist", true, false, {"Cdef", "Sona"}},
        {"nothing", false, true, {}},
        {"another playlist, then nothing", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.filler.asyncFrom = 0;
        Library lib;
        h.host.roots = {lib.all, lib.list};
        WorkerGate gate(lib.b.device->MediaItemAt(0)->transferStatus);
        h.host.select(lib.all);
        if (c.thenList) h.host.select(lib.list);
        if (c.thenClear) h.filler.FillGrid(nullptr, true);
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
        EXPECT_EQ(sortedNames(h), c.shown);
        expectLookUpMatchesRows(h);
    }
}

TEST(GridWork, SearchRunsOnTheWorkerAndOnlyTheNewestKeystrokeApplies) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    ASSERT_EQ(h.grid->Rows(), 5);
    // "xABy" matches "ab": the first run waits at its row while the user types on.
    WorkerGate gate(lib.b.device->MediaItemAt(0)->transferStatus);
    QTest::keyClicks(h.field, "ab");
    ASSERT_TRUE(loopTicks(20));
    EXPECT_TRUE(h.search.isRunning());
    EXPECT_EQ(h.grid->Rows(), 5);  // the old rows stay until the result comes
    QTest::keyClicks(h.field, "c");
    h.field->setText("cd");
    ASSERT_TRUE(loopTicks(20));
    gate.open();
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(sortedNames(h), QStringList({"Bcde", "Cdef"}));
    EXPECT_FALSE(h.search.busy());
    EXPECT_FALSE(h.wheel->isVisibleTo(h.grid));
    expectLookUpMatchesRows(h);
}

TEST(GridWork, ASearchTypedDuringABigFillFiltersTheFilledRows) {
    Harness h;
    h.filler.asyncFrom = 0;
    Library lib;
    h.host.roots = {lib.all};
    WorkerGate gate(lib.b.device->MediaItemAt(0)->transferStatus);
    h.host.select(lib.all);
    h.field->setText("cd");  // queued behind the fill
    ASSERT_TRUE(loopTicks(20));
    EXPECT_EQ(h.grid->Rows(), 0);
    gate.open();
    ASSERT_TRUE(h.waitForSearch());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
    EXPECT_EQ(sortedNames(h), QStringList({"Bcde", "Cdef"}));
    // Back to everything: one character.
    h.field->setText("c");
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.grid->Rows(), 5);
    expectLookUpMatchesRows(h);
}

TEST(GridWork, ASortChosenWhileASearchRunsIsTheOneShown) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    WorkerGate gate(lib.b.device->MediaItemAt(1)->transferStatus);  // "Song", a match of "on"
    h.field->setText("on");
    h.grid->Event_ColumnHeaderClick(GridColumn::Artist);  // while the run waits
    gate.open();
    ASSERT_TRUE(h.waitForSearch());
    // "Song" by Abba, "Sona" by Band, "xABy" by One: by artist, not by name.
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"Song", "Sona", "xABy"}));
    EXPECT_EQ(h.grid->SortIndicatorColumn(), GridColumn::Artist);
}

TEST(GridWork, SearchFindsDecomposedTitlesTypedComposed) {
    Harness h;
    fixtures::DeviceBuilder b;
    b.item(QString::fromUtf8("Cafe\xcc\x81 de\xcc\x81ja\xcc\x80 vu"), "NFD");  // as many tags store it
    b.item(QString::fromUtf8("Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu"), "NFC");
    b.item("Deja", "Plain");
    auto all = b.category("200 categoryPlaylist: All Media");
    h.host.roots = {all};
    h.host.select(all);
    for (const char* typed : {"d\xc3\xa9j\xc3\xa0", "de\xcc\x81ja\xcc\x80"}) {
        h.field->setText(QString::fromUtf8(typed));
        ASSERT_TRUE(h.waitForSearch());
        QStringList artists = h.column(GridColumn::Artist);
        artists.sort();
        EXPECT_EQ(artists, QStringList({"NFC", "NFD"})) << typed;
    }
}

TEST(GridWork, ABigSortIsMadeOnTheWorkerInTheOrderOfASortInPlace) {
    // Every column, both ways: the rows a header click brings in from the worker stand in
    // the order the same click gives a small list at once.
    const int columns[] = {GridColumn::Order, GridColumn::Name, GridColumn::Artist, GridColumn::Album,
                           GridColumn::Genre, GridColumn::Time, GridColumn::Size, GridColumn::Track,
                           GridColumn::Year, GridColumn::Kind, GridColumn::Comments};
    SortLibrary lib;
    for (const int column : columns) {
        for (const bool backwards : {false, true}) {
            SCOPED_TRACE(testing::Message() << "column " << column << (backwards ? " backwards" : ""));
            Harness inPlace;
            inPlace.host.select(lib.list);
            inPlace.grid->setSortedBackwardsFlag(backwards);
            inPlace.grid->Event_ColumnHeaderClick(column);
            ASSERT_FALSE(inPlace.filler.working());  // a small list: sorted at once
            const std::vector<const void*> expected = shownObjects(inPlace);

            Harness h;
            h.filler.asyncFrom = 0;
            h.host.select(lib.list);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
            const std::vector<const void*> before = shownObjects(h);
            h.grid->setSortedBackwardsFlag(backwards);
            QueueGate gate(h.filler.work());
            h.grid->Event_ColumnHeaderClick(column);
            // The header shows the choice; the rows wait for the worker while the loop runs.
            EXPECT_EQ(h.grid->SortIndicatorColumn(), column);
            EXPECT_EQ(h.grid->SortedBackwardsFlag(), backwards);
            ASSERT_TRUE(loopTicks(5));
            EXPECT_EQ(shownObjects(h), before);
            EXPECT_TRUE(h.search.busy());
            gate.open();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
            EXPECT_EQ(shownObjects(h), expected);
            EXPECT_EQ(h.grid->sortColumn(), inPlace.grid->sortColumn());
            EXPECT_EQ(h.grid->sortDirection(), inPlace.grid->sortDirection());
            expectLookUpMatchesRows(h);
        }
    }
}

TEST(GridWork, OnlyTheNewestSortAppliesToTheRowsItWasMadeFrom) {
    // What comes while the first sort waits for the worker, and what the grid then shows.
    struct Case {
        const char* what;
        std::function<void(Harness&, SortLibrary&)> then;
        int column;
        bool backwards;
        int sortResets;  // model resets by sorts
    };
    const Case cases[] = {
        {"another column", [](Harness& h, SortLibrary&) { h.grid->Event_ColumnHeaderClick(GridColumn::Artist); },
         GridColumn::Artist, false, 1},
        {"the same column again", [](Harness& h, SortLibrary&) { h.grid->Event_ColumnHeaderClick(GridColumn::Name); },
         GridColumn::Name, true, 1},
        {"another playlist chosen", [](Harness& h, SortLibrary& lib) { h.host.select(lib.all); }, GridColumn::Name,
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SortLibrary lib;
        Harness h;
        h.filler.asyncFrom = 0;
        h.host.select(lib.list);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
        QSignalSpy resets(h.grid->model(), &QAbstractItemModel::modelReset);
        QueueGate gate(h.filler.work());
        h.grid->Event_ColumnHeaderClick(GridColumn::Name);
        c.then(h, lib);
        const int fillResets = static_cast<int>(resets.size());
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
        // Against the order a small list gets at once from the same rows.
        Harness inPlace;
        inPlace.host.select(h.filler.shownPlaylist());
        inPlace.grid->setSortedBackwardsFlag(c.backwards);
        inPlace.grid->Event_ColumnHeaderClick(c.column);
        EXPECT_EQ(shownObjects(h), shownObjects(inPlace));
        EXPECT_EQ(h.grid->SortIndicatorColumn(), c.column);
        EXPECT_EQ(h.grid->SortedBackwardsFlag(), c.backwards);
        // The fill's own reset aside, one sort came in at most.
        const bool refilled = h.filler.shownPlaylist() != lib.list;
        EXPECT_EQ(static_cast<int>(resets.size()) - fillResets - (refilled ? 1 : 0), c.sortResets);
        expectLookUpMatchesRows(h);
    }
}

TEST(GridWork, ABigSortKeepsTheChosenObjectsTheCurrentRowAndTheView) {
    Harness h;
    h.show();
    h.filler.asyncFrom = 0;
    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 200; ++n) items.push_back(b.item(QString("%1").arg(n, 3, 10, QChar('0')), "A"));
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
    auto waitSorted = [&] { return QTest::qWaitFor([&] { return !h.search.busy(); }, 30000); };
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    ASSERT_TRUE(waitSorted());
    auto rowOf = [&](int n) { return h.grid->gridModel().RowByItem(items[n].get())->index; };
    QItemSelection sel;
    sel.select(h.grid->model()->index(rowOf(10), 0), h.grid->model()->index(rowOf(11), 10));
    sel.select(h.grid->model()->index(rowOf(150), 0), h.grid->model()->index(rowOf(150), 10));
    h.grid->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    h.grid->selectionModel()->setCurrentIndex(h.grid->model()->index(rowOf(11), 2), QItemSelectionModel::NoUpdate);
    int selectionSignals = 0;
    h.grid->SelectionChanged = [&] { ++selectionSignals; };
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);  // descending
    ASSERT_TRUE(waitSorted());
    EXPECT_EQ(h.column(GridColumn::Name).front(), "199");
    expectTheChosenThreeFollowedTheSort(h);
    EXPECT_EQ(h.grid->currentIndex().row(), rowOf(11));
    EXPECT_EQ(h.grid->currentIndex().column(), 2);
    EXPECT_EQ(selectionSignals, 0);  // the same objects stay chosen
    // With nothing selected, nothing is selected afterwards and the view stays.
    h.grid->clearSelection();
    h.grid->setVScrollValue(7);
    h.grid->Event_ColumnHeaderClick(GridColumn::Artist);
    ASSERT_TRUE(waitSorted());
    EXPECT_TRUE(h.grid->selectedRows1().empty());
    EXPECT_EQ(h.grid->VScrollValue(), 7);
}

namespace {
class GridWorkWindow : public mainwindowtest::WindowFixture {
protected:
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        mainwindowtest::WindowFixture::TearDown();
    }
    // The device of songs `titles` chosen, its first category clicked; every fill and
    // sort on the list's worker.
    static void chooseFirstCategoryOf(MainWindow& w, fixtures::DeviceBuilder& b, std::initializer_list<const char*> titles) {
        w.gridFiller().asyncFrom = 0;
        for (const char* t : titles) b.item(QString::fromUtf8(t), "Artist");
        Globals::setSelectedDevice(b.device);
        w.BuildSidebar(QString());
        w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(0), QItemSelectionModel::ClearAndSelect);
    }
};
}  // namespace

TEST_F(GridWorkWindow, TransferIsHeldWhileTheGridIsBeingFilled) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    chooseFirstCategoryOf(w, b, {"Song", "Other"});
    QPushButton* transfer = w.TransferButton();
    // Asked on by the choice, held off until the rows are there.
    EXPECT_FALSE(transfer->isEnabled());
    EXPECT_TRUE(w.enabledAsAsked(transfer));
    EXPECT_EQ(w.ContentView()->Rows(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
    EXPECT_EQ(w.ContentView()->Rows(), 2);
    EXPECT_TRUE(transfer->isEnabled());
    // A search holds it too, until its rows are shown.
    w.SearchText()->setText("Song");
    EXPECT_FALSE(transfer->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
    EXPECT_EQ(w.ContentView()->Rows(), 1);
    EXPECT_TRUE(transfer->isEnabled());
}

TEST_F(GridWorkWindow, TransferIsHeldWhileASortIsPending) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    chooseFirstCategoryOf(w, b, {"b", "c", "a"});
    QPushButton* transfer = w.TransferButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
    ASSERT_TRUE(transfer->isEnabled());
    {
        QueueGate gate(w.gridFiller().work());
        w.ContentView()->Event_ColumnHeaderClick(GridColumn::Name);
        ASSERT_TRUE(loopTicks(5));
        EXPECT_FALSE(transfer->isEnabled());
        EXPECT_TRUE(w.enabledAsAsked(transfer));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
    EXPECT_TRUE(transfer->isEnabled());
    QStringList names;
    for (int r = 1; r <= w.ContentView()->Rows(); ++r) names << w.ContentView()->gridModel().cellText(GridColumn::Name, r);
    EXPECT_EQ(names, QStringList({"a", "b", "c"}));
    EXPECT_EQ(w.CountLabel()->text(), "0 of 3 media files are in the iTunes library");
}

TEST_F(GridWorkWindow, ShowSmartPlaylistsOnABigDeviceGivesTheSidebarOfASmallOne) {
    // The same device and clicks on a window that builds its sidebar at once and on one
    // that builds it on the list's worker.
    struct Shown {
        QStringList names;  // "--" for a separator
        QStringList rows;   // name, badge, colour and picture of each row
        QStringList chosen;
        int gridRows = 0;
        bool stored = false;
        bool operator==(const Shown&) const = default;
    };
    auto look = [](MainWindow& w) {
        Shown s;
        for (const SidebarRow& r : w.sidebarModel()->rows()) {
            s.names << (r.separator ? QStringLiteral("--") : r.playlist->name.get());
            s.rows << (r.separator ? QStringLiteral("--")
                                   : QStringLiteral("%1 %2 %3 %4")
                                         .arg(r.playlist->name.get())
                                         .arg(r.BadgeCount)
                                         .arg(r.TextColor.name(), r.picture));
        }
        for (const auto& p : w.SelectedSidebarPlaylists()) s.chosen << p->name.get();
        s.gridRows = w.ContentView()->Rows();
        s.stored = App::Prefs()->showSmartPlaylists();
        return s;
    };
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    auto held = b.item("Held", "Artist");
    held->inITunes = true;
    b.item("Film", "Director", "Album", "Drama", 2);
    b.playlist("Road Trip", {song, held, song});
    b.playlist("Top Rated", {held, song}, true)->inITunes = true;
    b.playlist("Amber", {song}, true);
    Globals::setSelectedDevice(b.device);
    std::vector<Shown> seen[2];
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "on the worker" : "at once");
        prefs->setShowSmartPlaylists(false);
        MainWindow w;
        if (onWorker) w.sidebarAsyncFrom = 0;
        auto settle = [&] { return QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000); };
        w.BuildSidebar(QString());
        ASSERT_TRUE(settle());
        for (int i = 0; i < w.sidebarModel()->rowCount(); ++i)
            if (w.sidebarModel()->rowAt(i)->playlist->name.get() == QLatin1String("Road Trip"))
                w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(i), QItemSelectionModel::ClearAndSelect);
        ASSERT_TRUE(settle());
        seen[onWorker].push_back(look(w));
        for (int click = 0; click < 2; ++click) {
            const QStringList before = look(w).rows;
            w.ShowSmartPlaylists()->click();
            if (onWorker) {
                // The old rows stay until the worker's are in; Transfer waits for them.
                EXPECT_EQ(look(w).rows, before);
                EXPECT_FALSE(w.TransferButton()->isEnabled());
            }
            ASSERT_TRUE(settle());
            EXPECT_TRUE(w.TransferButton()->isEnabled());
            seen[onWorker].push_back(look(w));
        }
        // A build still being made gives way to a newer one and to a clear.
        w.ShowSmartPlaylists()->click();
        w.BuildSidebar(QStringLiteral("clear"));
        ASSERT_TRUE(settle());
        seen[onWorker].push_back(look(w));
    }
    ASSERT_EQ(seen[0].size(), 4u);
    EXPECT_EQ(seen[1], seen[0]);
    // Ticked: the smart playlists by name and their separator; "Road Trip" still chosen.
    EXPECT_EQ(seen[0][1].names.mid(seen[0][1].names.size() - 5),
              QStringList({"--", "Amber", "Top Rated", "--", "Road Trip"}));
    EXPECT_EQ(seen[0][1].chosen, QStringList({"Road Trip"}));
    EXPECT_TRUE(seen[0][1].stored);
    EXPECT_EQ(seen[0][2], seen[0][0]);
    EXPECT_TRUE(seen[0][3].rows.isEmpty());
}

// ---------------------------------------------------------------- transfer marks on rows made elsewhere

namespace {

// True when `mark` shares its lock with a mark the worker reads of `object` while making its row.
template <class T>
bool sharesALock(const GuardedText& mark, const T& object) {
    const std::mutex* lock = &Marks::stripeFor(&mark);
    return &Marks::stripeFor(&object.copyStatus) == lock || &Marks::stripeFor(&object.transferStatus) == lock;
}

// True when the last object's transfer mark shares its lock with a mark of an object before it.
template <class T>
bool lastSharesALock(const std::vector<std::shared_ptr<T>>& objects) {
    for (size_t k = 0; k + 1 < objects.size(); ++k)
        if (sharesALock(objects.back()->transferStatus, *objects[k])) return true;
    return false;
}

// Items "delta", "alpha", "echo", "charlie", "bravo" (and more when needed) in All Media and
// in a playlist of them all. In both, the last object's transfer mark shares its lock with
// no mark of the objects before it: a worker held there has made every other row.
struct MarkLibrary {
    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> items;
    std::shared_ptr<Playlist> all, list;
    MarkLibrary() {
        for (const char* n : {"delta", "alpha", "echo", "charlie", "bravo"}) items.push_back(b.item(n, "Artist"));
        all = b.category("200 categoryPlaylist: All Media");
        while (lastSharesALock(all->items))
            items.push_back(b.item(QStringLiteral("golf %1").arg(items.size()), "Artist"));
        list = b.playlist("List", items);
        while (lastSharesALock(list->entries)) {
            list->entries.push_back(std::make_shared<PlaylistEntry>(items.front()));
            list->entries.back()->position = static_cast<qint32>(list->entries.size());
        }
    }
    std::shared_ptr<Playlist> view(bool entries) const { return entries ? list : all; }
};

// What a transfer writes into an object's marks.
enum class Mark { CopiedToFolder, Failed, AddedToITunes };

template <class T>
void markObject(T& object, Mark mark) {
    switch (mark) {
    case Mark::CopiedToFolder: object.copyStatus = QStringLiteral("copied"); break;
    case Mark::Failed: object.transferStatus = QStringLiteral("failed"); break;
    case Mark::AddedToITunes:
        object.inITunes = true;
        object.transferStatus = QStringLiteral("copied");
        break;
    }
}

// The first row's object of a view (an item or an entry), marked as `mark` says; none: unmarked.
const void* firstObject(const std::shared_ptr<Playlist>& view, std::optional<Mark> mark = std::nullopt) {
    if (Playlist::isCategoryKey(view->itemKey)) {
        if (mark) markObject(*view->items.front(), *mark);
        return view->items.front().get();
    }
    if (mark) markObject(*view->entries.front(), *mark);
    return view->entries.front().get();
}

// Fills `view` on the worker and holds the worker at the last object's mark once it holds
// that object's row, so every row before it is made; `meanwhile` runs then, the rows come
// in after it.
void fillHeldAtTheLastRow(Harness& h, const std::shared_ptr<Playlist>& view, const std::function<void()>& meanwhile) {
    h.filler.asyncFrom = 0;
    const bool category = Playlist::isCategoryKey(view->itemKey);
    auto lastUses = [&] { return category ? view->items.back().use_count() : view->entries.back().use_count(); };
    const long before = lastUses();
    {
        WorkerGate gate(category ? view->items.back()->transferStatus : view->entries.back()->transferStatus);
        h.host.select(view);
        ASSERT_TRUE(QTest::qWaitFor([&] { return lastUses() > before; }, 30000));
        ASSERT_EQ(h.grid->Rows(), 0);
        meanwhile();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
}

// Each shown object's row style.
std::map<const void*, RowStyle> stylesByObject(const Harness& h) {
    std::map<const void*, RowStyle> out;
    const GridModel& m = h.grid->gridModel();
    for (int r = 0; r < m.rows(); ++r) out[m.row(r)->object()] = m.row(r)->style;
    return out;
}

}  // namespace

TEST(GridWork, ARowMarkedWhileABigSortIsMadeStaysMarked) {
    // The transfer's tick marks a row after a header click copied the rows for the worker.
    struct Case {
        const char* what;
        bool entries;  // the job's playlist shown, else All Media
        const char* status;
        RowStyle style;
    };
    const Case cases[] = {
        {"copied, All Media", false, "copied", RowStyle::Grey},
        {"failed, All Media", false, "failed", RowStyle::Red},
        {"copied, the job's playlist", true, "copied", RowStyle::Grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkLibrary lib;
        lib.items[4]->transferStatus = QStringLiteral("failed");  // red before the sort
        const std::shared_ptr<Playlist> view = lib.view(c.entries);
        Harness h;
        h.filler.asyncFrom = 0;
        h.host.select(view);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
        std::map<const void*, RowStyle> expected = stylesByObject(h);
        QueueGate gate(h.filler.work());
        h.grid->Event_ColumnHeaderClick(GridColumn::Name);
        ASSERT_TRUE(h.filler.working());
        // The copy worker's mark of the first row's object, then the tick that shows it.
        std::deque<std::shared_ptr<MediaItem>> items;
        std::deque<std::shared_ptr<PlaylistEntry>> entries;
        const void* marked = firstObject(view);
        if (c.entries) {
            lib.list->entries.front()->transferStatus = c.status;
            entries.push_back(lib.list->entries.front());
        } else {
            lib.all->items.front()->transferStatus = c.status;
            items.push_back(lib.all->items.front());
        }
        TransferMarks::markRows(h.grid->gridModel(), h.host.selected, lib.list.get(), c.status, items, entries);
        expected[marked] = c.style;
        ASSERT_EQ(stylesByObject(h), expected);
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.busy(); }, 30000));
        EXPECT_EQ(h.column(GridColumn::Name).front(), "alpha");  // the sort came in
        EXPECT_EQ(stylesByObject(h), expected);
        expectLookUpMatchesRows(h);
    }
}

TEST(GridWork, ARowMadeForABigFillWhileItsObjectIsMarkedComesInMarked) {
    // The fill's worker has made the first row when the copy worker marks its object and
    // the grid is told (GridModel::setRowStyle, with no row there yet).
    struct Case {
        const char* what;
        bool entries;  // a playlist's entries, else All Media's items
        bool folder;   // the folder target shown
        bool grey;     // objects in iTunes shown grey
        Mark mark;
        RowStyle style;
    };
    const Case cases[] = {
        {"item copied to the folder", false, true, false, Mark::CopiedToFolder, RowStyle::Grey},
        {"item failed", false, false, false, Mark::Failed, RowStyle::Red},
        {"item added to iTunes, shown grey", false, false, true, Mark::AddedToITunes, RowStyle::Grey},
        {"entry failed", true, false, false, Mark::Failed, RowStyle::Red},
        {"entry added to iTunes, shown grey", true, false, true, Mark::AddedToITunes, RowStyle::Grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkLibrary lib;
        const std::shared_ptr<Playlist> view = lib.view(c.entries);
        Harness h;
        modeltest::prefs().setShowExistingItemsInGreyF(c.grey);
        if (c.folder) h.host.target = UIText::TargetFolder();
        const void* marked = nullptr;
        fillHeldAtTheLastRow(h, view, [&] {
            marked = firstObject(view, c.mark);
            h.grid->gridModel().setRowStyle(marked, c.style);
        });
        if (HasFatalFailure()) return;
        const std::map<const void*, RowStyle> styles = stylesByObject(h);
        ASSERT_EQ(styles.size(), c.entries ? lib.list->entries.size() : lib.all->items.size());
        for (const auto& [object, style] : styles)
            EXPECT_EQ(style, object == marked ? c.style : RowStyle::Normal) << (object == marked ? "marked" : "other");
        expectLookUpMatchesRows(h);
    }
}

TEST(GridWork, RowsMadeForABigFillFollowATargetChosenMeanwhile) {
    // The first object is copied to the folder; the target changes after the worker made
    // its row (the grey choice changes which rows there are: the window fills again then).
    struct Case {
        const char* what;
        bool folderBefore, folderAfter;
        bool grey;
        RowStyle style;
    };
    const Case cases[] = {
        {"folder target chosen", false, true, false, RowStyle::Grey},
        {"iTunes target chosen", true, false, false, RowStyle::Normal},
        {"iTunes target chosen, objects in iTunes shown grey", true, false, true, RowStyle::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MarkLibrary lib;
        const void* first = firstObject(lib.all, Mark::CopiedToFolder);
        Harness h;
        modeltest::prefs().setShowExistingItemsInGreyF(c.grey);
        h.host.target = c.folderBefore ? UIText::TargetFolder() : UIText::TargetITunesLibrary();
        fillHeldAtTheLastRow(h, lib.all, [&] {
            h.host.target = c.folderAfter ? UIText::TargetFolder() : UIText::TargetITunesLibrary();
        });
        if (HasFatalFailure()) return;
        const std::map<const void*, RowStyle> styles = stylesByObject(h);
        ASSERT_EQ(styles.size(), lib.all->items.size());
        for (const auto& [object, style] : styles)
            EXPECT_EQ(style, object == first ? c.style : RowStyle::Normal) << (object == first ? "copied" : "other");
        expectLookUpMatchesRows(h);
    }
}

TEST_F(GridWorkWindow, ShowItemsInITunesClickedWhileABigFillIsMadeIsFollowed) {
    // "Held" is in iTunes; the button is clicked while the category's rows wait for the
    // worker, the sidebar rebuilt at once or on the worker as well.
    struct Case {
        const char* what;
        bool greyBefore;
        bool sidebarOnWorker;
    };
    const Case cases[] = {
        {"shown grey, sidebar at once", false, false},
        {"hidden, sidebar at once", true, false},
        {"shown grey, sidebar on the worker", false, true},
        {"hidden, sidebar on the worker", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prefs->setShowOnlyMissingContent(true);
        prefs->setShowExistingItemsInGreyF(c.greyBefore);
        MainWindow w;
        fixtures::DeviceBuilder b;
        b.item("Held", "Artist")->inITunes = true;
        chooseFirstCategoryOf(w, b, {"Song", "Other"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
        const std::shared_ptr<Playlist> shown = w.gridFiller().shownPlaylist();
        ASSERT_TRUE(shown);
        if (c.sidebarOnWorker) w.sidebarAsyncFrom = 0;
        ASSERT_TRUE(w.ShowInITunesButton()->isEnabled());
        {
            QueueGate gate(w.gridFiller().work());
            w.CategoryView_SelectionChanged(w.CategoryView());  // the category's rows asked again
            ASSERT_EQ(w.ContentView()->Rows(), 0);
            w.ShowInITunesButton()->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
        ASSERT_TRUE(drainEvents());
        EXPECT_EQ(App::Prefs()->showExistingItemsInGreyF(), !c.greyBefore);
        ASSERT_EQ(w.gridFiller().shownPlaylist(), shown);
        const GridRow* held = w.ContentView()->gridModel().RowByItem(b.device->MediaItemAt(0).get());
        if (c.greyBefore) {
            EXPECT_EQ(held, nullptr);
            EXPECT_EQ(w.ContentView()->Rows(), 2);
        } else {
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(held->style, RowStyle::Grey);
            EXPECT_EQ(w.ContentView()->Rows(), 3);
        }
        Globals::setSelectedDevice(nullptr);
    }
}

TEST_F(GridWorkWindow, ADeviceSwitchedWhileItsBigSidebarIsMadeNeverShowsItsRows) {
    // The first device's sidebar waits for the list's worker while another device is chosen.
    struct Case {
        const char* what;
        std::function<void(MainWindow&, const std::shared_ptr<MediaDevice>&)> switchTo;  // nil: none
    };
    const Case cases[] = {
        {"nothing switched", nullptr},
        {"through the device list", [](MainWindow& w, const std::shared_ptr<MediaDevice>&) { w.DevicePopup()->setListIndex(1); }},
        {"the selection alone", [](MainWindow&, const std::shared_ptr<MediaDevice>& d) { Globals::setSelectedDevice(d); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::DeviceBuilder first, second;
        auto song = first.item("Song", "Artist");
        first.playlist("Road Trip", {song});
        second.playlist("Other", {second.item("Other", "Artist")});
        first.device->setUniqueDeviceID(QStringLiteral("A1"));
        second.device->setUniqueDeviceID(QStringLiteral("B2"));
        MediaDevice::Devices = {first.device, second.device};
        std::set<const Playlist*> firstsPlaylists;
        for (const auto& p : first.device->CategoryPlaylistsSnapshot()) firstsPlaylists.insert(p.get());
        for (const auto& p : first.device->PlaylistsSnapshot()) firstsPlaylists.insert(p.get());
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        w.sidebarAsyncFrom = 0;
        w.DevicePopup()->DeleteAllRows();
        w.DevicePopup()->AddRow(QStringLiteral("Alpha"), QStringLiteral("A1"));
        w.DevicePopup()->AddRow(QStringLiteral("Beta"), QStringLiteral("B2"));
        Globals::setSelectedDevice(first.device);
        // Every set of rows the sidebar takes, counted where any is the first device's.
        int firstsShown = 0;
        auto look = [&] {
            const std::vector<SidebarRow>& rows = w.sidebarModel()->rows();
            if (std::any_of(rows.begin(), rows.end(),
                            [&](const SidebarRow& r) { return !r.separator && firstsPlaylists.count(r.playlist.get()); }))
                ++firstsShown;
        };
        QObject::connect(w.sidebarModel(), &QAbstractItemModel::modelReset, &w, look);
        {
            QueueGate gate(w.gridFiller().work());
            w.BuildSidebar(QString());
            ASSERT_TRUE(loopTicks(5));
            ASSERT_EQ(w.sidebarModel()->rowCount(), 0);
            if (c.switchTo) c.switchTo(w, second.device);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.mediaSearch().busy(); }, 30000));
        ASSERT_TRUE(drainEvents());
        look();
        EXPECT_EQ(firstsShown > 0, !c.switchTo);
        EXPECT_EQ(Globals::SelectedDevice(), c.switchTo ? second.device : first.device);
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
    }
}
