// The media search: matching, the result applied to the grid, newest keystroke winning,
// results of another playlist dropped, and the focus rules of the search field.
#include <gtest/gtest.h>

#include "ui/GridTestSupport.h"

using namespace gridtest;

// Tests the media search at two levels: the matching of a single item against typed text, and the
// whole path from the search field to the grid. In the second, setting the field's text starts a
// run whose result reaches the grid later, on a timer's tick, so tests wait for it before they
// look at filtered rows. The host stands for the sidebar: its select() also refills the grid,
// while writing to its selected list changes the selection alone. Nearly all these tests choose a
// node first, because the search works on the selected one.
TEST(Search, MatchTable) {
    struct Case {
        const char* name;
        const char* artist;
        const char* needle;
        bool match;
    };
    // The fields behave as one text joined by line ends: "Sona" and "Band" give "Sona\nBand",
    // which holds "a\nb" but not "ab". The sharp s is not widened to "SS", so "STRASSE" finds
    // nothing.
    const Case cases[] = {
        {"xABy", "Nobody", "ab", true},    // case is ignored
        {"Song", "Abba", "ab", true},      // any of the four fields
        {"Sona", "Band", "ab", false},     // never across two fields
        {"Sona", "Band", "a\nb", true},    // only a line end joins them
        {"x ab", "Q", " ab", true},        // blanks count
        {"xab", "Q", " ab", false},
        {"Straße", "Q", "STRASSE", false}, // one character for one character
        {"", "", "ab", false},
    };
    for (const Case& c : cases) {
        MediaItem i;
        i.name = QString::fromUtf8(c.name);
        i.artist = QString::fromUtf8(c.artist);
        // Album and genre are fixed to words that contain none of the needles, so name and artist
        // alone decide the result.
        i.album = "Album";
        i.genre = "Pop";
        EXPECT_EQ(MediaSearch::matches(i, QString::fromUtf8(c.needle)), c.match) << c.name << " / " << c.needle;
    }
}

TEST(Search, FindsTextHoweverItIsComposed) {
    // "Café déjà vu" composed (NFC) and decomposed (NFD), stored and typed both ways.
    const QString composed = QString::fromUtf8("Caf\xc3\xa9 d\xc3\xa9j\xc3\xa0 vu");
    // Here each accent is a separate character after its plain letter, which makes this text three
    // characters longer than the composed one.
    const QString decomposed = QString::fromUtf8("Cafe\xcc\x81 de\xcc\x81ja\xcc\x80 vu");
    ASSERT_NE(composed, decomposed);
    // Guards the handwritten bytes: the two texts must differ and yet be the same text in
    // different forms, or the cases below would prove nothing.
    ASSERT_EQ(composed.normalized(QString::NormalizationForm_D), decomposed);
    struct Case {
        QString stored, typed;
        bool match;
    };
    // The "cafe" row on decomposed text is the delicate one: the plain letters c, a, f, e do stand
    // there in a row, with the accent behind them, and still must not match.
    const Case cases[] = {
        {composed, QString::fromUtf8("d\xc3\xa9j\xc3\xa0"), true},
        {decomposed, QString::fromUtf8("d\xc3\xa9j\xc3\xa0"), true},
        {composed, QString::fromUtf8("de\xcc\x81ja\xcc\x80"), true},
        {decomposed, QString::fromUtf8("de\xcc\x81ja\xcc\x80"), true},
        {decomposed, QString::fromUtf8("D\xc3\x89J\xc3\x80"), true},  // capitals, composed
        {composed, QString::fromUtf8("DE\xcc\x81JA\xcc\x80"), true},  // capitals, decomposed
        {decomposed, QStringLiteral("cafe"), false},                     // accents still count, both ways
        {composed, QStringLiteral("cafe"), false},
        {composed, QStringLiteral("deja"), false},
        {decomposed, QStringLiteral("deja"), false},
    };
    for (const Case& c : cases) {
        // Puts the text into each of the four fields in turn, with harmless words in the other
        // three, so ten cases make 40 checks.
        for (int field = 0; field < 4; ++field) {
            MediaItem i;
            i.name = field == 0 ? c.stored : QStringLiteral("Name");
            i.artist = field == 1 ? c.stored : QStringLiteral("Artist");
            i.album = field == 2 ? c.stored : QStringLiteral("Album");
            i.genre = field == 3 ? c.stored : QStringLiteral("Genre");
            EXPECT_EQ(MediaSearch::matches(i, c.typed), c.match)
                << qPrintable(c.stored.normalized(QString::NormalizationForm_C) == c.stored ? "NFC" : "NFD") << " field "
                << field << " typed " << qPrintable(c.typed);
        }
    }
}

namespace {

// Tests pick items by their order here: 0 is "xABy", 1 "Song", 2 "Sona", 3 "Cdef", 4 "Absent". For
// "ab" the name of 0, the artist of 1 and the name of 4 match, but 4 is in iTunes and normally not
// shown, so All Media has four rows and "ab" leaves two.
struct Library {
    fixtures::DeviceBuilder b;
    std::shared_ptr<Playlist> all;
    std::shared_ptr<MediaItem> held;  // in iTunes
    Library() {
        b.item("xABy", "One");
        b.item("Song", "Abba");
        b.item("Sona", "Band");
        b.item("Cdef", "Two");
        held = b.item("Absent", "Three");
        held->inITunes = true;
        all = b.category("200 categoryPlaylist: All Media");
    }
};

// Sorted, so that tests using it do not depend on the order of the grid's rows.
QStringList sortedNames(const Harness& h) {
    QStringList n = h.column(GridColumn::Name);
    n.sort();
    return n;
}

}  // namespace

TEST(Search, TypingFiltersAndOneCharacterShowsAll) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    h.clearButton->hide();  // as the window starts it
    h.field->setText("ab");
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(sortedNames(h), QStringList({"Song", "xABy"}));
    EXPECT_TRUE(h.clearButton->isVisibleTo(&h.window));
    EXPECT_FALSE(h.wheel->isVisibleTo(h.grid));
    // One character: everything that is shown at all returns.
    h.field->setText("a");
    // The marker is set as soon as the text changes, before the run is waited for.
    EXPECT_EQ(h.search.SearchString, MediaSearch::tooShortMarker());
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(sortedNames(h), QStringList({"Cdef", "Sona", "Song", "xABy"}));
    // The row look-up matches the rows after every apply.
    for (int r = 0; r < h.grid->Rows(); ++r) {
        GridRow* row = h.grid->gridModel().row(r);
        EXPECT_EQ(h.grid->gridModel().RowByItem(row->object()), row);
    }
    // Equal counts show that the look-up keeps no entries for rows that an earlier result removed.
    EXPECT_EQ(h.grid->gridModel().rowByItemCount(), h.grid->Rows());
    // An empty field has nothing to clear.
    h.field->setText("");
    // The button goes at once, without waiting for the search.
    EXPECT_FALSE(h.clearButton->isVisibleTo(&h.window));
    ASSERT_TRUE(h.waitForSearch());
}

TEST(Search, ItemsInITunesOnlyWhileGrey) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    h.field->setText("abs");
    ASSERT_TRUE(h.waitForSearch());
    // "abs" matches only "Absent", which is in iTunes and hidden while the grey setting is off.
    EXPECT_EQ(h.grid->Rows(), 0);
    modeltest::prefs().setShowExistingItemsInGreyF(true);
    // The capital makes the text differ from before, since setting the same text again would
    // signal no change. Case is ignored in matching, so the needle is the same.
    h.field->setText("Abs");
    ASSERT_TRUE(h.waitForSearch());
    ASSERT_EQ(h.column(GridColumn::Name), QStringList({"Absent"}));
    EXPECT_EQ(h.grid->gridModel().row(0)->style, RowStyle::Grey);
}

TEST(Search, SearchesEntriesOfAPlaylistAndKeepsTheSort) {
    Harness h;
    Library lib;
    auto items = lib.b.device->MediaItemsSnapshot();
    // The entries are Cdef, Song, xABy, Song, numbered 1 to 4. "ab" drops only the first, and the
    // song listed twice keeps both its entries.
    auto list = lib.b.playlist("List", {items[3], items[1], items[0], items[1]});
    h.host.roots = {lib.all, list};
    h.host.select(list);
    h.grid->Event_ColumnHeaderClick(GridColumn::Order);
    h.grid->Event_ColumnHeaderClick(GridColumn::Order);  // descending
    h.field->setText("ab");
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.column(GridColumn::Order), QStringList({"4", "3", "2"}));
}

TEST(Search, TwoSelectedNodesWriteTwoLinesAndLeaveTheGrid) {
    Harness h;
    Library lib;
    auto other = lib.b.playlist("Other", {lib.b.device->MediaItemAt(0)});
    h.host.roots = {lib.all, other};
    h.host.select(lib.all);
    // Written directly, not through select(), so two nodes are selected while the grid keeps its
    // rows.
    h.host.selected = {lib.all, other};
    const int before = h.grid->Rows();
    h.field->setText("ab");
    // Both lines are there without any waiting, so they are written while the text is being set.
    ASSERT_EQ(h.logged.size(), 2u);
    EXPECT_TRUE(h.logged[0].startsWith("More than one category/playlist is selected."));
    EXPECT_TRUE(h.logged[1].contains("\"All Media\""));
    EXPECT_EQ(h.loggedFlags, std::vector<QString>({"toUser FontBlue", "toUser FontBlue"}));
    EXPECT_FALSE(h.search.isRunning());
    // Nothing was started, and waiting then counts as success.
    EXPECT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.grid->Rows(), before);
}

TEST(Search, NoSelectedNodeSelectsTheFirst) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.field->setText("ab");
    ASSERT_TRUE(h.waitForSearch());
    // Nothing was selected beforehand, so the search itself must have chosen this node.
    ASSERT_EQ(h.host.selected.size(), 1u);
    EXPECT_EQ(sortedNames(h), QStringList({"Song", "xABy"}));
}

TEST(Search, TheNewestKeystrokeWins) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    // No event loop runs between the two keystrokes: the first run's result has not come back.
    h.field->setText("ab");
    EXPECT_TRUE(h.search.isRunning());
    h.field->setText("cd");
    ASSERT_TRUE(h.waitForSearch());
    // The first run would have given "Song" and "xABy"; neither shows, so its result was dropped.
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"Cdef"}));
}

TEST(Search, ASidebarClickBeforeTheResultKeepsTheNewRows) {
    Harness h;
    Library lib;
    auto items = lib.b.device->MediaItemsSnapshot();
    auto list = lib.b.playlist("List", {items[3], items[2]});
    h.host.roots = {lib.all, list};
    h.host.select(lib.all);
    h.field->setText("ab");
    // The search ends; its result waits for the timer's tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.isRunning(); }, 30000));
    // The selection changes between the end of the run and the tick that would apply its result.
    h.host.select(list);
    ASSERT_TRUE(h.waitForSearch());  // the result's tick has come or been called off
    // Neither of the list's items matches "ab", so a result applied late would show here.
    EXPECT_EQ(sortedNames(h), QStringList({"Cdef", "Sona"}));
    EXPECT_FALSE(h.wheel->isVisibleTo(h.grid));
    // The same without the sidebar stopping the search: the result names its playlist.
    h.host.select(lib.all);
    h.field->setText("cd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.search.isRunning(); }, 30000));
    // Bypasses select(), so nothing calls the search off; only the playlist named in the result
    // can tell that it no longer fits.
    h.host.selected = {list};
    h.filler.FillGrid(list, false);
    ASSERT_TRUE(h.waitForSearch());
    // Filling with false adds to the rows present: four of All Media and two of the list. Had the
    // "cd" result been applied, the count would differ.
    EXPECT_EQ(h.grid->Rows(), 4 + 2);
}

TEST(Search, ClearingTheFieldRestoresTheList) {
    Harness h;
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    h.field->setText("cd");
    ASSERT_TRUE(h.waitForSearch());
    ASSERT_EQ(h.grid->Rows(), 1);
    h.clearButton->show();
    EXPECT_FALSE(h.search.SearchClear_MouseDown(1, 1));
    EXPECT_TRUE(h.field->text().isEmpty());
    EXPECT_TRUE(h.clearButton->isHidden());
    // Emptying the field starts a search of its own, and its result brings all four rows back.
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.grid->Rows(), 4);
    // The return key is reported as handled; an ordinary letter is not, so it can reach the field.
    EXPECT_TRUE(h.search.SearchText_KeyDown(Qt::Key_Return));
    EXPECT_FALSE(h.search.SearchText_KeyDown(Qt::Key_A));
}

TEST(Search, LeavingTheFieldThenTypingStillSearches) {
    Harness h;
    // The window has to be shown, since the waits below depend on real focus changes.
    h.show();
    Library lib;
    h.host.roots = {lib.all};
    h.host.select(lib.all);
    h.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.field->hasFocus(); }, 30000));
    QTest::keyClicks(h.field, "ab");
    ASSERT_TRUE(h.waitForSearch());
    h.grid->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.field->hasFocus(); }, 30000));
    EXPECT_EQ(h.field->palette().color(QPalette::Text), QColor(110, 110, 110));
    // A flag left set here would make the next typed character start no search.
    EXPECT_FALSE(h.search.SuppressNextSearch);
    h.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.field->hasFocus(); }, 30000));
    // Getting the focus back starts a search as well, which has to end before the next key is
    // typed.
    ASSERT_TRUE(h.waitForSearch());
    QTest::keyClick(h.field, 'b');
    EXPECT_EQ(h.search.SearchString, "abb");
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.grid->Rows(), 1);  // "Abba"
}

TEST(Search, GettingTheFocusAppliesTheSearchToTheNewSelection) {
    Harness h;
    h.show();
    Library lib;
    auto items = lib.b.device->MediaItemsSnapshot();
    auto list = lib.b.playlist("List", {items[0], items[3]});
    h.host.roots = {lib.all, list};
    h.host.select(lib.all);
    h.field->setFocus();
    QTest::keyClicks(h.field, "ab");
    ASSERT_TRUE(h.waitForSearch());
    h.grid->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.field->hasFocus(); }, 30000));
    h.host.select(list);
    // Selecting the list shows both its items, though "ab" is still in the field: the new
    // selection is not filtered yet.
    ASSERT_EQ(h.grid->Rows(), 2);
    h.field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.field->hasFocus(); }, 30000));
    ASSERT_TRUE(h.waitForSearch());
    // Of the list's "xABy" and "Cdef" only the first matches, so the focus alone applied the old
    // text to the new list.
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"xABy"}));
    EXPECT_EQ(h.field->palette().color(QPalette::Text), QColor(Qt::black));
}
