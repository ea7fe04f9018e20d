// The window frame: its own events, position and full screen, the menus, the fades,
// the help-button reveal, the toolbar, the log pane and the sidebar splitter.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QWindowStateChangeEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include "core/App.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MainMenuBar.h"

namespace {

// Both hooks belong to the process, not to one window. While they are empty, the code falls back
// to Qt's quit event and Qt's screen list.
std::function<void()> g_quitRequest;
std::function<QList<WindowPosition::Screen>()> g_screens;

// Least time between two writes of the window position to the preferences, so that dragging the
// window does not write on each move event.
constexpr int PositionWriteGapMs = 250;
// Rows handled per idle turn when log heights are fitted; a larger slice finishes in fewer turns
// but holds the event loop longer.
constexpr int FitSliceRows = 400;

// Milliseconds since the first call, which itself starts the clock and returns about 0. Values are
// meaningful just as differences from one another.
qint64 monotonicMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

// The primary screen goes to the front of the list. It is removed before it is prepended so that
// it does not appear twice. A provider that has been set replaces the Qt query entirely.
QList<WindowPosition::Screen> currentScreens() {
    if (g_screens) return g_screens();
    QList<WindowPosition::Screen> out;
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen* s : screens) out.append({s->geometry(), s->availableGeometry()});
    return out;
}

// Window opacity shows only where a compositor applies it; elsewhere Qt warns at each call.
bool opacityApplies() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Compares the start of the name because Qt has more than one Wayland platform, such as "wayland"
// and "wayland-egl".
bool onWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// May be null, which is why the callers below test the pointer before they use it.
AppController* controller() { return Globals::Controller.load(); }

}  // namespace

// Passing an empty function brings back the default, a quit event posted to the application.
void MainWindow::setQuitRequest(std::function<void()> request) { g_quitRequest = std::move(request); }

void MainWindow::setScreenProvider(std::function<QList<WindowPosition::Screen>()> provider) {
    g_screens = std::move(provider);
}

// --- the window's events ---

bool MainWindow::Event_CancelClose(bool appQuitting) {
    if (appQuitting) return false;
    flushWindowPosition();
    if (g_quitRequest)
        g_quitRequest();
    else
        QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
    return true;
}

// Return and character 3 give false without any work; other keys give true. Space toggles the
// preview: it pauses one that is playing, or else starts one from the grid's selection. With rows
// but no selection, row 0 is selected first so that there is something to preview; an empty grid
// does nothing.
bool MainWindow::Event_KeyDown(const QString& key) {
    if (key == QLatin1String("\r") || key == QString(QChar(3))) return false;
    if (key == QLatin1String(" ")) {
        if (PreviewPlaying()) {
            setPreviewPlaying(false);
            sendPreviewPause();
        } else if (ContentView_->model() && ContentView_->model()->rowCount() > 0) {
            if (!ContentView_->selectionModel()->hasSelection()) ContentView_->selectRow(0);
            PreviewSelection();
        }
    }
    return true;
}

void MainWindow::Event_Moved() { SaveWindowPosition(); }

// Creates the objects that other code tests for or shares. Until FullScreenDelegate exists,
// changeEvent stores no full-screen changes. The search result set is replaced under searchMutex_,
// which guards it.
void MainWindow::Event_Open() {
    FullScreenDelegate = std::make_unique<QObject>();
    // Full screen by the desktop's own key, as the system's full-screen control would.
    fullScreenAction_ = new QAction(this);
    // The platform's standard full-screen key, limited to this window. A shortcut works in Qt only
    // when its action is attached to a widget, hence addAction below.
    fullScreenAction_->setShortcut(QKeySequence::FullScreen);
    fullScreenAction_->setShortcutContext(Qt::WindowShortcut);
    connect(fullScreenAction_, &QAction::triggered, this, [this] {
        // The exclusive or flips just the full-screen bit, so a maximised window is still marked
        // maximised after leaving full screen.
        setWindowState(windowState() ^ Qt::WindowFullScreen);
    });
    addAction(fullScreenAction_);
    CurrentHelpButton = ContentViewHelpButton_;
    std::lock_guard<std::mutex> lock(searchMutex_);
    SearchResult = std::make_unique<QSet<const MediaItem*>>();
}

// The order counts: the end of the log depends on the row heights, so they are fitted before the
// scroll.
void MainWindow::Event_Resized() {
    FitLogRowHeights();
    ScrollLogToEnd();
    SaveWindowPosition();
}

// Keeps at least MinAfterArea pixels to the right of the splitter as the window narrows. If the
// content is 900 wide, the minimum 600 and the splitter 21, a position above 279 is pulled back to
// 279. A position already within the limit is left alone.
void MainWindow::Event_Resizing() {
    const int w = contentSize().width();
    WindowSplitter* s = SideSplitter_;
    if (w - s->Position() < s->MinAfterArea + s->width()) s->setPosition(w - s->MinAfterArea - s->width());
}

// Stores the full-screen state when it really changes. Window state events also come for
// maximising and minimising, so the old and new full-screen bits are compared first. Leaving full
// screen while quitting is not stored, or the closing of the window could overwrite the "true"
// meant for the next start.
void MainWindow::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !FullScreenDelegate) return;
    const bool was = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowFullScreen;
    const bool now = windowState() & Qt::WindowFullScreen;
    if (was == now) return;
    safeCall(QStringLiteral("MainWindow.FullScreenDelegate"), [&] {
        const auto prefs = App::Prefs();
        if (!prefs) return;
        if (now)
            prefs->setIsFullScreen(QStringLiteral("true"));
        else if (!App::Quitting.load())
            prefs->setIsFullScreen(QStringLiteral("false"));
    });
}

// --- position ---

void MainWindow::SaveWindowPosition() {
    // Before the stored position has been restored, moves come from building the window, and
    // saving them would overwrite the user's value.
    if (!PositionRestored) return;
    const auto prefs = App::Prefs();
    if (!prefs) return;
    // The content area's rectangle: what the form calls the window's bounds. A maximised
    // or full-screen window keeps the bounds it returns to, so the next start opens a
    // normal window where the user had one.
    QRect bounds(geometry().topLeft(), contentSize());
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        const QRect normal = normalGeometry();
        if (normal.isEmpty()) return;
        // The normal geometry includes the menu bar but the stored rectangle does not, so the menu
        // height comes off. RestoreWindowPosition adds it back: 624 with a 24-pixel menu is stored
        // as 600 and restored as 624.
        bounds = QRect(normal.topLeft(), QSize(normal.width(), normal.height() - menuHeight()));
    }
    const QString text = WindowPosition::text(bounds);
    if (text == writtenPosition_) {
        // The window is back where it was last written, so a waiting text is out of date and must
        // not be written later.
        pendingPosition_.clear();
        return;
    }
    const qint64 since = monotonicMs() - lastPositionWriteMs_;
    if (since >= PositionWriteGapMs) {
        pendingPosition_.clear();
        writtenPosition_ = text;
        lastPositionWriteMs_ = monotonicMs();
        ++positionWrites_;
        prefs->setWindowPosition(text);
        return;
    }
    // In a burst of moves the last text is written once the gap has passed.
    pendingPosition_ = text;
    if (!positionTimer_) {
        positionTimer_ = new QTimer(this);
        positionTimer_->setObjectName(QStringLiteral("PositionWriteTimer"));  // tests wait for it
        positionTimer_->setSingleShot(true);
        connect(positionTimer_, &QTimer::timeout, this, [this] {
            safeCall(QStringLiteral("MainWindow.SaveWindowPosition"), [this] { flushWindowPosition(); });
        });
    }
    // Waits just for the rest of the gap: 100 ms after a write, the timer runs 150 ms. A running
    // timer is not restarted, so a long drag still gets written along the way, with the latest
    // text.
    if (!positionTimer_->isActive()) positionTimer_->start(int(PositionWriteGapMs - since));
}

// Writes the waiting position now, if there is one that differs from the last written. Called by
// the timer and before quitting. Without preferences it returns before touching pendingPosition_,
// so the text is kept for a later try.
void MainWindow::flushWindowPosition() {
    if (positionTimer_) positionTimer_->stop();
    if (pendingPosition_.isEmpty() || pendingPosition_ == writtenPosition_) return;
    const auto prefs = App::Prefs();
    if (!prefs) return;
    writtenPosition_ = pendingPosition_;
    pendingPosition_.clear();
    lastPositionWriteMs_ = monotonicMs();
    ++positionWrites_;
    prefs->setWindowPosition(writtenPosition_);
}

// Applies the stored rectangle, after WindowPosition has checked it against the current screens.
void MainWindow::RestoreWindowPosition() {
    // Set before the early returns, so that moves are saved from now on even when nothing was
    // restored.
    PositionRestored = true;
    const auto prefs = App::Prefs();
    if (!prefs) return;
    const QString stored = prefs->windowPosition();
    const WindowPosition::Restored r = WindowPosition::restore(stored, currentScreens(), menuHeight());
    for (const QString& line : r.log)
        Logger::lg(line, line == r.errorReport ? QStringLiteral("sendErrMsg") : QString());
    if (!r.apply) return;
    // Wayland does not let a program place its own top-level windows, so just the size is applied
    // there.
    if (onWayland()) {
        setContentSize(r.bounds.size());
    } else {
        setGeometry(QRect(r.bounds.topLeft(), QSize(r.bounds.width(), r.bounds.height() + menuHeight())));
        setContentSize(r.bounds.size());
    }
    // Recorded as already written, so the move and resize events caused by the restore do not
    // write the same rectangle back.
    writtenPosition_ = WindowPosition::text(r.bounds);
    // The wish goes first because the window now has its real width; Event_Resizing then pulls the
    // splitter back if the wish leaves too little room on the right.
    applySplitterWish();
    Event_Resizing();
    const auto env = App::Environment();
    if (env && env->isOS10_7or10_8() && prefs->isFullScreen() == QLatin1String("true") && !isFullScreen())
        setWindowState(windowState() | Qt::WindowFullScreen);
}

// --- menus ---

void MainWindow::AddMenuHandlers(MenuCommandRouter& router) {
    router.addHandler(QStringLiteral("SelectAllItem"), [this] { return SelectAllMenu_Action(); }, this);
    router.addHandler(QStringLiteral("StartupHelpItem"), [this] { return StartupHelpMenu_Action(); }, this);
    router.addHandler(QStringLiteral("ToolsItem"), [this] { return ToolsMenu_Action(); }, this);
    router.addHandler(QStringLiteral("TransferWizardItem"), [this] { return TransferWizardMenu_Action(); }, this);
    // Held while a device stops, as the window's own Wizard and Tools buttons are.
    for (const char* item : {"ToolsItem", "TransferWizardItem"})
        router.setEnabler(QLatin1String(item), [this] { return !cancelRunning(); }, this);
    // Select All serves only the sidebar, the media grid and the search field.
    router.setEnabler(
        QStringLiteral("SelectAllItem"),
        [this] {
            // Focus may rest on a child of one of these controls, so the walk goes up through the
            // parents. Without focus the loop does not run and the item is disabled.
            for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
                if (w == CategoryView_ || w == ContentView_ || w == SearchText_) return true;
            return false;
        },
        this);
}

// Selects in whichever of the three controls holds the focus, using the same parent walk as the
// enabler in AddMenuHandlers. A control added to one place must be added to the other. With focus
// elsewhere nothing is selected.
bool MainWindow::SelectAllMenu_Action() {
    QWidget* focus = QApplication::focusWidget();
    auto within = [focus](QWidget* control) {
        for (QWidget* w = focus; w; w = w->parentWidget())
            if (w == control) return true;
        return false;
    };
    if (within(CategoryView_)) {
        // The range spans the top-level rows: with 5 of them it runs from row 0 to row 4. A
        // missing model counts as 0 rows and selects nothing.
        QAbstractItemModel* model = CategoryView_->model();
        const int roots = model ? model->rowCount() : 0;
        // One selection change for all rows (the sidebar's handler runs once).
        if (roots > 0)
            CategoryView_->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(roots - 1, 0)),
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else if (within(ContentView_)) {
        if (ContentView_->model() && ContentView_->model()->rowCount() > 0) ContentView_->selectAll();
    } else if (within(SearchText_)) {
        SearchText_->selectAll();
    }
    return false;
}

bool MainWindow::StartupHelpMenu_Action() {
    if (AppController* c = controller()) c->ShowStartupHelp();
    return true;
}

bool MainWindow::ToolsMenu_Action() {
    // A shortcut may come before the menu's enabling was refreshed.
    if (cancelRunning()) return true;
    if (AppController* c = controller()) c->ShowToolsWindow();
    return false;
}

bool MainWindow::TransferWizardMenu_Action() {
    if (cancelRunning()) return true;
    if (AppController* c = controller()) c->ShowTransferWizard();
    return false;
}

// --- panes ---

PaneLayoutState MainWindow::paneState() const {
    PaneLayoutState s;
    s.panelTop = Top(ContentPanel_);
    s.panelHeight = ContentPanel_->height();
    s.logTop = Top(LogView_);
    s.logHeight = LogView_->height();
    return s;
}

// Sets the panel's top and height and the log's height. The panel's left edge and width are kept,
// since the splitter governs them, and logTop is not applied.
void MainWindow::applyPane(const PaneLayoutState& s) {
    SetBounds(ContentPanel_, QRect(Left(ContentPanel_), s.panelTop, ContentPanel_->width(), s.panelHeight));
    SetHeight(LogView_, s.logHeight);
}

// Derived from the layout, not from a flag: the pane is open when the grid's bottom edge is at
// most 5 pixels below the options separator. With the form's rectangles, 461 + 5 = 466 against 246
// + 220 = 466, which just counts as open.
bool MainWindow::optionsPaneOpen() const {
    return Top(OptionsPaneSeparator_) + 5 >= Top(ContentView_) + ContentView_->height();
}

namespace {
// Tops of the separators, handed to PaneLayout as its reference lines. They are read afresh for
// each run, because some of them move with the window's height.
PaneLayout::Marks marksOf(const MainWindow& w) {
    PaneLayout::Marks m;
    m.logSeparatorTop = w.Top(w.LogPaneSeparator());
    m.middleSeparatorTop = w.Top(w.DeviceAreaSeparator());
    m.optionsSeparatorTop = w.Top(w.OptionsPaneSeparator());
    m.transferSeparatorTop = w.Top(w.TransferSeparator());
    return m;
}
}  // namespace

// Slides the log pane in or out and records the result in LogPaneHidden and the button's caption.
// A mode other than "show" or "hide" does no more than collapse the log.
void MainWindow::ShowLogPane(const QString& mode) {
    // An expanded log is taller than its pane, so it is collapsed before paneState() measures it.
    CollapseLogView();
    const auto step = [this](const PaneLayoutState& s, bool redraw) {
        applyPane(s);
        // repaint() draws at once, while update() would wait for the event loop, which does not
        // run until the whole slide is over.
        if (redraw) repaint();
    };
    if (mode == QLatin1String("show")) {
        LogPaneHidden = false;
        applyPane(PaneLayout::showLog(paneState(), marksOf(*this), step).end);
        ScrollLogToEnd();
        LogButton_->setText(QStringLiteral("Hide Log"));
    } else if (mode == QLatin1String("hide")) {
        LogPaneHidden = true;
        applyPane(PaneLayout::hideLog(paneState(), marksOf(*this), step).end);
        ScrollLogToEnd();
        LogButton_->setText(QStringLiteral("Log"));
    }
}

// Works like ShowLogPane, with the caller choosing the pixels per step. The log is collapsed just
// before showing.
void MainWindow::ShowOptionsPane(const QString& mode, int stepPixels) {
    const auto step = [this](const PaneLayoutState& s, bool redraw) {
        applyPane(s);
        if (redraw) repaint();
    };
    if (mode == QLatin1String("show")) {
        CollapseLogView();
        const PaneLayout::Run run = PaneLayout::showOptions(paneState(), marksOf(*this), stepPixels, step);
        applyPane(run.end);
        // The caption changes only when the run reached its goal, so a slide that stopped short
        // keeps the old one.
        if (run.reached) OptionsButton_->setText(QStringLiteral("Hide Options"));
    } else if (mode == QLatin1String("hide")) {
        const PaneLayout::Run run = PaneLayout::hideOptions(paneState(), marksOf(*this), stepPixels, step);
        applyPane(run.end);
        if (run.reached) OptionsButton_->setText(QStringLiteral("Options..."));
    }
}

// Shrinks just the log view and leaves the content panel where it is. Zero steps means it was
// collapsed already, and then the user's scroll position is not disturbed.
void MainWindow::CollapseLogView() {
    LogViewExpanded = false;
    const PaneLayout::Run run = PaneLayout::collapseLog(paneState(), [this](const PaneLayoutState& s, bool redraw) {
        SetHeight(LogView_, s.logHeight);
        if (redraw) repaint();
    });
    if (run.steps == 0) return;
    SetHeight(LogView_, run.end.logHeight);
    ScrollLogToEnd();
}

void MainWindow::ExpandLogView() {
    LogViewExpanded = true;
    // The growing log overlaps the controls below it, so it must be on top of its siblings to be
    // seen.
    LogView_->raise();
    const PaneLayout::Run run = PaneLayout::expandLog(paneState(), [this](const PaneLayoutState& s, bool redraw) {
        SetHeight(LogView_, s.logHeight);
        if (redraw) LogView_->repaint();
    });
    SetHeight(LogView_, run.end.logHeight);
    LogView_->setColumnWidth(0, std::max(0, LogView_->width() - 20));
    ScrollLogToEnd();
}

namespace {
// To the very end, so that a wrapped last row is fully in view too. The view updates its
// scroll range only later after row heights change, so the range is set here at once.
void scrollToEnd(MessageGridView* g) {
    QScrollBar* bar = g->verticalScrollBar();
    // Everything the rows occupy less what fits in view: 1000 pixels of rows in a 156-pixel
    // viewport end at 844. Rows shorter than the viewport would give a negative number, so 0 is
    // the floor.
    const int end = std::max(0, g->verticalHeader()->length() - g->viewport()->height());
    if (bar->maximum() < end) bar->setRange(0, end);
    bar->setValue(end);
}
}  // namespace

void MainWindow::ScrollLogToEnd() {
    scrollToEnd(LogView_);
    LogView_->viewport()->update();
}

// --- log rows ---

void MainWindow::FitLogRowHeights() {
    MessageGridView* g = LogView_;
    const int rows = g->rowCount();
    // Comes to the column width less 5. logRowsFitted compares against the same figure, so the two
    // must change together.
    const int width = g->QTableView::columnWidth(0) - 5 - 5 + 5;
    // Another width wraps the text differently, so the whole cache is dropped. At the same width,
    // measured rows are kept and new ones are added as -1.
    if (width != fitWidth_) {
        fitWidth_ = width;
        fitHeights_.assign(rows, -1);
    } else {
        fitHeights_.resize(rows, -1);
    }
    if (rows == 0) return;
    // What is in view now, and what scrolling to the end will show, at once; the rest
    // when the program is idle.
    int first = g->rowAt(0), last = g->rowAt(g->viewport()->height() - 1);
    // rowAt gives -1 where there is no row. For a log too short to fill the view, the last row is
    // then taken as the lower end.
    if (first < 0) first = 0;
    if (last < 0) last = rows - 1;
    fitLogRows(first, last);
    int shown = 0, tail = rows - 1;
    // Walks up from the last row until the measured heights fill the viewport. With a 156-pixel
    // view and 21-pixel rows that takes 8 rows, as 7 reach just 147.
    while (tail >= 0 && shown < g->viewport()->height()) {
        fitLogRows(tail, tail);
        shown += fitHeights_[tail];
        --tail;
    }
    // The idle pass starts over from the top. Rows measured above cost it little more than a
    // comparison of sizes.
    fitNext_ = 0;
    if (!fitTimer_) {
        fitTimer_ = new QTimer(this);
        fitTimer_->setSingleShot(true);
        // A zero interval fires once pending events have been handled, so input and painting get
        // their turn between slices.
        fitTimer_->setInterval(0);
        connect(fitTimer_, &QTimer::timeout, this, [this] { safeCall(QStringLiteral("MainWindow.FitLogRowHeights"), [this] { fitLogIdleSlice(); }); });
    }
    fitTimer_->start();
}

void MainWindow::fitLogRows(int first, int last) {
    MessageGridView* g = LogView_;
    const MessageGridModel* model = g->gridModel();
    // Rows above the view change height: a log shown at its end stays at its end.
    QScrollBar* bar = g->verticalScrollBar();
    // Must be read before any row is resized, since resizing changes the scroll range. KeepEnd
    // then scrolls when the function is left, after the loop has finished.
    const bool atEnd = bar->value() >= bar->maximum();
    struct KeepEnd {
        MessageGridView* g;
        bool atEnd;
        ~KeepEnd() {
            if (atEnd) scrollToEnd(g);
        }
    } keep{g, atEnd};
    for (int r = first; r <= last && r < int(fitHeights_.size()); ++r) {
        if (fitHeights_[r] < 0) {
            const MessageGridModel::Row& row = model->row(r);
            int h = FileStringUtils::textHeight(row.text, fitWidth_, QStringLiteral("System"), row.pointSize, row.bold);
            // Text without a measurable height, such as an empty line, falls back to the default
            // row height. Two pixels are added in either case: a text height of 26 gives a row of
            // 28.
            if (h <= 0) h = g->defaultRowHeight();
            fitHeights_[r] = h + 2;
        }
        // Sections are resized just when the height differs, which spares the view a new layout
        // for rows that already fit.
        if (g->verticalHeader()->sectionSize(r) != fitHeights_[r]) g->verticalHeader()->resizeSection(r, fitHeights_[r]);
    }
}

// Fits the next slice and rearms the timer while rows remain. A log of 1000 rows takes three
// turns: 0 to 399, 400 to 799 and 800 to 999.
void MainWindow::fitLogIdleSlice() {
    const int rows = int(fitHeights_.size());
    int end = std::min(rows, fitNext_ + FitSliceRows);
    fitLogRows(fitNext_, end - 1);
    fitNext_ = end;
    if (fitNext_ < rows) fitTimer_->start();
}

// True once each row has a measured height for the present width and the view shows that height.
// It is false between a change of the log and the end of the idle passes.
bool MainWindow::logRowsFitted() const {
    const int rows = LogView_->rowCount();
    if (int(fitHeights_.size()) != rows || fitWidth_ != LogView_->QTableView::columnWidth(0) - 5) return false;
    for (int r = 0; r < rows; ++r)
        if (fitHeights_[r] < 0 || LogView_->verticalHeader()->sectionSize(r) != fitHeights_[r]) return false;
    return true;
}

// --- fades ---

void MainWindow::SetTransparency(int level) {
    transparency_ = std::clamp(level, 0, 255);
    if (opacityApplies()) setWindowOpacity(1.0 - transparency_ / 255.0);
}

// Lowers the transparency by one level per tick. It also stops when the program starts to quit, so
// that it does not work against QuitFadeTimer, which counts the other way.
void MainWindow::LaunchFadeTimer_Action(AppTimer* c) {
    if (launchFadeLevel_ == 0 || App::Quitting.load()) {
        c->setMode(AppTimer::ModeOff);
        return;
    }
    --launchFadeLevel_;
    SetTransparency(launchFadeLevel_);
}

void MainWindow::QuitFadeTimer_Action(AppTimer* c) {
    // Tested before the increase, so level 255 is applied on one tick and the timer stops on the
    // next.
    if (quitFadeLevel_ == 255) {
        c->setMode(AppTimer::ModeOff);
        return;
    }
    ++quitFadeLevel_;
    SetTransparency(quitFadeLevel_);
}

// --- help buttons ---

void MainWindow::ShowHelpButton(HelpButton* button) {
    if (!button || !App::IsActive.load()) return;
    const bool optionHelp = button == PlaylistPrefixHelpButton_ || button == ShowSmartPlaylistsHelpButton_ ||
                            button == TransferOnlyMissingItemsHelpButton_;
    // These three belong to the options, which are covered while the pane is closed.
    if (optionHelp && !optionsPaneOpen()) return;
    if (CurrentHelpButton) CurrentHelpButton->setVisible(false);
    CurrentHelpButton = button;
    // Two buttons are placed afresh from their control's present position. From the form's
    // rectangles, the sync button's help goes to 7 + 118 - 8 = 117, 60 - 12 = 48, and the eject
    // button's to 184 - 26 = 158, 115 + 7 = 122.
    if (button == ButtonTurnOffiTunesSyncHelpButton_) {
        SetBounds(button, QRect(Left(ButtonTurnOffiTunesSync_) + ButtonTurnOffiTunesSync_->width() / 2 - 8,
                                Top(ButtonTurnOffiTunesSync_) - 12, button->width(), button->height()));
    } else if (button == ButtonEjectiPodHelpButton_) {
        SetBounds(button, QRect(Left(ButtonEjectiPod_) - 26, Top(ButtonEjectiPod_) + 7, button->width(), button->height()));
    }
    DefaultButtonTimer_->setMode(AppTimer::ModeSingle);
}

void MainWindow::DefaultButtonTimer_Action(AppTimer*) {
    if (!CurrentHelpButton) return;
    CurrentHelpButton->setVisible(true);
    CurrentHelpButton->raise();
}

// Names the controls a help button belongs to; the pointer over one of them keeps the button in
// view. A new help button needs an entry here, since an empty list means it is hidden as soon as
// the pointer is off the button itself.
QList<QWidget*> MainWindow::explainedBy(const HelpButton* b) const {
    if (b == ButtonEjectiPodHelpButton_) return {ButtonEjectiPod_};
    if (b == ButtonTurnOffiTunesSyncHelpButton_) return {ButtonTurnOffiTunesSync_};
    if (b == TransferOnlyMissingItemsHelpButton_) return {TransferOnlyMissingItems_};
    if (b == TransferButtonHelpButton_) return {TransferButton_};
    if (b == TransferTargetHelpButton_) return {TransferTarget_};
    if (b == ShowSmartPlaylistsHelpButton_) return {ShowSmartPlaylists_};
    if (b == PlaylistPrefixHelpButton_) return {PlaylistPrefix_, PlaylistPrefixText_};
    if (b == CategoryViewHelpButton_) return {CategoryView_};
    if (b == ContentViewHelpButton_) return {ContentView_};
    if (b == LogViewHelpButton_) return {LogView_};
    return {};
}

// Starts a short grace period instead of hiding at once, so that the pointer can travel from a
// control to its help button. Another call restarts the period, and the single timer is created on
// first use.
void MainWindow::helpPointerLeft() {
    if (!CurrentHelpButton) return;
    if (!helpLeaveTimer_) {
        helpLeaveTimer_ = new QTimer(this);
        helpLeaveTimer_->setObjectName(QStringLiteral("HelpLeaveTimer"));  // tests wait for it
        helpLeaveTimer_->setSingleShot(true);
        helpLeaveTimer_->setInterval(HelpLeaveGraceMs);
        connect(helpLeaveTimer_, &QTimer::timeout, this, [this] {
            safeCall(QStringLiteral("MainWindow.hideHelpButtonIfLeft"), [this] { hideHelpButtonIfLeft(); });
        });
    }
    helpLeaveTimer_->start();
}

// Left standing, a help button covers the label or row beside it ("Show ?mart playlists").
void MainWindow::hideHelpButtonIfLeft() {
    HelpButton* b = CurrentHelpButton;
    if (!b || b->underMouse()) return;
    for (const QWidget* c : explainedBy(b))
        if (c && c->underMouse()) return;
    // A pending delay is cancelled too, or DefaultButtonTimer_Action would bring the button up
    // after the pointer has gone.
    if (DefaultButtonTimer_->mode() != AppTimer::ModeOff) DefaultButtonTimer_->setMode(AppTimer::ModeOff);
    b->setVisible(false);
}

// --- toolbar ---

void MainWindow::ToolbarSeparator_Open(FormSeparator* c) {
    if (App::Environment()->osVersion().startsWith(QLatin1String("10.1"), Qt::CaseInsensitive)) c->setVisible(false);
}

// Toggles by LogPaneHidden, which ShowLogPane updates. The Transfer button gives up its default
// state during the slide and takes it back afterwards.
void MainWindow::LogButton_Action(QPushButton*) {
    TransferButton_->setDefault(false);
    ShowLogPane(LogPaneHidden ? QStringLiteral("show") : QStringLiteral("hide"));
    TransferButton_->setDefault(true);
}

void MainWindow::ToolsButton_Action(QPushButton*) {
    if (AppController* c = controller()) c->ShowToolsWindow();
}

void MainWindow::WizardButton_Action(QPushButton*) {
    if (AppController* c = controller()) c->ShowTransferWizard();
}

bool MainWindow::WizardButton_MouseDown(QPushButton*, int, int) {
    // Option+Command on the Mac; window managers keep Alt+click, so Ctrl+Alt or Ctrl+Shift.
    const Qt::KeyboardModifiers m = pressModifiers_;
    if ((m & Qt::ControlModifier) && (m & (Qt::AltModifier | Qt::ShiftModifier))) {
        if (AppController* c = controller()) c->ShowDiagnosticsWindow();
        return true;
    }
    return false;
}

void MainWindow::OptionsButton_Action(QPushButton*) {
    ShowOptionsPane(optionsPaneOpen() ? QStringLiteral("hide") : QStringLiteral("show"), 3);
}

// --- log view ---

void MainWindow::LogView_ControlCreated(MessageGridView* c) {
    c->setSelectionMode(QAbstractItemView::NoSelection);
    c->verticalHeader()->setDefaultSectionSize(19);
    // With stretching on, the header would size the last column itself and override the width set
    // below.
    c->horizontalHeader()->setStretchLastSection(false);
    QFont f = c->font();
    f.setPixelSize(11);
    c->setFont(f);
    c->setColumnWidth(0, std::max(0, c->width() - 20));
}

void MainWindow::LogView_ControlResized(MessageGridView* c) { c->setColumnWidth(0, std::max(0, c->width() - 20)); }

// A click toggles between the collapsed and the expanded log. For a log 670 wide, an x above 652
// belongs to the strip at the right and does not toggle.
bool MainWindow::LogView_MouseDown(MessageGridView* c, int x, int) {
    if (x > c->width() - 18) return true;  // the scroll bar's strip
    if (LogViewExpanded)
        CollapseLogView();
    else
        ExpandLogView();
    return true;
}

void MainWindow::LogView_AfterMouseDown(MessageGridView* c, int, int) { c->clearSelection(); }

void MainWindow::LogView_MouseEnter(MessageGridView* c) {
    // The button is offered only while the log's top is at or below its separator, so a log that
    // has slid up under the toolbar gets none.
    if (Top(c) >= Top(LogPaneSeparator_)) ShowHelpButton(LogViewHelpButton_);
}

void MainWindow::LogViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("LogView_")); }

// --- splitter ---

void MainWindow::SideSplitter_Open(WindowSplitter* c) {
    c->AddControl(CategoryView_, true);
    c->AddControl(DevicePanel_, true);
    // The 19-pixel help button would shrink with the sidebar; it keeps its size.
    c->AddControlNoResize(CategoryViewHelpButton_, true);
    c->AddControl(LogPaneSeparator_, false);
    c->AddControl(LogView_, false);
    c->AddControl(ContentPanel_, false);
    c->AddControlNoResize(LogViewHelpButton_, false);
    c->AddControlNoResize(PlaylistPrefix_, false);
    c->AddControlNoResize(ShowSmartPlaylists_, false);
    c->AddControlNoResize(TransferOnlyMissingItems_, false);
    c->AddControlNoResize(PlaylistPrefixText_, false);
    c->AddControl(TransferSeparator_, false);
    c->AddControlNoResize(TransferTarget_, false);
    c->AddControlNoResize(TransferTargetHelpButton_, false);
    c->AddControlNoResize(TransferButton_, false);
    c->AddControlNoResize(TransferButtonHelpButton_, false);
    c->AddControlNoResize(CancelButton_, false);
    c->AddControlNoResize(TransferToLabel_, false);
    c->AddControl(TargetPathLabel_, false);
    c->AddControl(TransferProgress_, false);
}

void MainWindow::SideSplitter_InitialPosition(WindowSplitter* c) {
    const auto prefs = App::Prefs();
    const QString stored = prefs ? prefs->splitterPosition() : QString();
    if (stored.isEmpty()) return;
    // The hidden window still has its design width, where a position that fits the
    // restored window may not fit; it is applied as far as it fits now and once more
    // when the window has its real width.
    splitterWish_ = WindowPosition::fieldValue(stored);
    c->setPosition(splitterWish_);
}

// Applies the remembered position once. The wish is cleared before setPosition, so handlers that
// run during the call find none left.
void MainWindow::applySplitterWish() {
    if (splitterWish_ == kNoWish) return;
    const int wish = splitterWish_;
    splitterWish_ = kNoWish;
    SideSplitter_->setPosition(wish);
}

void MainWindow::SideSplitter_SplitterMoved(WindowSplitter* c, int, int) {
    // A move replaces the stored wish; without this, a later applySplitterWish would pull the
    // splitter back to the old position.
    splitterWish_ = kNoWish;
    if (const auto prefs = App::Prefs()) prefs->setSplitterPosition(QString::number(c->Position()));
}

void MainWindow::SideSplitter_MouseUp(WindowSplitter* c, int, int) {
    if (const auto prefs = App::Prefs()) prefs->setSplitterPosition(QString::number(c->Position()));
}

void MainWindow::SideSplitter_MouseExit(WindowSplitter*) { setCursor(Qt::ArrowCursor); }

void MainWindow::SideSplitter_ChangeMouseCursor(WindowSplitter*, bool over, bool) {
    setCursor(over ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void MainWindow::SideSplitter_Paint(WindowSplitter* c, QPainter& g) {
    g.setPen(QColor(0xC7, 0xC7, 0xC7));
    // In the form the splitter starts at x 245, so x 6 draws the line at 251, where the sidebar
    // meets the content. It begins at 48, level with the log pane's separator.
    g.drawLine(6, 48, 6, c->height());
}

// The form starts this timer as repeating; it switches itself off at the first tick that finds
// gReleaseF() true.
void MainWindow::DebugTimer_Action(AppTimer* c) {
    if (ExceptionReporter::gReleaseF()) c->setMode(AppTimer::ModeOff);
}

