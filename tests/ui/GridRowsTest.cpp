// Rows of the media list: styles by marks, cell texts, the "Order" column, scroll memory
// per playlist and the count line.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "ui/GridTestSupport.h"

using namespace gridtest;

namespace {

// One case of the style table. The entry flag decides which object carries the marks, a
// PlaylistEntry or the MediaItem itself. The shown flag is the expected result of FillGridRow, and
// style is compared just for shown rows, so the Normal in the left-out cases is a mere
// placeholder.
struct StyleCase {
    const char* name;
    bool entry;
    bool inITunes;
    bool greyPref;
    const char* target;
    const char* copyStatus;
    const char* transferStatus;
    bool shown;
    RowStyle style;
};

}  // namespace

// The table fixes the precedence of the rules. The iTunes mark comes before a failed transfer, so
// the second case is grey although it failed; a copied item at a folder target beats a failure
// too, and red remains for failures that neither rule has claimed.
TEST(GridRows, StyleByMarks) {
    const StyleCase cases[] = {
        {"item in iTunes, grey off: left out", false, true, false, "iTunes Library", "", "", false, RowStyle::Normal},
        {"item in iTunes, grey on: grey", false, true, true, "iTunes Library", "", "failed", true, RowStyle::Grey},
        {"plain item", false, false, false, "iTunes Library", "", "", true, RowStyle::Normal},
        {"copied item, folder target: grey", false, false, false, "Folder", "copied", "", true, RowStyle::Grey},
        {"copied item, iTunes target: normal", false, false, false, "iTunes Library", "copied", "", true,
         RowStyle::Normal},
        {"copied wins over failed at the folder", false, false, false, "Folder", "copied", "failed", true,
         RowStyle::Grey},
        {"failed item: red", false, false, false, "iTunes Library", "", "failed", true, RowStyle::Red},
        {"entry in iTunes, grey off: left out", true, true, false, "Folder", "", "", false, RowStyle::Normal},
        {"entry in iTunes, grey on: grey", true, true, true, "Folder", "", "", true, RowStyle::Grey},
        {"entry of a copied item: no folder rule", true, false, false, "Folder", "copied", "", true, RowStyle::Normal},
        {"failed entry: red", true, false, false, "Folder", "", "failed", true, RowStyle::Red},
    };
    Harness h;
    fixtures::DeviceBuilder b;
    for (const StyleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Preference and target are set again in each round, before the fill, because all cases
        // share one harness and a value left from the previous round would change the outcome.
        modeltest::prefs().setShowExistingItemsInGreyF(c.greyPref);
        h.host.target = QString::fromLatin1(c.target);
        auto item = b.item("Song", "Artist");
        std::unique_ptr<GridRow> row;
        if (c.entry) {
            auto e = std::make_shared<PlaylistEntry>(item);
            // An entry has iTunes and transfer marks of its own, separate from those of the item
            // it wraps, so the case's values go on the entry here.
            e->inITunes = c.inITunes;
            e->transferStatus = c.transferStatus;
            item->copyStatus = c.copyStatus;  // the entry's item: entries do not look at it
            row = std::make_unique<GridRow>(e);
        } else {
            item->inITunes = c.inITunes;
            item->copyStatus = c.copyStatus;
            item->transferStatus = c.transferStatus;
            row = std::make_unique<GridRow>(item);
        }
        // A stale record of the object must go when the object is refused.
        GridRow stale;
        // Seeding the look-up makes both branches below prove a write: a shown row has to replace
        // the seed and a refused one has to remove it. Without the seed, a null result after a
        // refusal could also come from doing nothing.
        h.grid->gridModel().setRowByItem(row->object(), &stale);
        EXPECT_EQ(h.filler.FillGridRow(*row), c.shown);
        if (c.shown) {
            EXPECT_EQ(row->style, c.style);
            EXPECT_EQ(h.grid->gridModel().RowByItem(row->object()), row.get());
        } else {
            EXPECT_EQ(h.grid->gridModel().RowByItem(row->object()), nullptr);
        }
    }
}

// The unit is MB below 1024 MB and GB from there on, with one decimal. 5452595 / 1048576 is just
// under 5.2 and prints as 5.2 MB; 1200 MB are 1.17 GB and print as 1,2 GB.
TEST(GridRows, SizeTexts) {
    struct Case {
        const char* locale;
        quint64 bytes;
        const char* text;
    };
    const Case cases[] = {
        {"de_DE", 0, "0,1 MB"},                      // only this exact text is raised
        {"en_US", 0, "0.0 MB"},                      // another separator stays as formatted
        {"de_DE", 1073741824ull, "1,0 GB"},          // exactly 1024 MB
        {"en_US", 1073741824ull, "1.0 GB"},
        {"en_US", 1073699799ull, "1024.0 MB"},       // 1023.96 MB: the unit is chosen before rounding
        {"en_US", 5452595ull, "5.2 MB"},
        {"en_US", 1610612736000ull, "1500.0 GB"},    // no grouping separator
        {"de_DE", 1048576ull * 1200, "1,2 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale + std::string(" ") + std::to_string(c.bytes));
        // The size function is given the bytes alone and takes its decimal separator from the
        // locale in force, so the scope has to stand before the call and be renewed for each case.
        LocaleScope scope(QString::fromLatin1(c.locale));
        EXPECT_EQ(GridTexts::sizeText(c.bytes), QString::fromLatin1(c.text));
    }
}

// The track count decides about the slash: without a count the number stands alone, while a count
// without a number still gives 0/12. The cell is empty when both are zero.
TEST(GridRows, TrackAndYearTexts) {
    EXPECT_EQ(GridTexts::trackText(3, 12), "3/12");
    EXPECT_EQ(GridTexts::trackText(3, 0), "3");
    EXPECT_EQ(GridTexts::trackText(0, 12), "0/12");
    EXPECT_EQ(GridTexts::trackText(0, 0), "");
    EXPECT_EQ(GridTexts::yearText(0), "");
    EXPECT_EQ(GridTexts::yearText(1999), "1999");  // no grouping: not "1,999"
}

// The locale is fixed before the fill because the size cell depends on it: 3 * 1048576 bytes have
// to read 3.0 MB, with a point.
TEST(GridRows, CellsOfItemsAndEntries) {
    LocaleScope scope("en_US");
    Harness h;
    fixtures::DeviceBuilder b;
    // Markup in a name has to reach the cell as literal characters, neither interpreted nor
    // stripped.
    auto i = b.item("<b>Name</b>", "Artist", "Album", "Rock", 1);
    i->totalTimeText = "3:45";
    i->size = 3 * 1048576;
    i->trackNumber = 2;
    i->trackCount = 9;
    i->year = 2001;
    i->comment = "note";
    // The same item is listed twice and has to give two rows, since each position in the playlist
    // is an entry of its own.
    auto p = b.playlist("List", {i, i});
    h.host.select(p);
    ASSERT_EQ(h.grid->Rows(), 2);
    const QStringList expected = {"1", "<b>Name</b>", "Artist", "Album", "Rock", "3:45", "3.0 MB", "2/9", "2001",
                                  i->categoryText(), "note"};
    // The column comes first and the row second, both counted from 1, hence c - 1 for the
    // zero-based list.
    for (int c = 1; c <= 11; ++c) EXPECT_EQ(h.grid->gridModel().cellText(c, 1), expected[c - 1]) << c;
    // "Order" is the position in the playlist, not a property of the item: both rows show the same
    // item with track number 2, yet the first reads 1 and the second 2.
    EXPECT_EQ(h.grid->gridModel().cellText(1, 2), "2");
    // Category rows leave "Order" empty.
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    EXPECT_EQ(h.grid->gridModel().cellText(1, 1), "");
    EXPECT_EQ(h.grid->gridModel().cellText(2, 1), "<b>Name</b>");
}

// A category has no order to show, so the column shrinks to a width of 1. The minimum has to drop
// along with it, since 1 lies below the 20 that applies to playlists.
TEST(GridRows, OrderColumnWidthByPlaylistKind) {
    Harness h;
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto p = b.playlist("List", {a});
    h.host.select(p);
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Order), 45);
    EXPECT_EQ(h.grid->ColMinWidth(GridColumn::Order), 20);
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Order), 1);
    EXPECT_EQ(h.grid->ColMinWidth(GridColumn::Order), 1);
    // The other columns keep their widths across fills.
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Name), 250);
}

// The names are added as c, a, b, so a fill that sorted on its own would show at once.
TEST(GridRows, FillKeepsFillOrderUntilTheFirstSortAndHidesItemsInITunes) {
    Harness h;
    fixtures::DeviceBuilder b;
    b.item("c", "1");
    auto hidden = b.item("a", "2");
    b.item("b", "3");
    hidden->inITunes = true;
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    // The same state in two numberings: the grid counts columns from 1 and uses 0 for none, while
    // Qt's header counts sections from 0 and uses -1 for none.
    EXPECT_EQ(h.grid->SortIndicatorColumn(), 0);
    EXPECT_EQ(h.grid->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"c", "b"}));
    EXPECT_EQ(h.grid->gridModel().RowByItem(hidden.get()), nullptr);
    // Hidden objects still count: 1 of 3 is in the library.
    EXPECT_EQ(h.count->text(), "1 of 3 media files are in the iTunes library");
    // Grey display shows it.
    modeltest::prefs().setShowExistingItemsInGreyF(true);
    // The preference is read while rows are being filled, so the category is selected again before
    // the rows are compared.
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"c", "a", "b"}));
    EXPECT_EQ(h.grid->gridModel().RowByItem(hidden.get())->style, RowStyle::Grey);
}

// The second argument of FillGrid decides what a nil playlist does to the rows already there. An
// empty playlist differs from nil: it is a real selection, with a count of 0 of 0.
TEST(GridRows, NilAndEmptyFills) {
    Harness h;
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto all = b.category("200 categoryPlaylist: All Media");
    h.host.select(all);
    ASSERT_EQ(h.grid->Rows(), 1);
    // nil without clearing: only the count line empties.
    h.filler.FillGrid(nullptr, false);
    EXPECT_EQ(h.count->text(), "");
    EXPECT_EQ(h.grid->Rows(), 1);
    // A playlist without entries: no rows, no scroll key, but a count line.
    auto empty = b.playlist("Empty", {});
    h.host.select(empty);
    EXPECT_EQ(h.grid->Rows(), 0);
    EXPECT_FALSE(h.filler.hasScrollPosition(empty.get()));
    EXPECT_EQ(h.count->text(), "0 of 0 playlist items are in the iTunes library");
    // nil with clearing empties rows and the row look-up.
    h.host.select(all);
    h.filler.FillGrid(nullptr, true);
    EXPECT_EQ(h.grid->Rows(), 0);
    EXPECT_EQ(h.grid->gridModel().RowByItem(a.get()), nullptr);
    EXPECT_EQ(h.filler.shownPlaylist(), nullptr);
}

// Positions belong to the playlist object, not to its content: both playlists hold the same 300
// items and still keep separate places. The length leaves room to scroll to row 120.
TEST(GridRows, ScrollPositionPerPlaylist) {
    Harness h;
    h.show();
    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 300; ++n) items.push_back(b.item(QString("Song %1").arg(n, 3, 10, QChar('0')), "A"));
    auto first = b.playlist("First", items);
    auto second = b.playlist("Second", items);
    h.host.select(first);
    EXPECT_EQ(h.grid->VScrollValue(), 1);
    EXPECT_EQ(h.filler.scrollPosition(first.get()), 1);
    // The user scrolls: remembered for the selected playlist.
    QApplication::processEvents();
    // Qt updates an item view's scroll range in a delayed layout, so events are processed first; a
    // value set earlier could be cut to the old range. The bar counts from 0 and VScrollValue from
    // 1, so 119 reads as 120.
    h.grid->verticalScrollBar()->setValue(119);
    EXPECT_EQ(h.grid->VScrollValue(), 120);
    EXPECT_EQ(h.filler.scrollPosition(first.get()), 120);
    h.host.select(second);
    EXPECT_EQ(h.grid->VScrollValue(), 1);
    QApplication::processEvents();
    h.grid->verticalScrollBar()->setValue(9);
    // No events are processed between the scroll and this switch, so the position has to be
    // recorded as the bar moves.
    h.host.select(first);
    EXPECT_EQ(h.grid->VScrollValue(), 120);
    h.host.select(second);
    EXPECT_EQ(h.grid->VScrollValue(), 10);
    // Another device: every playlist starts at the top.
    h.filler.clearScrollPositions();
    h.host.select(first);
    EXPECT_EQ(h.grid->VScrollValue(), 1);
}

// The sync mode is compared as a whole: a text that merely begins with "iTunes Library" gets the
// folder wording. The category flag chooses between media files and playlist items.
TEST(GridRows, CountLineTable) {
    struct Case {
        int present, total;
        bool category;
        const char* syncMode;
        const char* text;
    };
    const Case cases[] = {
        {95, 120, true, "iTunes Library", "95 of 120 media files are in the iTunes library"},
        {0, 0, false, "iTunes Library", "0 of 0 playlist items are in the iTunes library"},
        {3, 4, false, "Folder", "3 of 4 playlist items have been copied to folder"},
        {3, 4, true, "iTunes Library, Meta Data Only", "3 of 4 media files have been copied to folder"},
        {1234, 5678, true, "iTunes Library", "1234 of 5678 media files are in the iTunes library"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GridFiller::countLine(c.present, c.total, c.category, QString::fromLatin1(c.syncMode)),
                  QString::fromLatin1(c.text));
    }
}

// Target and stored mode are set to disagree, so the wording reveals which one was read. The
// numbers stay at 1 of 2 in both modes.
TEST(GridRows, CountLineFollowsTheStoredSyncModeNotThePopup) {
    Harness h;
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    b.item("B", "Y");
    a->inITunes = true;
    auto all = b.category("200 categoryPlaylist: All Media");
    h.host.target = UIText::TargetITunesLibrary();
    modeltest::prefs().setSyncMode(UIText::TargetFolder());
    h.host.select(all);
    EXPECT_EQ(h.count->text(), "1 of 2 media files have been copied to folder");
    modeltest::prefs().setSyncMode(UIText::TargetITunesLibrary());
    h.filler.ShowPlaylistCounts(all.get());
    EXPECT_EQ(h.count->text(), "1 of 2 media files are in the iTunes library");
    h.filler.ShowPlaylistCounts(nullptr);  // nil keeps the line
    EXPECT_EQ(h.count->text(), "1 of 2 media files are in the iTunes library");
}

// Rendered pixels are checked here, not the style value, so painting that ignored the style would
// be noticed. The scans rely on the fill order: failed, held, plain.
TEST(GridRows, StylesArePaintedInTheirColours) {
    Harness h;
    h.show();
    modeltest::prefs().setShowExistingItemsInGreyF(true);
    fixtures::DeviceBuilder b;
    auto failed = b.item("WWWWWWWW", "A");
    failed->transferStatus = "failed";
    auto held = b.item("WWWWWWWW", "B");
    held->inITunes = true;
    b.item("WWWWWWWW", "C");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    QApplication::processEvents();
    const QImage image = h.grid->viewport()->grab().toImage();
    // The darkest pixel of each row's "Name" cell and whether any is clearly red.
    auto scan = [&](int row0) {
        const QRect cell(h.grid->columnViewportPosition(GridColumn::Name - 1), h.grid->rowViewportPosition(row0),
                         h.grid->columnWidth(GridColumn::Name - 1), h.grid->rowHeight(row0));
        int darkest = 255;
        bool red = false;
        // QRect's bottom and right are the last pixels inside the cell, so both loops leave out
        // one pixel on every side and keep grid lines out of the measurement.
        for (int y = cell.top() + 1; y < cell.bottom(); ++y) {
            for (int x = cell.left() + 1; x < cell.right(); ++x) {
                // The image is in device pixels: at a ratio of 2, the point (10, 5) of the
                // viewport is pixel (20, 10).
                const QColor c = image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio());
                // The lowest channel counts as darkness. Saturated red scores low as well, which
                // is why the red row is judged by the flag alone.
                darkest = std::min(darkest, std::min({c.red(), c.green(), c.blue()}));
                // Grey and black have equal channels, so they cannot exceed 200 in red while
                // staying below 130 in the other two.
                if (c.red() > 200 && c.green() < 130 && c.blue() < 130) red = true;
            }
        }
        return std::make_pair(darkest, red);
    };
    const auto [redDarkest, isRed] = scan(0);
    EXPECT_TRUE(isRed);
    const auto [greyDarkest, greyIsRed] = scan(1);
    EXPECT_FALSE(greyIsRed);
    EXPECT_GE(greyDarkest, 100);  // nothing darker than the grey text
    EXPECT_LT(greyDarkest, 200);  // but text is there
    const auto [normalDarkest, normalIsRed] = scan(2);
    EXPECT_FALSE(normalIsRed);
    EXPECT_LT(normalDarkest, 60);
}
