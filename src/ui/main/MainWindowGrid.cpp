// The media grid, the counts line and the media search: the window's handlers hand over
// to the media list's code (GridFiller, GridEvents, MediaSearch).
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "core/Globals.h"
#include "core/SafeCall.h"
#include "devices/MediaDevice.h"
#include "model/Playlist.h"
#include "ui/main/GridEvents.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaListHost.h"
#include "ui/main/MediaSearch.h"

namespace {

// What the media list asks of the window.
class WindowHost : public MediaListHost {
public:
    explicit WindowHost(MainWindow& w) : w_(w) {}

    int SidebarRootCount() const override { return w_.SidebarRootCount(); }
    std::vector<std::shared_ptr<Playlist>> SelectedSidebarPlaylists() const override {
        return w_.SelectedSidebarPlaylists();
    }
    void SelectFirstSidebarNode() override { w_.SelectFirstSidebarNode(); }
    int MissingCount(const Playlist& p) override { return w_.MissingCount(p); }
    bool TargetLibraryUnknown() const override { return MainWindow::targetLibraryUnknown(); }
    void BuildSidebar(const QString& mode) override { w_.BuildSidebar(mode); }
    QString TransferTargetText() const override { return w_.TransferTarget()->currentText(); }
    bool LogExpanded() const override { return w_.logViewExpanded(); }
    void CollapseLogView() override { w_.CollapseLogView(); }
    bool PreviewPlaying() const override { return w_.PreviewPlaying(); }

private:
    // The host keeps a plain reference and does nothing to keep the window alive, so it must not
    // be used once the window is gone.
    MainWindow& w_;
};

}  // namespace

// The member order matters. C++ builds members in the order they are declared, and filler, events
// and search are each handed members above them, so host must stay first and filler must stay
// ahead of events and search. The onClear callback stores this, so a MediaList must stay at the
// address where it was built and not be copied or moved.
struct MainWindow::MediaList {
    WindowHost host;
    GridFiller filler;
    GridEvents events;
    MediaSearch search;
    // The grid, the counts label and the search box are dereferenced here, so these controls must
    // exist before the first call that reaches mediaList().
    explicit MediaList(MainWindow& w)
        : host(w),
          filler(*w.ContentView(), *w.CountLabel(), host),
          events(*w.ContentView(), filler, host),
          search(*w.ContentView(), filler, host, *w.SearchText(), w.SearchClear(), w.GridBusyWheel(),
                 w.SearchResultTimer()) {
        // A clearing fill drops a pending search result with the rows it was meant for.
        filler.onClear = [this] { search.Cancel(); };
        // The window holds its transfer button disabled while a search reports busy and releases
        // it afterwards. The capture refers to the window itself, not to the constructor's
        // parameter, so it stays valid after the constructor returns.
        search.onBusyChanged = [&w](bool busy) { w.gridBusyChanged(busy); };
    }
};

// Built on first use by whichever handler comes first, then shared by all later calls. mediaList_
// is set only after the MediaList constructor has returned, so nothing that constructor runs may
// call back into this function.
MainWindow::MediaList& MainWindow::mediaList() {
    if (!mediaList_) mediaList_ = std::make_shared<MediaList>(*this);
    return *mediaList_;
}

GridFiller& MainWindow::gridFiller() { return mediaList().filler; }
GridEvents& MainWindow::gridEvents() { return mediaList().events; }
MediaSearch& MainWindow::mediaSearch() { return mediaList().search; }

void MainWindow::FillGrid(const std::shared_ptr<Playlist>& playlist, bool clearFirst) {
    gridFiller().FillGrid(playlist, clearFirst);
}

void MainWindow::ShowPlaylistCounts(const Playlist* playlist) { gridFiller().ShowPlaylistCounts(playlist); }

void MainWindow::SearchText_EnableMenuItems(QLineEdit*) {}
void MainWindow::SearchText_TextChange(QLineEdit*) { mediaSearch().SearchText_TextChange(); }
void MainWindow::SearchText_LostFocus(QLineEdit*) { mediaSearch().SearchText_LostFocus(); }
void MainWindow::SearchText_GotFocus(QLineEdit*) { mediaSearch().SearchText_GotFocus(); }
// A carriage return is the only key passed on by its code; other text, such as "a", arrives as 0.
// The result tells the caller what MediaSearch answered.
bool MainWindow::SearchText_KeyDown(QLineEdit*, const QString& key) {
    return mediaSearch().SearchText_KeyDown(key == QLatin1String("\r") ? Qt::Key_Return : 0);
}
bool MainWindow::SearchClear_MouseDown(FormCanvas*, int x, int y) { return mediaSearch().SearchClear_MouseDown(x, y); }
// The search runs as a main-thread job of MediaSearch, not on this thread.
void MainWindow::SearchThread_Run(FormThread*) {}
void MainWindow::SearchResultTimer_Action(AppTimer*) { mediaSearch().SearchResultTimer_Action(); }

void MainWindow::CountLabel_Open(MainStatusLabel* c) {
    c->setText(QString());
    c->setBusyWheel(CountBusyWheel());
}

void MainWindow::ContentView_ControlResized(MainMediaGrid*) {
    gridEvents().ContentView_ControlResized(OptionsButton(), LogButton(), GridBusyWheel());
}
void MainWindow::ContentView_OnVScoll(MainMediaGrid*) { gridEvents().ContentView_OnVScoll(); }
// Event_Open comes last, so whatever it sets off finds the press handler and the overlays already
// in place.
void MainWindow::ContentView_ControlCreated(MainMediaGrid* c) {
    gridEvents().ContentView_ControlCreated();
    // Presses on the rows reach ContentView_MouseDown through the window's event filter;
    // presses on the header (off a border) come through the grid.
    c->MouseDown = [this, c](int x, int y) {
        const QWidget* header = c->horizontalHeader();
        // QRect::bottom() is the last pixel row inside the header, hence the + 1. With a header at
        // top 0 and 24 high, y = 23 is handled here and y = 24 returns false, which keeps a press
        // on a row from being handled twice.
        if (y >= header->geometry().bottom() + 1) return false;
        // Set only once the handler has returned, so a handler cut short leaves the press marked
        // as not consumed.
        bool consumed = false;
        safeCall(QStringLiteral("MainWindow.ContentView_MouseDown"), [&] { consumed = ContentView_MouseDown(c, x, y); });
        return consumed;
    };
    c->setOverlays({GridBusyWheel(), ContentViewHelpButton(), ShowInITunesButton()});
    c->Event_Open();
}
// The Ctrl state is read when this runs and isn't carried with the press, so the call must not be
// deferred. On macOS Qt reports the Command key as ControlModifier by default.
bool MainWindow::ContentView_MouseDown(MainMediaGrid*, int x, int y) {
    return gridEvents().ContentView_MouseDown(x, y, QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
}
void MainWindow::ContentView_EnableMenuItems(MainMediaGrid*) {}
void MainWindow::ContentView_SelectionChanged(MainMediaGrid*) { gridEvents().ContentView_SelectionChanged(); }
void MainWindow::ContentView_MouseEnter(MainMediaGrid*) { ShowHelpButton(ContentViewHelpButton()); }
void MainWindow::ContentView_OnHScoll(MainMediaGrid*) {
    // The last scroll value lives both in the window and in GridEvents. The window's value is
    // copied in before the handler and the handler's result is copied back, so both agree
    // afterwards; leaving out either copy would let them drift apart.
    GridEvents& e = gridEvents();
    e.LastHScrollValue = LastHScrollValue;
    e.ContentView_OnHScoll();
    LastHScrollValue = e.LastHScrollValue;
}
// Integer division drops part notches: deltaY 240 gives -2, -120 gives 1, and 60 gives 0 with
// nothing carried over to the next call.
bool MainWindow::ContentView_MouseWheel(MainMediaGrid*, int x, int y, int deltaX, int deltaY) {
    // Whole notches, turned: the wheel towards the user scrolls down.
    return gridEvents().ContentView_MouseWheel(x, y, -deltaX / 120, -deltaY / 120);
}
void MainWindow::ContentView_CellDblClick(MainMediaGrid*, int, int, int, int) { gridEvents().ContentView_CellDblClick(); }

void MainWindow::ContentViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("ContentView_")); }

void MainWindow::ShowInITunesButton_Action(QPushButton* c) {
    gridEvents().ShowInITunesButton_Action(*c, *SearchText(), SearchText()->hasFocus());
}

void MainWindow::ShowInITunesButton_Open(QPushButton* c) { gridEvents().ShowInITunesButton_Open(*c); }

// This goes through mediaList() too, so calling it before any other use of the grid builds the
// whole list first.
void MainWindow::stopSearch() { mediaSearch().Cancel(); }
