/*
 * Reacts to what happens to the media list and the controls over it. Set-up gives each column its
 * header and widths; a resize centres the controls and recomputes the last column. Scroll events
 * feed two memories: the vertical position goes to the filler under the selected playlist, the
 * horizontal one stays in LastHScrollValue as the base for the next event. Preview, log view and
 * sidebar work is passed to the host, and the button handlers flip a preference and have the list
 * made again.
 */
#include "ui/main/GridEvents.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "core/App.h"
#include "core/Globals.h"
#include "settings/Prefs.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"

namespace {

// Widths are in pixels; minWidth is handed to the grid as the column's lower limit.
struct ColumnLayout {
    const char* header;
    int width;
    int minWidth;
};
// Position matters: grid column n takes columns[n - 1]. "Order" starts 1 wide because category
// playlists keep it that way; GridFiller sets it to 45 for other playlists.
const ColumnLayout columns[] = {
    {"Order", 1, 1},    {"Name", 250, 20},  {"Artist", 200, 20}, {"Album", 200, 20},
    {"Genre", 200, 20}, {"Time", 70, 20},   {"Size", 70, 20},    {"Track #", 60, 20},
    {"Year", 40, 20},   {"Kind", 80, 20},   {"Comments", 600, 20},
};

// Left edge in window coordinates, as the window's code places controls.
int windowLeft(const QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).x(); }

// move() counts from the parent, so the parent's own left edge is taken off: left 300 in a parent
// standing at 120 moves to 180. The vertical place is kept.
void setWindowLeft(QWidget* w, int left) {
    const int parentLeft = w->parentWidget() ? windowLeft(w->parentWidget()) : 0;
    w->move(left - parentLeft, w->y());
}

}  // namespace

GridEvents::GridEvents(MediaGrid& grid, GridFiller& filler, MediaListHost& host)
    : grid_(grid), filler_(filler), host_(host) {}

// With last at 10, 11 stays 11, 15 becomes 13 and 2 becomes 7. A value raised by the first test
// cannot meet the second.
int GridEvents::limitedHScroll(int value, int last) {
    if (value > last + 1) value = last + 3;
    if (value < last - 1) value = last - 3;
    return value;
}

// With the others at 1171, a grid 2000 wide gives 829; one 1500 wide would leave 329, so 600 is
// used and the columns run past the grid's edge.
int GridEvents::lastColumnWidth(int gridWidth, int othersWidth) { return std::max(gridWidth - othersWidth, 600); }

void GridEvents::ContentView_ControlCreated() {
    grid_.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The help tag is the program's own text (the form already made it a plain tool tip).
    if (!grid_.toolTip().isEmpty()) grid_.setToolTip(Globals::ExpandPlaceholders(grid_.toolTip()));
    QHeaderView* header = grid_.horizontalHeader();
    QFont font = QApplication::font();
    font.setPixelSize(11);
    font.setBold(true);
    header->setFont(font);
    QPalette hp = header->palette();
    hp.setColor(QPalette::ButtonText, QColor(60, 64, 62));
    header->setPalette(hp);
    grid_.setShowGrid(true);
    // The grid-line colour comes from the palette (a style sheet would slow every cell's paint).
    QPalette gp = grid_.palette();
    gp.setColor(QPalette::Mid, QColor(235, 235, 235));
    grid_.setPalette(gp);
    grid_.verticalHeader()->setDefaultSectionSize(22);

    QStringList headers;
    for (const ColumnLayout& c : columns) headers << QString::fromLatin1(c.header);
    grid_.gridModel().setHeaders(headers);
    for (int n = 1; n <= headers.size(); ++n) {
        grid_.setColMinWidth(n, columns[n - 1].minWidth);
        grid_.setColWidth(n, columns[n - 1].width);
    }
}

void GridEvents::ContentView_ControlResized(QWidget* optionsButton, QWidget* logButton, QWidget* gridBusyWheel) {
    const int gridLeft = windowLeft(&grid_);
    for (QWidget* w : {optionsButton, logButton, gridBusyWheel}) {
        if (!w) continue;
        // The half is cut after the sum: grid at 200 and 801 wide, control 100 wide gives 550.5,
        // so 550.
        setWindowLeft(w, static_cast<int>(gridLeft + (grid_.width() - w->width()) / 2.0));
    }
    const int cols = grid_.Cols();
    if (cols < 1) return;
    int others = 0;
    for (int c = 1; c < cols; ++c) others += grid_.ColWidth(c);
    grid_.setColWidth(cols, lastColumnWidth(grid_.width(), others));
}

void GridEvents::ContentView_OnVScoll() {
    // A fill's own scrolling (clearing, restoring) is not the user's.
    if (filler_.filling()) return;
    const auto selected = host_.SelectedSidebarPlaylists();
    // A position belongs to one playlist, so with none or several selected nothing is recorded.
    if (selected.size() != 1 || !selected.front()) return;
    filler_.setScrollPosition(selected.front(), grid_.VScrollValue());
}

void GridEvents::ContentView_OnHScoll() {
    if (hScrollGuard_) return;
    const int value = grid_.HScrollValue();
    const int limited = limitedHScroll(value, LastHScrollValue);
    if (limited != value) {
        // Setting the value can bring this handler in again; the guard keeps that inner call from
        // limiting a second time against the old LastHScrollValue.
        hScrollGuard_ = true;
        grid_.setHScrollValue(limited);
        hScrollGuard_ = false;
    }
    // Read back from the grid instead of taken from `limited`, so the next step is measured from
    // where the grid really stands.
    LastHScrollValue = grid_.HScrollValue();
}

bool GridEvents::ContentView_MouseWheel(int, int, int, int deltaY) {
    grid_.setVScrollValue(grid_.VScrollValue() + deltaY);
    return true;
}

bool GridEvents::ContentView_MouseDown(int, int, bool commandDown) {
    if (host_.LogExpanded()) host_.CollapseLogView();
    grid_.viewport()->update();
    if (commandDown) return true;
    // With every row selected, a plain press first drops the selection. A press with the command
    // key has returned by now and leaves it alone.
    if (grid_.SelectedRowCount() == grid_.Rows()) grid_.clearSelection();
    return false;
}

void GridEvents::ContentView_SelectionChanged() {
    // A change to several rows leaves the running preview as it is; one row or none is passed on.
    if (grid_.SelectedRowCount() <= 1 && host_.PreviewPlaying()) host_.PreviewSelection();
}

void GridEvents::ContentView_CellDblClick() {
    // While a preview plays, the selection handler above already follows the clicked row, so a
    // double click has work to do just when nothing plays.
    if (!host_.PreviewPlaying()) host_.PreviewSelection();
}

void GridEvents::ShowInITunesButton_Open(QPushButton& button) {
    auto prefs = App::Prefs();
    // The caption names what the next click does, so it is "Hide" while items are greyed. Without
    // preferences it reads "Show" and the button is disabled.
    const bool grey = prefs && prefs->showExistingItemsInGreyF();
    button.setText(grey ? hideCaption() : showCaption());
    button.setEnabled(prefs && prefs->showOnlyMissingContent());
}

void GridEvents::ShowInITunesButton_Action(QPushButton& button, QLineEdit& searchText, bool searchHasFocus) {
    auto prefs = App::Prefs();
    if (!prefs) return;
    if (prefs->showExistingItemsInGreyF()) {
        prefs->setShowExistingItemsInGreyF(false);
        button.setText(showCaption());
    } else {
        prefs->setShowExistingItemsInGreyF(true);
        button.setText(hideCaption());
    }
    if (searchHasFocus && !searchText.text().isEmpty()) {
        // Two text changes: the search runs again under the new setting.
        const QString text = searchText.text();
        // QLineEdit reports a change only when the text differs, so setting the same text directly
        // would start nothing; it has to be emptied first.
        searchText.setText(QString());
        searchText.setText(text);
        return;
    }
    host_.BuildSidebar(QString());
}
