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
#include <future>
#include <mutex>
#include <set>

#include "core/Globals.h"
#include "model/Marks.h"
#include "ui/GridTestSupport.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"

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
