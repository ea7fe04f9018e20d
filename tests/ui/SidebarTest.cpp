// The category sidebar: its rows, badges and name shortening, and the window's build.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTreeView>
#include <algorithm>

#include "core/Globals.h"
#include "fixtures/ModelBuilder.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"
#include "ui/widgets/MessageGridView.h"
#include "ui/MainWindowTestSupport.h"

namespace {

// Checks the category sidebar at three levels. The first tests call the static functions of
// Sidebar on a device put together by the fixture builder, so rows, badge counts, badge geometry
// and shortened names are compared without a window. The drawing test then paints a real tree with
// the sidebar's model and delegate and looks for text pixels near the badge. The window tests put
// a device into Globals, call BuildSidebar and read the result back through the model and the
// selection, so the device has to be set before each build that is to show it. Preferences and the
// selected device are shared beyond a single window.
QStringList rowKeys(const std::vector<SidebarRow>& rows) {
    QStringList out;
    // The first three characters are enough to tell categories apart: "200 categoryPlaylist: All
    // Media" becomes "200".
    for (const auto& r : rows) out << (r.separator ? QStringLiteral("--") : r.playlist->itemKey.left(3));
    return out;
}

// buildRows takes the separator playlist from its caller, so each test passes one that carries the
// separator key.
std::shared_ptr<Playlist> separator() {
    auto p = std::make_shared<Playlist>();
    p->itemKey = Sidebar::separatorKey();
    return p;
}

// The lists are compared in order, so this fixes the sequence as well as the set. The number of
// entries matters too: other tests count on rows 0 to 7 being categories and row 8 being the
// separator.
const QStringList kEightCategories{"200", "300", "400", "500", "600", "700", "900", "950"};

}  // namespace

TEST(SidebarRows, EmptyDeviceShowsEightCategoriesAndOneSeparator) {
    fixtures::DeviceBuilder b;
    const auto rows = Sidebar::buildRows(*b.device, {}, separator());
    EXPECT_EQ(rowKeys(rows), kEightCategories + QStringList{"--"});
    for (const auto& r : rows) {
        if (!r.separator) { EXPECT_EQ(r.BadgeCount, 0); }
    }
}

TEST(SidebarRows, BlocksFollowTheSettings) {
    struct Case {
        bool unknownItem, smartPlaylist, showSmart;
        QStringList tail;  // rows after the categories
    };
    // The expected tails put "b" before "C" although the test adds "C" first. That pins an order
    // by name that ignores case: by character code "C" (0x43) would come before "b" (0x62).
    const Case cases[] = {
        // Unknown appears last among the categories, without a picture.
        {true, false, false, {"990", "--", "user:b", "user:C"}},
        {false, true, true, {"--", "smart:s", "--", "user:b", "user:C"}},
        // Smart playlists shown but none there: no second separator.
        {false, false, true, {"--", "user:b", "user:C"}},
        // Smart playlists hidden appear nowhere.
        {false, true, false, {"--", "user:b", "user:C"}},
    };
    for (const Case& c : cases) {
        fixtures::DeviceBuilder b;
        auto song = b.item("Song", "Artist");
        // Only the case that expects a "990" row adds this item.
        if (c.unknownItem) b.item("Odd", "Artist", "Album", "Pop", 0x40000000);
        b.playlist("C", {song});
        b.playlist("b", {song});
        if (c.smartPlaylist) b.playlist("s", {song}, true);
        Sidebar::BuildOptions options;
        options.showSmartPlaylists = c.showSmart;
        const auto rows = Sidebar::buildRows(*b.device, options, separator());
        QStringList tail;
        // Skips the eight fixed categories. A "990" row follows them directly, so it lands at
        // index 8 and is the first entry of the tail.
        for (size_t i = 8; i < rows.size(); ++i) {
            const auto& r = rows[i];
            if (r.separator) tail << "--";
            else if (Playlist::isCategoryKey(r.playlist->itemKey)) tail << r.playlist->itemKey.left(3);
            else tail << (r.playlist->isSmart ? "smart:" : "user:") + r.playlist->name.get();
        }
        EXPECT_EQ(tail, c.tail) << c.unknownItem << c.smartPlaylist << c.showSmart;
        // Looks through the whole list, not just the tail. In cases without a "990" row nothing
        // matches and nothing is checked.
        for (const auto& r : rows)
            if (!r.separator && r.playlist->itemKey.startsWith("990")) { EXPECT_TRUE(r.picture.isEmpty()); }
    }
}

TEST(SidebarRows, PlaylistsHeldByITunesAreGreyOnlyWhileTheBoxRules) {
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    auto held = b.playlist("Held", {song});
    held->inITunes = true;
    // Both passes use the same device and the same held playlist, so a change of colour can come
    // only from the option.
    for (bool rule : {false, true}) {
        Sidebar::BuildOptions options;
        options.greyPlaylistsInITunes = rule;
        const auto rows = Sidebar::buildRows(*b.device, options, separator());
        // The only playlist follows the categories and the separator, so back() is "Held" and
        // front() is the first category.
        EXPECT_EQ(rows.back().TextColor, rule ? QColor(0x7E, 0x7E, 0x7E) : QColor(0xEC, 0xEC, 0xEC));
        EXPECT_EQ(rows.front().TextColor, QColor(0xEC, 0xEC, 0xEC));  // categories never grey
    }
}

TEST(SidebarBadges, CountsWhatTheTargetLacks) {
    fixtures::DeviceBuilder b;
    auto a = b.item("A", "X");
    auto c = b.item("C", "X");
    // The same item goes in twice, giving three entries for two items. This is what makes the
    // playlist's count differ from a count of items.
    auto list = b.playlist("L", {a, c, a});
    a->inITunes = true;
    // Marks only the second entry of the repeated item. Entries 0 and 1 stay missing, hence 2 for
    // the playlist, while "All Media" sees item a as held and lacks only c, hence 1.
    list->entries[2]->inITunes = true;
    c->copyStatus = QStringLiteral("copied");
    auto all = b.category(QStringLiteral("200 categoryPlaylist: All Media"));

    // Runs after the flags are set and before the counts are read. The second call, with true,
    // changes only how the copied item c is treated, which takes "All Media" from 1 to 0.
    Sidebar::RecomputeInITunes(*b.device, false);
    EXPECT_EQ(Sidebar::MissingCount(*all), 1);   // c is only copied to a folder
    EXPECT_EQ(Sidebar::MissingCount(*list), 2);  // entries count, not items
    // While the folder target is shown, what this run copied there counts as held.
    Sidebar::RecomputeInITunes(*b.device, true);
    EXPECT_EQ(Sidebar::MissingCount(*all), 0);
}

TEST(SidebarBadges, Geometry) {
    struct Case {
        int labelWidth, rowWidth, rowHeight;
        int left, width, textLeft, baseline;
    };
    // The text is centred with integer division. For a label of 20 the badge is 20 + 13 = 33 wide,
    // starts at 200 - 5 - 33 = 162, and its text starts at 162 + (33 - 20) / 2 = 168. For a label
    // of 3 the sum is 16, so the minimum of 18 applies: left 177, text at 177 + 15 / 2 = 184.
    const Case cases[] = {
        {3, 200, 22, 177, 18, 184, 14},   // never narrower than 18
        {5, 200, 22, 177, 18, 183, 14},
        {20, 200, 22, 162, 33, 168, 14},  // label + 13, right edge 5 inside
    };
    for (const Case& c : cases) {
        const auto g = Sidebar::badgeFor(c.labelWidth, c.rowWidth, c.rowHeight);
        EXPECT_EQ(g.left, c.left) << c.labelWidth;
        EXPECT_EQ(g.width, c.width) << c.labelWidth;
        EXPECT_EQ(g.textLeft, c.textLeft) << c.labelWidth;
        EXPECT_EQ(g.baseline, c.baseline) << c.labelWidth;
        // Ties the two columns together, so a mistyped pair in the table fails as well: 162 + 33 =
        // 195 = 200 - 5.
        EXPECT_EQ(g.left + g.width, c.rowWidth - 5);
    }
}

TEST(SidebarBadges, ShorteningStopsAtTheEmptyText) {
    // Every character counts 10, so the results don't depend on an installed font and "..." alone
    // takes 30.
    const auto measure = [](const QString& t) { return static_cast<int>(t.size()) * 10; };
    struct Case {
        QString full;
        int available;
        QString shown;
    };
    // A text exactly as wide as the space still fits. With 50 available, "ab..." measures 50 and
    // stays; with 45 it is too wide, and one more character goes to give "a..." at 40.
    const Case cases[] = {
        {"abcdef", 60, "abcdef"},  // fits: whole, no "..."
        {"abcdef", 45, "a..."},
        {"abcdef", 50, "ab..."},
        {"abcdef", 0, "..."},   // even "..." does not fit: the loop ends at the empty text
        {"abcdef", -20, "..."},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Sidebar::shortenText(c.full, c.available, measure), c.shown) << c.available;
}

TEST(SidebarBadges, PrefixGoesOnlyBeforePlaylistNames) {
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    auto user = b.playlist("Mix", {song});
    auto all = b.category(QStringLiteral("200 categoryPlaylist: All Media"));
    // The prefix needs both the flag and a playlist that is not a category: "All Media" keeps its
    // plain name even with the flag on.
    EXPECT_EQ(Sidebar::fullText(*user, true, "Phone: "), "Phone: Mix");
    EXPECT_EQ(Sidebar::fullText(*user, false, "Phone: "), "Mix");
    EXPECT_EQ(Sidebar::fullText(*all, true, "Phone: "), all->name.get());
}

// ---------------------------------------------------------------- on the window

class SidebarWindow : public mainwindowtest::WindowFixture {
protected:
    void TearDown() override {
        // The selected device is global, so it would otherwise carry over into the next test.
        // Doing it here also covers tests that stop early at a failed ASSERT or don't reset it
        // themselves.
        Globals::setSelectedDevice(nullptr);
        mainwindowtest::WindowFixture::TearDown();
    }
    QStringList shownNames(MainWindow& w) {
        QStringList out;
        auto* model = w.sidebarModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            const auto* r = model->rowAt(i);
            out << (r->separator ? QStringLiteral("--") : r->playlist->name.get());
        }
        return out;
    }
};

TEST_F(SidebarWindow, BuildClearAndReadingKeepTheRules) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    auto mix = b.playlist("Mix", {song});
    Globals::setSelectedDevice(b.device);

    w.BuildSidebar(QString());
    // Eight categories, one separator and "Mix" make ten.
    ASSERT_EQ(w.SidebarRootCount(), 10);
    EXPECT_EQ(shownNames(w).last(), "Mix");
    EXPECT_TRUE(w.hasNodeByPlaylist());

    // A read under way leaves the tree as it is.
    b.device->ReadingF = true;
    // The device gains a playlist while it is marked as being read. A build that went ahead would
    // show eleven rows, so the unchanged ten proves that it was skipped.
    b.playlist("Later", {song});
    w.BuildSidebar(QString());
    EXPECT_EQ(w.SidebarRootCount(), 10);
    b.device->ReadingF = false;

    // The selection comes back by playlist: a row more above it does not move it.
    w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(9), QItemSelectionModel::ClearAndSelect);
    // "Later" now sorts in at row 9 and pushes "Mix" to row 10. Restoring the selection by row
    // number would pick "Later".
    w.BuildSidebar(QString());
    ASSERT_EQ(w.SidebarRootCount(), 11);
    auto selected = w.SelectedSidebarPlaylists();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front()->name.get(), "Mix");

    // "clear" empties the tree although a device is still selected. The build after it, with no
    // device, must leave the tree empty.
    w.BuildSidebar(QStringLiteral("clear"));
    EXPECT_EQ(w.SidebarRootCount(), 0);
    Globals::setSelectedDevice(nullptr);
    w.BuildSidebar(QString());
    EXPECT_EQ(w.SidebarRootCount(), 0);
    (void)mix;
}

TEST_F(SidebarWindow, RebuildsKeepTheChosenPlaylists) {
    // What changes between two builds, and which playlists are chosen before and after.
    struct Case {
        const char* what;
        bool smartBefore, smartAfter;
        QStringList chosen;
        const char* removed;  // a playlist gone from the device before the second build
        bool reread;          // the device's playlists are new objects with the same keys
        QStringList after;
    };
    // Switching smart playlists on moves the rows below. Before, "Quiet Evening" is row 9 and
    // "Road Trip" row 10; after, row 9 is "Top Rated", row 10 a second separator, and the two
    // follow at 11 and 12. A selection kept by position would therefore land on the wrong
    // playlist.
    const Case cases[] = {
        {"smart playlists switched on", false, true, {"Quiet Evening"}, nullptr, false, {"Quiet Evening"}},
        {"smart playlists switched off", true, false, {"Road Trip"}, nullptr, false, {"Road Trip"}},
        {"the chosen smart playlist hidden", true, false, {"Top Rated"}, nullptr, false, {}},
        {"one of two hidden", true, false, {"Top Rated", "Road Trip"}, nullptr, false, {"Road Trip"}},
        {"the chosen playlist removed", false, false, {"Quiet Evening"}, "Quiet Evening", false, {}},
        {"a category and a playlist", false, true, {"Music", "Road Trip"}, nullptr, false, {"Music", "Road Trip"}},
        {"the device read again", false, true, {"Quiet Evening"}, nullptr, true, {"Quiet Evening"}},
        {"nothing chosen", false, true, {}, nullptr, false, {}},
    };
    auto names = [](const std::vector<std::shared_ptr<Playlist>>& list) {
        QStringList out;
        for (const auto& p : list) out << p->name.get();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow w;
        fixtures::DeviceBuilder b;
        auto song = b.item("Song", "Artist");
        b.playlist("Road Trip", {song});
        b.playlist("Quiet Evening", {song});
        b.playlist("Top Rated", {song}, true);
        Globals::setSelectedDevice(b.device);
        // Set before the build, because the preference decides which rows that build creates.
        prefs->setShowSmartPlaylists(c.smartBefore);
        w.BuildSidebar(QString());
        // The rows are gathered first and selected in one step. Selecting them one at a time with
        // ClearAndSelect would keep only the last one.
        QItemSelection chosen;
        for (int i = 0; i < w.sidebarModel()->rowCount(); ++i) {
            const SidebarRow* r = w.sidebarModel()->rowAt(i);
            if (!r->separator && c.chosen.contains(r->playlist->name.get()))
                chosen.select(w.sidebarModel()->index(i), w.sidebarModel()->index(i));
        }
        w.CategoryView()->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
        // Makes sure every name in the case was found and selected. Otherwise a misspelt name
        // could make an expected empty result pass for the wrong reason.
        ASSERT_EQ(names(w.SelectedSidebarPlaylists()).size(), c.chosen.size());

        if (c.removed) {
            QString key;
            // Playlists are removed by key, so the name from the table has to be turned into its
            // key first.
            for (const auto& p : b.device->PlaylistsByKeySnapshot())
                if (p->name.get() == QLatin1String(c.removed)) key = p->itemKey;
            ASSERT_TRUE(b.device->removePlaylistByKey(key));
        }
        if (c.reread) {
            // Walks a snapshot, since setPlaylistByKey changes the device's playlists during the
            // loop.
            for (const auto& old : b.device->PlaylistsByKeySnapshot()) {
                // The new object shares only the key and contents with the old one, so a selection
                // remembered by pointer would be lost. Items and entries are carried over so that
                // the grid still has the song to show.
                auto fresh = std::make_shared<Playlist>();
                fresh->itemKey = old->itemKey;
                fresh->name = old->name.get();
                fresh->isSmart = old->isSmart;
                fresh->items = old->items;
                fresh->entries = old->entries;
                b.device->setPlaylistByKey(fresh);
            }
        }
        prefs->setShowSmartPlaylists(c.smartAfter);
        w.BuildSidebar(QString());
        QStringList after = names(w.SelectedSidebarPlaylists());
        // Both lists are sorted because the order in which selected playlists are returned is not
        // what this test is about.
        after.sort();
        QStringList expected = c.after;
        expected.sort();
        EXPECT_EQ(after, expected);
        // One playlist chosen: the grid shows it.
        if (expected.size() == 1) {
            // Every playlist here holds the one song, so a single chosen playlist means one grid
            // row.
            EXPECT_EQ(w.ContentView()->Rows(), 1);
        }
        // Done inside the loop so that each case starts without the previous device, and while
        // this case's window still exists.
        Globals::setSelectedDevice(nullptr);
    }
}

TEST_F(SidebarWindow, UpdateBadgesRecountsShownPlaylistsAndSkipsOthers) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    // The song is entered twice, so the badge starts at 2 and can drop by one entry.
    auto mix = b.playlist("Mix", {song, song});
    Globals::setSelectedDevice(b.device);
    w.BuildSidebar(QString());
    auto* model = w.sidebarModel();
    // "Mix" is the only playlist, so it is the last row.
    const SidebarRow* mixRow = model->rowAt(model->rowCount() - 1);
    ASSERT_EQ(mixRow->playlist, mix);
    EXPECT_EQ(mixRow->BadgeCount, 2);

    // Marks one of the two entries as copied, leaving one missing. The count shown changes only
    // once UpdateBadges is called.
    mix->copiedEntries.insert(mix->entries[0]);
    Playlist stranger;  // not in the tree
    w.UpdateBadges({mix.get(), &stranger});
    // The row is fetched again instead of read through mixRow, so the check doesn't depend on the
    // earlier pointer still being valid after the update.
    EXPECT_EQ(model->rowAt(model->rowCount() - 1)->BadgeCount, 1);
}

TEST_F(SidebarWindow, SeparatorSelectionEmptiesTheGridButEnablesTransfer) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    b.item("Song", "Artist");
    Globals::setSelectedDevice(b.device);
    w.BuildSidebar(QString());
    // Disabled beforehand, so that finding it enabled can only be the effect of selecting the
    // separator.
    w.TransferButton()->setEnabled(false);
    // Row 8 is the separator, right after the eight categories.
    w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(8), QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(w.TransferButton()->isEnabled());
    w.CategoryView()->selectionModel()->clearSelection();
    EXPECT_FALSE(w.TransferButton()->isEnabled());
}

namespace {

// The sidebar as the window draws it: its tree, model and delegate, one row per name.
QImage drawnRows(const QStringList& names, int badge, int width, const QFont& font) {
    fixtures::DeviceBuilder b;
    auto song = b.item("Song", "Artist");
    std::vector<SidebarRow> rows;
    for (const QString& name : names) {
        SidebarRow r;
        r.playlist = b.playlist(name, {song});
        r.BadgeCount = badge;
        rows.push_back(r);
    }
    QTreeView tree;
    // The tree is the parent of both the model and the delegate, which setModel and
    // setItemDelegate do not arrange by themselves; they are deleted along with it.
    auto* model = new SidebarModel(&tree);
    model->setRows(rows);
    tree.setModel(model);
    tree.setItemDelegate(new SidebarDelegate(&tree));
    // No header, branch area, indentation or frame, so that row n starts at x = 0 and y = n * 22.
    // textPixels and the badge position computed by the test rely on this.
    tree.setHeaderHidden(true);
    tree.setRootIsDecorated(false);
    tree.setIndentation(0);
    tree.setFrameShape(QFrame::NoFrame);
    tree.setFont(font);
    // White text on a dark base (0x40) lets textPixels tell text from background by brightness
    // alone.
    QPalette pal = tree.palette();
    pal.setColor(QPalette::Base, QColor(0x40, 0x40, 0x40));
    pal.setColor(QPalette::Text, Qt::white);
    tree.setPalette(pal);
    tree.resize(width, 22 * int(names.size()) + 4);
    // grab() renders the widget into a pixmap without the tree being shown on screen.
    return tree.grab().toImage();
}

// Pixels of text colour (near white) in a column span of one 22-pixel row.
int textPixels(const QImage& image, int row, int fromX, int toX) {
    int n = 0;
    // Leaves out two pixels at the top and bottom of the row, so neighbouring rows don't count:
    // row 1 is scanned from y = 24 to 41. The columns are clamped to the image, and toX itself is
    // not included.
    for (int y = row * 22 + 2; y < row * 22 + 20; ++y)
        for (int x = std::max(0, fromX); x < std::min(image.width(), toX); ++x)
            if (qGray(image.pixel(x, y)) > 0xB0) ++n;
    return n;
}

}  // namespace

TEST(SidebarBadges, LongNamesEndBeforeTheirBadge) {
    QFont font;
    font.setPixelSize(12);
    const QStringList names{QStringLiteral("A very long playlist name that never fits in the sidebar"),
                            QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"), QStringLiteral("Mix")};
    for (int width : {251, 300, 420}) {
        // One digit and four digits give badges of different widths, so the space left for the
        // name changes as well.
        for (int count : {7, 1234}) {
            SCOPED_TRACE(QStringLiteral("width %1, badge %2").arg(width).arg(count).toStdString());
            const QImage image = drawnRows(names, count, width, font);
            QFont badgeFont = font;
            // Size and weight have to match the font in which the delegate draws the badge, or the
            // left edge computed here would not be the one on the image.
            badgeFont.setPixelSize(11);
            badgeFont.setBold(true);
            const Sidebar::Badge badge =
                Sidebar::badgeFor(QFontMetrics(badgeFont).horizontalAdvance(QString::number(count)), width, 22);
            for (int row = 0; row < int(names.size()); ++row) {
                // The name is drawn, and nothing of it in the gap before the badge.
                EXPECT_GT(textPixels(image, row, Sidebar::NameLeft, badge.left - Sidebar::BadgeGap), 0) << row;
                // The scan ends before badge.left, so the light digits of the badge are not
                // counted. It starts one pixel into the gap. The check before it matters too: a
                // row with no name drawn would leave the gap empty and pass this one.
                EXPECT_EQ(textPixels(image, row, badge.left - Sidebar::BadgeGap + 1, badge.left), 0) << row;
            }
        }
    }
}

namespace {

// Lays the text out in the font: each glyph must be drawn (glyph 0 is the empty box) by a
// real font (Qt's last resort, which has no character map, claims every character and
// draws each as a box) and each character but blanks covered by the font or the fallback
// chosen for it. Answers the number of glyphs.
int expectDrawn(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    // A run has one font, and text that needs fallback fonts is split into several runs, so each
    // run is tested with the font that really draws it.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const bool realFont = !run.rawFont().fontTable("cmap").isEmpty();
        EXPECT_TRUE(realFont) << "no font for " << qPrintable(text);
        for (quint32 g : run.glyphIndexes()) {
            EXPECT_NE(g, 0u) << (realFont ? qPrintable(run.rawFont().familyName()) : "no font");
            ++glyphs;
        }
    }
    // Goes by whole code points. An emoji takes two QChars, and testing the halves separately
    // would ask the font for characters that don't exist.
    for (char32_t ch : QStringView(text).toUcs4()) {
        if (QChar::isSpace(ch)) continue;
        bool covered = QFontMetrics(font).inFontUcs4(ch);
        // It is enough that the requested font or the font of any run has the character.
        for (const QGlyphRun& run : layout.glyphRuns()) covered = covered || run.rawFont().supportsCharacter(ch);
        EXPECT_TRUE(covered) << std::hex << int(ch);
    }
    // The count lets callers demand a minimum. A layout without any glyph runs would otherwise
    // skip the glyph checks altogether.
    return glyphs;
}

}  // namespace

TEST_F(SidebarWindow, ItsFontsShowNamesInEveryScript) {
    // Device, playlist and item names come in every script; the set-up installs a font for
    // each of these, and the sidebar, the grid, the log pane and the transfer line find it.
    MainWindow w;
    // The log pane's font is read through the model's font role, which needs a row to ask about.
    const int paneRow = w.LogView()->appendRow(QStringLiteral("x"), LineStyle{}, 20, 0xFFFFFF);
    // The fonts are taken from the live widgets, so the test follows whatever the window actually
    // sets.
    const struct {
        const char* where;
        QFont font;
    } fonts[] = {
        {"sidebar", w.CategoryView()->font()},
        {"grid rows", w.ContentView()->gridModel().rowFont()},
        {"log pane", w.LogView()->gridModel()->index(paneRow).data(Qt::FontRole).value<QFont>()},
        {"transfer line", w.CurrentItemLabel()->font()},
    };
    const struct {
        const char* script;
        // The bytes are UTF-8. The Latin literal is split before the "d" because a hex escape
        // takes in all hex digits that follow, and "d" is one.
        const char* text;
        // Shaping may join characters into fewer glyphs, so this can be lower than the number of
        // code points: the Tamil word has five and asks for four, the Telugu word has three and
        // asks for two.
        int glyphs;  // at least
    } cases[] = {
        {"Latin", "Caf\xc3\xa9 Cr\xc3\xa8me \xc5\x81\xc3\xb3" "d\xc5\xba \xc3\x98rsted", 19},  // Café Crème Łódź Ørsted
        {"Chinese, katakana, Hangul",
         "\xe4\xb8\xad\xe6\x96\x87 \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88 \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 10},
        {"Thai", "\xe0\xb9\x80\xe0\xb8\x9e\xe0\xb8\xa5\xe0\xb8\x87", 4},  // เพลง
        {"Devanagari", "\xe0\xa4\x97\xe0\xa5\x80\xe0\xa4\xa4", 3},  // गीत
        {"Hebrew", "\xd7\xa9\xd7\x99\xd7\xa8", 3},  // שיר
        {"Arabic", "\xd8\xa3\xd8\xba\xd9\x86\xd9\x8a\xd8\xa9", 4},  // أغنية
        {"Greek", "\xcf\x84\xcf\x81\xce\xb1\xce\xb3\xce\xbf\xcf\x8d\xce\xb4\xce\xb9", 8},  // τραγούδι
        {"Cyrillic", "\xd0\xbf\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", 5},  // песня
        {"Khmer", "\xe1\x9e\x85\xe1\x9e\x98\xe1\x9f\x92\xe1\x9e\x9a\xe1\x9f\x80\xe1\x9e\x84", 4},  // ចម្រៀង
        {"Tamil", "\xe0\xae\xaa\xe0\xae\xbe\xe0\xae\x9f\xe0\xae\xb2\xe0\xaf\x8d", 4},  // பாடல்
        // ᲡᲘᲛᲦᲔᲠᲐ: Georgian capitals (Mtavruli), which older Georgian fonts lack
        {"Georgian capitals", "\xe1\xb2\xa1\xe1\xb2\x98\xe1\xb2\x9b\xe1\xb2\xa6\xe1\xb2\x94\xe1\xb2\xa0\xe1\xb2\x90", 7},
        {"Sinhala", "\xe0\xb6\x9c\xe0\xb7\x93\xe0\xb6\xad\xe0\xb6\xba", 3},  // ගීතය
        {"Ethiopic", "\xe1\x8b\x98\xe1\x8d\x88\xe1\x8a\x95", 3},  // ዘፈን
        {"Bengali", "\xe0\xa6\x97\xe0\xa6\xbe\xe0\xa6\xa8", 3},  // গান
        {"Myanmar", "\xe1\x80\x9e\xe1\x80\xae\xe1\x80\x81\xe1\x80\xbb\xe1\x80\x84\xe1\x80\xba\xe1\x80\xb8", 4},  // သီချင်း
        {"Gujarati", "\xe0\xaa\x97\xe0\xab\x80\xe0\xaa\xa4", 3},  // ગીત
        {"Telugu", "\xe0\xb0\xaa\xe0\xb0\xbe\xe0\xb0\x9f", 2},  // పాట
        {"Malayalam", "\xe0\xb4\xaa\xe0\xb4\xbe\xe0\xb4\x9f\xe0\xb5\x8d\xe0\xb4\x9f\xe0\xb5\x8d", 3},  // പാട്ട്
        {"Kannada", "\xe0\xb2\xb9\xe0\xb2\xbe\xe0\xb2\xa1\xe0\xb3\x81", 2},  // ಹಾಡು
        {"Gurmukhi", "\xe0\xa8\x97\xe0\xa9\x80\xe0\xa8\xa4", 3},  // ਗੀਤ
        {"Tibetan", "\xe0\xbd\x82\xe0\xbd\x9e\xe0\xbd\xa6", 3},  // གཞས
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const QString text = QString::fromUtf8(c.text);
        // Every script is tried in all four fonts, and the label tells which place failed.
        for (const auto& f : fonts) EXPECT_GE(expectDrawn(text, f.font), c.glyphs) << f.where;
    }
}

TEST_F(SidebarWindow, GridAndSidebarFontsShowEmoji) {
    // Titles, artists and playlist names carry emoji; the set-up installs a colour emoji
    // font, and without one they would be drawn as empty boxes.
    MainWindow w;
    const QString text = QString::fromUtf8("\xf0\x9f\x8e\xb5\xf0\x9f\x98\x80\xf0\x9f\x94\xa5");  // note, grin, fire
    // Each emoji is a single code point and nothing here joins them, so exactly three glyphs are
    // expected, not just a minimum.
    EXPECT_EQ(expectDrawn(text, w.ContentView()->gridModel().rowFont()), 3) << "grid rows";
    EXPECT_EQ(expectDrawn(text, w.CategoryView()->font()), 3) << "sidebar";
}

TEST_F(SidebarWindow, PlainClickOnASelectedNodeKeepsOnlyThatNode) {
    MainWindow w;
    fixtures::DeviceBuilder b;
    b.item("Song", "Artist");
    Globals::setSelectedDevice(b.device);
    w.BuildSidebar(QString());
    SidebarModel* model = w.sidebarModel();
    struct Case {
        const char* name;
        int clicked;
        // Rows expected after the click, in ascending order.
        QList<int> selectedAfter;
    };
    // The event goes straight to the window's handler and the tree never receives a mouse press.
    // For row 5 the handler must therefore leave {1, 3} untouched; for row 3 it must itself reduce
    // the selection to that row.
    const Case cases[] = {
        {"a selected node", 3, {3}},
        // The tree's own click handling decides for an unselected node.
        {"a node not selected", 5, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QItemSelectionModel* selection = w.CategoryView()->selectionModel();
        // The window serves both cases, so ClearAndSelect first drops what the previous case left.
        // Row 3 is then added without clearing, giving {1, 3}.
        selection->select(model->index(1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->select(model->index(3), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        FormEvent click;
        click.control = w.CategoryView();
        click.node = model->index(c.clicked);
        w.dispatch(QStringLiteral("CategoryView_NodeMouseDown"), click);
        QList<int> rows;
        for (const QModelIndex& i : selection->selectedRows()) rows << i.row();
        // selectedRows() promises no order, so the rows are sorted before the comparison.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.selectedAfter);
    }
}
