// The media list's work off the main thread: a big playlist's fill and every search run
// on the grid's work queue; the window's event loop keeps going while they do, results
// come back in the order asked, and only the newest choice or keystroke is shown.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <mutex>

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

namespace {
class GridWorkWindow : public mainwindowtest::WindowFixture {
protected:
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        mainwindowtest::WindowFixture::TearDown();
    }
};
}  // namespace

TEST_F(GridWorkWindow, TransferIsHeldWhileTheGridIsBeingFilled) {
    MainWindow w;
    w.gridFiller().asyncFrom = 0;
    fixtures::DeviceBuilder b;
    b.item("Song", "Artist");
    b.item("Other", "Artist");
    Globals::setSelectedDevice(b.device);
    w.BuildSidebar(QString());
    QPushButton* transfer = w.TransferButton();
    w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(0), QItemSelectionModel::ClearAndSelect);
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
