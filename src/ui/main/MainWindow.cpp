/*
 * Builds the main window from a table of control rows and connects each control's events, by name,
 * to the handlers in handlerTable. Signals, control callbacks and the event filter end in fire or
 * dispatch, which look the handler up and call it with a FormEvent. Geometry is kept in the
 * coordinates of surface_: anchors and followers are moved by comparing sizes and positions with
 * those last recorded. Construction runs layout, controls, Open handlers and seams in that order,
 * and the destructor detaches workers and seams before it deletes the controls.
 */
#include "ui/main/MainWindow.h"
#include "ui/main/TransferPanel.h"
#include "transfer/TransferDisplay.h"

#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>
#include <utility>

#include "core/App.h"
#include "core/Work.h"
#include "core/Exceptions.h"
#include "core/TextConstants.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/Threads.h"
#include "ui/main/Sidebar.h"
#include "devices/MediaDevice.h"
#include "readers/ReaderCommon.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/WindowPictures.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/main/TransferWizardLinks.h"
#include "ui/windows/HelpTagWindow.h"

using namespace MainWindowForm;

// What the database readers reach of the window. A worker may still hold it after the
// window is gone, so the window detaches it in its destructor and every use checks.
class MainWindowReadDisplay : public ReadDisplay {
public:
    explicit MainWindowReadDisplay(MainWindow* w) : window_(w), readTimer_(w->DatabaseReadTimer()) {}
    // CountLabel_SetText works on the window while it holds the same mutex, so this waits for a
    // call in progress, and calls made afterwards find no window.
    void detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = nullptr;
        readTimer_ = nullptr;
    }
    AppTimer* DatabaseReadTimer() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return readTimer_;
    }
    // Calls from other threads are dropped, as mainThreadWindow gives them no window. repaint
    // draws at once, so the bar moves even while the main thread is busy and does not get back to
    // its event loop.
    void DeviceReadProgress_set(int value) override {
        MainWindow* w = mainThreadWindow();
        if (!w) return;
        w->DeviceReadProgress()->setValue(value);
        w->DeviceReadProgress()->repaint();
    }
    void BuildSidebar(const QString& mode) override {
        if (MainWindow* w = mainThreadWindow()) w->BuildSidebar(mode);
    }
    void CountLabel_SetText(const QString& text, bool busy) override {
        // The label hands text and wheel to the main thread itself.
        std::lock_guard<std::mutex> lock(mutex_);
        if (window_) window_->CountLabel()->SetText(text, busy);
    }
    bool UpdateWindowOpen() const override { return App::UpdateWindowOpen(); }
    bool FastQuit() const override { return App::FastQuit.load(); }

private:
    // The pointer is used after the lock is released. That holds because widgets are destroyed on
    // the main thread, the only one that gets the pointer, so the window cannot go between this
    // check and the use.
    MainWindow* mainThreadWindow() {
        std::lock_guard<std::mutex> lock(mutex_);
        return Threads::isMainThread() ? window_ : nullptr;
    }
    std::mutex mutex_;
    MainWindow* window_;
    AppTimer* readTimer_;
};

namespace {

// These three are shared by every MainWindow: the name of a control whose creation is to fail, a
// replacement for opening the help window, and a listener that gets each handler's name just
// before it runs.
QString g_buildFault;
MainWindow::HelpTagOpener g_helpTagOpener;
std::function<void(const QString&)> g_handlerTrace;

// Rows of the sidebar tree are as high as the tree's "NodeHeight" says.
class NodeHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        const QVariant h = parent() ? parent()->property("NodeHeight") : QVariant();
        if (h.isValid()) s.setHeight(h.toInt());
        return s;
    }
};

void setPixelFont(QWidget* w, int pixels) {
    QFont f = w->font();
    f.setPixelSize(pixels);
    w->setFont(f);
}

// Labels draw with WindowText and edit fields with Text, so both are set. Without a colour group,
// setColor covers the active, inactive and disabled states alike.
void setTextColour(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

}  // namespace

// What the event filter knows of one control: the name that handler names start with, the events
// still to be routed by the filter, and whether a press taken by MouseDown is under way, so that
// moves and the release belong to it.
struct MainWindow::Watched {
    QString name;
    QSet<QString> events;
    bool tracking = false;
};

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    Layout();
    CreateControls();
    RowByItem = std::make_unique<QHash<const void*, int>>();
    ScrollByPlaylist = std::make_unique<QHash<const Playlist*, int>>();
    runOpenPass();
    // From here on moveEvent and resizeEvent call their handlers. Before this point they could run
    // against controls that do not exist yet.
    built_ = true;
    registerSeams();
    // The list is emptied before the loop starts, so a job added to onceBuilt_ meanwhile cannot
    // disturb the iteration.
    for (WorkOnceBuilt& job : std::exchange(onceBuilt_, {}))
        queueLibraryWork(job.name, std::move(job.work), std::move(job.then));
}

MainWindow::~MainWindow() {
    // The flag goes up before the wake-up below, so a waiter that wakes finds it set.
    closing_->store(true);
    MediaDevice::activityChanged();  // a cancel waiting on a worker hears the window go
    // A device's cancel still waiting gives up now; its step goes with the context.
    cancelContext_.reset();
    // This blocks until every wait has ended, which is why the waiters are told first; otherwise
    // closing could last as long as the longest wait.
    for (const QFuture<bool>& wait : cancelWaits_) Work::wait(wait);
    // The window's sleep inhibitions end with it.
    sleepInhibitions_.detach();
    // Its worker may still write the count line through the read display.
    libraryWork_.reset();
    // A scan still probing ends unregistered: its result finds no window.
    scanWork_.reset();
    previewWork_.reset();
    clearSeams();
    // An exception leaving a destructor ends the program, hence the safeCall. It runs while the
    // window's controls still exist.
    safeCall(QStringLiteral("MainWindow.flushWindowPosition"), [this] { flushWindowPosition(); });
    if (SearchThread_) SearchThread_->Kill();
    // The timers are children of the window, not of surface_, so they outlive the controls deleted
    // below and must not fire into handlers that use them.
    for (AppTimer* t : findChildren<AppTimer*>()) t->setMode(AppTimer::ModeOff);
    if (ejectSlideTimer_) ejectSlideTimer_->stop();
    // The controls go while the window is still whole: deleting them raises focus,
    // selection and resize signals, which must find no handler running.
    destroying_ = true;
    // The connection's lambda reads watched_. Qt would drop it only in the base class destructor,
    // after the members are gone, while deleting the controls already moves the focus.
    disconnect(focusConnection_);
    mediaList_.reset();
    // takeCentralWidget gives up the window's ownership, so the surface is deleted here, and the
    // controls go with it as its children.
    delete takeCentralWidget();
    surface_ = nullptr;
    watched_.clear();
}

void registerMainWindowFactory() {
    WindowRegistry::registerMainWindow([]() -> MainWindowInterface* { return new MainWindow; });
    TransferWizardWindow::setLinks(transferWizardLinks());
}

void MainWindow::Layout() {
    setMenuBar(MainMenuBar::Instance().buildFor(this));
    setWindowTitle(QStringLiteral("App"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    surface_ = new QWidget(this);
    surface_->setObjectName(QStringLiteral("ContentArea"));
    surface_->resize(DesignWidth, DesignHeight);
    setCentralWidget(surface_);
    surface_->installEventFilter(this);
    // The base for the first applyAnchors: later size changes of the surface are measured from the
    // design size.
    laidOutSize_[surface_] = surface_->size();
    // The smallest window the form works in, unless the screen is smaller still.
    QSize minimum(DesignWidth, DesignHeight - 1);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize avail = screen->availableGeometry().size();
        // Width and height are limited separately, so a screen that is only too low still keeps
        // the design width as the minimum.
        minimum = minimum.boundedTo(avail);
    }
    surface_->setMinimumSize(minimum);
    surface_->setMaximumSize(32000, 32000);
    setContentSize(QSize(DesignWidth, DesignHeight));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - rect().center());
    }
}

void MainWindow::CreateControls() {
    _CreateControls0();
    _CreateControls1();
    _CreateControls2();
    // Climbs from the newly focused widget to the nearest ancestor that handles EnableMenuItems,
    // and only that one is fired. When focus leaves the application `now` is null and nothing
    // happens.
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        for (QWidget* w = now; w; w = w->parentWidget()) {
            auto it = watched_.find(w);
            if (it != watched_.end() && it->second->events.contains(QStringLiteral("EnableMenuItems"))) {
                fire(it->second->name + QStringLiteral("_EnableMenuItems"), FormEvent{w});
                return;
            }
        }
    });
}

void MainWindow::_CreateControls0() { createStep(0); }
void MainWindow::_CreateControls1() { createStep(1); }
void MainWindow::_CreateControls2() { createStep(2); }

// Makes one step's controls in table order, so a container has to stand before the rows that name
// it. Design values are set before events are bound, so checking a box or filling a model here
// fires no handler. A timer starts last, once its action is in place.
void MainWindow::createStep(int index) {
    for (const Row& row : step(index)) {
        if (!g_buildFault.isEmpty() && g_buildFault == QLatin1String(row.name))
            throw RuntimeException(QStringLiteral("Control could not be created: ") + g_buildFault);
        QObject* obj = createControl(row);
        obj->setObjectName(QLatin1String(row.name));
        order_.push_back(obj);
        byName_.insert(QLatin1String(row.name), obj);
        if (auto* w = qobject_cast<QWidget*>(obj)) applyDesign(w, row);
        bindEvents(obj, row);
        if (auto* t = qobject_cast<AppTimer*>(obj); t && row.timerStart != Off) t->setMode(row.timerStart);
    }
#define FL_ASSIGN(name, type) \
    if (!name##_) name##_ = qobject_cast<type*>(byName_.value(QStringLiteral(#name)));
    // Runs after each step and fills the members that are still null. A name not created yet
    // yields null and is tried again after the next step, so a member is usable only once its own
    // step is done.
    FL_MAINWINDOW_CONTROLS(FL_ASSIGN)
#undef FL_ASSIGN
    if (!PreviousCanvas_) PreviousCanvas_ = qobject_cast<FormCanvas*>(byName_.value(QStringLiteral("PreviousCanvas")));
    if (!NextCanvas_) NextCanvas_ = qobject_cast<FormCanvas*>(byName_.value(QStringLiteral("NextCanvas")));
    if (CountLabel_ && CountBusyWheel_) CountLabel_->setBusyWheel(CountBusyWheel_);
}

QObject* MainWindow::createControl(const Row& row) {
    // Timers and threads are no widgets: they belong to the window itself and take no container,
    // bounds or anchors.
    switch (row.kind) {
    case Kind::Timer: return new AppTimer(QLatin1String(row.name), row.period, {}, this);
    case Kind::TimerPreview: return new TimerPreview(QLatin1String(row.name), row.period, this);
    case Kind::Thread: return new FormThread(this);
    default: break;
    }
    // A row without a container sits on the surface. A named container that is missing, or is no
    // widget, fails the window's construction.
    QWidget* container = row.in ? qobject_cast<QWidget*>(byName_.value(QLatin1String(row.in))) : surface_;
    if (!container) throw NilObjectException(QStringLiteral("No container for ") + QLatin1String(row.name));
    QWidget* parent = container;
    // A help button that reaches past its container sits one level up (Qt clips children)
    // and follows the container's moves.
    if (row.kind == Kind::HelpButton && container != surface_ && !Bounds(container).contains(row.bounds))
        parent = container->parentWidget();

    QWidget* w = nullptr;
    switch (row.kind) {
    case Kind::PushButton: w = new QPushButton(parent); break;
    case Kind::HelpButton: w = new HelpButton(parent); break;
    case Kind::Label: w = new QLabel(parent); break;
    case Kind::StatusLabel: w = new StatusLabel(parent); break;
    case Kind::Rectangle:
    case Kind::RoundRectangle: w = new FormRectangle(parent); break;
    case Kind::GroupBox: w = new QGroupBox(parent); break;
    case Kind::Separator: w = new FormSeparator(parent); break;
    case Kind::ProgressBar: w = new QProgressBar(parent); break;
    case Kind::ProgressWheel: w = new BusyWheel(parent); break;
    case Kind::PopupMenu: w = new PopupMenu(parent); break;
    case Kind::TextField: w = new QLineEdit(parent); break;
    case Kind::CommittedTextField: w = new CommittedTextField(parent); break;
    case Kind::Canvas: w = new FormCanvas(parent); break;
    case Kind::SliderCanvas: w = new SliderCanvas(parent); break;
    case Kind::CheckBox: w = new QCheckBox(parent); break;
    case Kind::TreeView: w = new QTreeView(parent); break;
    case Kind::StyleGrid: w = new MessageGridView(parent); break;
    case Kind::WindowSplitter: w = new WindowSplitter(parent); break;
    case Kind::MediaGrid: w = new MediaGrid(parent); break;
    default: break;
    }
    // Anchors are always filed under the design container, even when the widget's parent is one
    // level up. Such a widget keeps its place by two means: applyAnchors answers the container's
    // size changes, and containerMoved its moves.
    if (parent != container) followers_[container].append(w);
    anchored_[container].append(w);
    return w;
}

void MainWindow::applyDesign(QWidget* w, const Row& row) {
    const QString name = QLatin1String(row.name);
    // Set by call before the design values: the text size.
    if (row.textSize > 0) setPixelFont(w, row.textSize);

    const QWidget* parent = w->parentWidget();
    // Table bounds count from the surface, Qt's geometry from the parent. In a parent at (200,
    // 50), a control designed at (210, 60) gets the position (10, 10).
    const QPoint origin = parent == surface_ ? QPoint(0, 0) : parent->mapTo(surface_, QPoint(0, 0));
    w->setGeometry(row.bounds.translated(-origin));
    // These three records are what applyAnchors and containerMoved compare against. A control
    // without them does not follow its container.
    anchors_[w] = row.anchors;
    lastPos_[w] = w->pos();
    laidOutSize_[w] = w->size();
    w->setEnabled(row.enabled);
    // A control outside the tab order can still get focus by a click, unless it takes none at all.
    if (!row.tabStop) w->setFocusPolicy(w->focusPolicy() == Qt::NoFocus ? Qt::NoFocus : Qt::ClickFocus);
    if (row.helpTag) {
        w->setProperty("helpTag", QLatin1String(row.helpTag));
        w->setToolTip(plainToolTip(QLatin1String(row.helpTag)));
    }
    const QString text = row.text ? QString::fromUtf8(row.text).replace(QLatin1Char('\r'), QLatin1Char('\n')) : QString();

    if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setAutoDefault(false);
        if (row.kind == Kind::PushButton) b->setText(text);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setTextFormat(Qt::PlainText);
        l->setText(text);
        l->setTextInteractionFlags(Qt::NoTextInteraction);
        setTextColour(l, Qt::black);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
        c->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (row.cue) e->setPlaceholderText(QLatin1String(row.cue));
    } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
        p->setRange(0, 65000);
        p->setValue(0);
        p->setTextVisible(false);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        g->setTitle(QString());
    }

    // The rest of the design values, by control.
    if (name == QLatin1String("DevicePanel")) {
        // The name alone decides the cast here and in the branches below, so changing such a row's
        // kind in the table means changing its branch too.
        auto* r = static_cast<FormRectangle*>(w);
        r->fillColor = QColor(0x40, 0x40, 0x40);
    } else if (name == QLatin1String("SearchFrame")) {
        auto* r = static_cast<FormRectangle*>(w);
        r->fillColor = Qt::white;
        r->topLeftColor = r->bottomRightColor = QColor(0xBC, 0xBC, 0xBC);
        r->borderWidth = 1;
        r->cornerWidth = r->cornerHeight = 20;
    } else if (name == QLatin1String("ContentPanel")) {
        auto* r = static_cast<FormRectangle*>(w);
        r->fillColor = QColor(0xD8, 0xD8, 0xD8);
        r->topLeftColor = QColor(0xB1, 0xB1, 0xB1);
        r->bottomRightColor = Qt::black;
    } else if (name == QLatin1String("PlayerPanel")) {
        auto* r = static_cast<FormRectangle*>(w);
        r->fillColor = QColor(0xD8, 0xD8, 0xD8);
        r->topLeftColor = Qt::white;
        r->bottomRightColor = QColor(0xA5, 0xA5, 0xA5);
        r->borderWidth = 1;
    } else if (name == QLatin1String("DeviceReadProgress")) {
        // Replaces the range of 0 to 65000 that every progress bar got above;
        // DeviceReadProgress_set passes its value on unscaled.
        static_cast<QProgressBar*>(w)->setRange(0, 100);
    } else if (name == QLatin1String("SearchText")) {
        auto* e = static_cast<QLineEdit*>(w);
        e->setFrame(false);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, QColor(0x31, 0x31, 0x31));
        e->setPalette(pal);
    } else if (name == QLatin1String("PlaylistPrefixText")) {
        auto* e = static_cast<QLineEdit*>(w);
        QPalette pal = e->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        e->setPalette(pal);
    } else if (name == QLatin1String("SearchClear")) {
        auto* c = static_cast<FormCanvas*>(w);
        c->backdrop = WindowPictures::SearchDeleteAll();
        c->setFocusPolicy(Qt::NoFocus);
    } else if (name == QLatin1String("TransferOnlyMissingItems") || name == QLatin1String("ShowSmartPlaylists")) {
        static_cast<QCheckBox*>(w)->setChecked(true);
    } else if (name == QLatin1String("TransferButton")) {
        static_cast<QPushButton*>(w)->setDefault(true);
    } else if (name == QLatin1String("CurrentItemLabel")) {
        static_cast<QLabel*>(w)->setWordWrap(true);
        static_cast<QLabel*>(w)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else if (name == QLatin1String("WaitingLabel")) {
        setTextColour(w, QColor(0x21, 0x6A, 0xD3));
    } else if (name == QLatin1String("CountLabel")) {
        auto* l = static_cast<QLabel*>(w);
        l->setAlignment(Qt::AlignCenter);
        setTextColour(l, QColor(0x3F, 0x3F, 0x3F));
    } else if (name == QLatin1String("CategoryView")) {
        auto* t = static_cast<QTreeView*>(w);
        // The model has to be set here, before bindEvents: a view has no selection model until it
        // has a model, and SelectionChanged connects to that. The tree is its parent and deletes
        // it.
        t->setModel(new SidebarModel(t));
        t->setHeaderHidden(true);
        t->setRootIsDecorated(false);
        t->setFrameShape(QFrame::NoFrame);
        t->setSelectionMode(QAbstractItemView::ExtendedSelection);
        t->setSelectionBehavior(QAbstractItemView::SelectRows);
        t->setEditTriggers(QAbstractItemView::NoEditTriggers);
        t->setProperty("NodeHeight", 19);
        t->setItemDelegate(makeSidebarDelegate(t));
        QPalette pal = t->palette();
        // The disabled group is left out and keeps the palette's own colours.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            pal.setColor(group, QPalette::Base, QColor(0x40, 0x40, 0x40));
            pal.setColor(group, QPalette::AlternateBase, QColor(0x40, 0x40, 0x40));
            pal.setColor(group, QPalette::Highlight, QColor(0x7B, 0x98, 0xC0));
            pal.setColor(group, QPalette::Text, Qt::white);
            pal.setColor(group, QPalette::HighlightedText, Qt::white);
        }
        t->setPalette(pal);
        t->setAutoFillBackground(true);
    } else if (name == QLatin1String("ContentView")) {
        auto* v = static_cast<QTableView*>(w);  // the grid brings its own rows model
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    } else if (name == QLatin1String("LogView")) {
        auto* v = static_cast<MessageGridView*>(w);
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else if (name == QLatin1String("SideSplitter")) {
        auto* s = static_cast<WindowSplitter*>(w);
        s->MinBeforeArea = 210;
        s->MinAfterArea = 627;
        // The 21-pixel bar would lie invisibly over the left edge of the option boxes,
        // the Transfer button and the lists; only a strip around its line (x 6) is hit.
        s->setGrip(4, 4);
        // While hidden the moved controls get no events; their contents follow here.
        connect(s, &WindowSplitter::positionChanged, this, [this] { syncLayout(); });
    }

    if (!row.visible) w->setVisible(false);

    // A caption wider than its design width widens the control, away from its anchor.
    const bool captioned = row.text && (row.kind == Kind::PushButton || row.kind == Kind::CheckBox ||
                                        (row.kind == Kind::Label && !qobject_cast<QLabel*>(w)->wordWrap()));
    if (captioned) {
        // Measured after font and caption are set, since both decide the size hint.
        const int need = w->sizeHint().width();
        if (need > w->width()) {
            // A control anchored right but not left grows to the left. One that spans 120 to 199
            // and needs 100 pixels gets its left edge at 199 + 1 - 100 = 100 and keeps its right
            // edge. Others grow to the right.
            QRect g = w->geometry();
            if ((row.anchors & R) && !(row.anchors & L))
                g.setLeft(g.right() + 1 - need);
            else
                g.setWidth(need);
            w->setGeometry(g);
            // The records move along, so that the widening is not taken for a move or resize that
            // children and followers have to answer.
            lastPos_[w] = w->pos();
            laidOutSize_[w] = w->size();
            widened_.insert(name);
        }
    }
    if (name == QLatin1String("ShowInITunesButton")) {
        // The media list reaches 2 pixels past the window's right edge, and the button's
        // design corner 1 pixel: it keeps to the part of the list that shows.
        const int over = Bounds(w).right() - (DesignWidth - 1 - 2);
        if (over > 0) {
            w->move(w->x() - over, w->y());
            lastPos_[w] = w->pos();
        }
    }
    // The window sees every press, enter and key of its controls before they do.
    if (auto* v = qobject_cast<QAbstractScrollArea*>(w)) {
        // Mouse and wheel events of a scroll area arrive at its viewport. This map leads the event
        // filter back to the control whose handlers are meant.
        viewportOwner_.insert(v->viewport(), w);
        v->viewport()->installEventFilter(this);
    }
    w->installEventFilter(this);
}

// Connects each event of the row by the route its control offers: a Qt signal, a callback of the
// control, or the event filter. Events that stay in watched->events are open to the filter, so one
// raised by the control itself has to leave the set if the filter knows the same name.
void MainWindow::bindEvents(QObject* obj, const Row& row) {
    const QString name = QLatin1String(row.name);
    auto watched = std::make_unique<Watched>();
    watched->name = name;
    for (const char* ev : row.events) {
        const QString event = QLatin1String(ev);
        const QString handler = handlerName(row, ev);
        watched->events.insert(event);
        if (event == QLatin1String("Action")) {
            if (auto* t = qobject_cast<AppTimer*>(obj)) {
                t->setAction([this, handler, t](AppTimer&) { fire(handler, FormEvent{t}); });
            } else if (auto* c = qobject_cast<QCheckBox*>(obj)) {
                // toggled also comes when code changes the box, so setChecked runs the handler
                // just as a click does.
                connect(c, &QCheckBox::toggled, this, [this, handler, c] { fire(handler, FormEvent{c}); });
            } else if (auto* b = qobject_cast<QPushButton*>(obj)) {
                connect(b, &QPushButton::clicked, this, [this, handler, b] { fire(handler, FormEvent{b}); });
            }
        } else if (event == QLatin1String("Change")) {
            auto* p = qobject_cast<PopupMenu*>(obj);
            connect(p, &PopupMenu::Change, this, [this, handler, p] { fire(handler, FormEvent{p}); });
        } else if (event == QLatin1String("TextChange")) {
            auto* e = qobject_cast<QLineEdit*>(obj);
            // Like the check box, this also fires when code sets the text.
            connect(e, &QLineEdit::textChanged, this, [this, handler, e] { fire(handler, FormEvent{e}); });
        } else if (event == QLatin1String("SelectionChanged")) {
            auto* v = qobject_cast<QAbstractItemView*>(obj);
            // The connection is to the selection model of this moment. setModel gives a view a new
            // one, which would not be connected.
            if (v->selectionModel())
                connect(v->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                        [this, handler, v] { fire(handler, FormEvent{v}); });
        } else if (event == QLatin1String("OnVScoll") || event == QLatin1String("OnHScoll")) {
            auto* v = qobject_cast<QAbstractScrollArea*>(obj);
            QScrollBar* bar = event == QLatin1String("OnVScoll") ? v->verticalScrollBar() : v->horizontalScrollBar();
            connect(bar, &QScrollBar::valueChanged, this, [this, handler, v] { fire(handler, FormEvent{v}); });
        } else if (auto* g = qobject_cast<MediaGrid*>(obj); g && bindGridEvent(g, event, handler)) {
            // The grid raises this event through its own callback. Left in the set, the event
            // filter would fire the handler a second time.
            watched->events.remove(event);
        } else if (event == QLatin1String("Paint")) {
            if (auto* c = qobject_cast<FormCanvas*>(obj)) {
                // The painter belongs to the paint event in progress, so a handler may use it only
                // until it returns.
                c->onPaint = [this, handler, c](QPainter& p) {
                    FormEvent e{c};
                    e.painter = &p;
                    fire(handler, e);
                };
            } else if (auto* s = qobject_cast<WindowSplitter*>(obj)) {
                s->onPaint = [this, handler, s](QPainter& p) {
                    FormEvent e{s};
                    e.painter = &p;
                    fire(handler, e);
                };
            }
        } else if (auto* c = qobject_cast<FormCanvas*>(obj);
                   c && (event == QLatin1String("MouseDown") || event == QLatin1String("MouseDrag"))) {
            if (event == QLatin1String("MouseDown")) {
                c->onMouseDown = [this, handler, c](int x, int y) {
                    FormEvent e{c};
                    e.x = x;
                    e.y = y;
                    return fire(handler, e);
                };
            } else {
                c->onMouseDrag = [this, handler, c](int x, int y) {
                    FormEvent e{c};
                    e.x = x;
                    e.y = y;
                    fire(handler, e);
                };
            }
            // The canvas reports presses and drags through the callbacks set above, so the filter
            // must not route them too.
            watched->events.remove(event);
        } else if (auto* s = qobject_cast<WindowSplitter*>(obj)) {
            if (event == QLatin1String("SplitterMoved"))
                connect(s, &WindowSplitter::SplitterMoved, this, [this, handler, s](int x, int y) {
                    FormEvent e{s};
                    e.x = x;
                    e.y = y;
                    fire(handler, e);
                });
            else if (event == QLatin1String("MouseUp"))
                connect(s, &WindowSplitter::MouseUp, this, [this, handler, s](int x, int y) {
                    FormEvent e{s};
                    e.x = x;
                    e.y = y;
                    fire(handler, e);
                });
            else if (event == QLatin1String("MouseExit"))
                connect(s, &WindowSplitter::MouseExit, this, [this, handler, s] { fire(handler, FormEvent{s}); });
            else if (event == QLatin1String("ChangeMouseCursor"))
                connect(s, &WindowSplitter::ChangeMouseCursor, this, [this, handler, s](bool over, bool dragging) {
                    FormEvent e{s};
                    e.flag = over;
                    e.flag2 = dragging;
                    fire(handler, e);
                });
        } else if (event == QLatin1String("Run")) {
            auto* t = qobject_cast<FormThread*>(obj);
            // This calls dispatch rather than fire, so neither safeCall nor the destroying_ check
            // stands in between: an exception from the handler passes on to whoever runs the body.
            t->body = [this, handler, t] { dispatch(handler, FormEvent{t}); };
        }
        // Open, ControlCreated and InitialPosition run in the Open pass; MouseEnter, MouseDown,
        // MouseDrag, AfterMouseDown, NodeMouseDown, KeyDown, GotFocus, LostFocus,
        // ControlResized, MouseWheel, CellDblClick and EnableMenuItems come through the
        // event filter and the focus signal.
    }
    // The record is kept even when its event set is empty, because the filter's Leave case works
    // for every control that has one.
    watched_[obj] = std::move(watched);
}

// The media grid raises its own events; true when `event` is one of them.
bool MainWindow::bindGridEvent(MediaGrid* g, const QString& event, const QString& handler) {
    if (event == QLatin1String("ControlResized")) {
        g->ControlResized = [this, handler, g] { fire(handler, FormEvent{g}); };
    } else if (event == QLatin1String("OnVScoll")) {
        g->OnVScoll = [this, handler, g] { fire(handler, FormEvent{g}); };
    } else if (event == QLatin1String("OnHScoll")) {
        g->OnHScoll = [this, handler, g] { fire(handler, FormEvent{g}); };
    } else if (event == QLatin1String("SelectionChanged")) {
        g->SelectionChanged = [this, handler, g] { fire(handler, FormEvent{g}); };
    } else if (event == QLatin1String("MouseEnter")) {
        g->MouseEnter = [this, handler, g] { fire(handler, FormEvent{g}); };
    } else if (event == QLatin1String("MouseWheel")) {
        g->MouseWheel = [this, handler, g](int x, int y, int dx, int dy) {
            FormEvent e{g};
            e.x = x;
            e.y = y;
            e.deltaX = dx;
            e.deltaY = dy;
            // The result goes back to the grid, so the handler can say whether it took the wheel
            // turn.
            return fire(handler, e);
        };
    } else if (event == QLatin1String("CellDblClick")) {
        g->CellDblClick = [this, handler, g](int column, int row, int x, int y) {
            FormEvent e{g};
            e.row = row;
            e.column = column;
            e.x = x;
            e.y = y;
            fire(handler, e);
        };
    } else {
        return false;
    }
    return true;
}

void MainWindow::runOpenPass() {
    // Nothing is caught here: a failing Open handler fails the window's construction.
    for (const Row& row : allRows()) {
        for (const char* ev : row.events) {
            const QLatin1String event(ev);
            if (event != QLatin1String("Open") && event != QLatin1String("ControlCreated") &&
                event != QLatin1String("InitialPosition"))
                continue;
            const QString handler = handlerName(row, ev);
            if (g_handlerTrace) g_handlerTrace(handler);
            // The handler is called straight from the table, past fire and dispatch, which is why
            // the trace is repeated above.
            handlerTable().value(handler)(*this, FormEvent{byName_.value(QLatin1String(row.name))});
        }
    }
    // The window's own Open handler comes after those of all controls and can build on what they
    // set up.
    Event_Open();
    raiseOverGrid();
}

// A scroll area raises its scroll bars whenever it lays them out; the form's controls
// on the media list lie in front of them.
void MainWindow::raiseOverGrid() {
    if (destroying_) return;
    for (QWidget* w : {static_cast<QWidget*>(GridBusyWheel_), static_cast<QWidget*>(ContentViewHelpButton_),
                       static_cast<QWidget*>(ShowInITunesButton_)})
        if (w) w->raise();
}

// The common way from a control's event to its handler. True means the handler took the event. The
// result stays false when the window is being destroyed, when the name has no handler, or when the
// handler does not return normally.
bool MainWindow::fire(const QString& handler, const FormEvent& event) {
    if (destroying_) return false;
    bool result = false;
    safeCall(QStringLiteral("MainWindow.") + handler, [&] { result = dispatch(handler, event); });
    return result;
}

bool MainWindow::dispatch(const QString& handler, const FormEvent& event) {
    const auto& table = handlerTable();
    auto it = table.find(handler);
    // A name without a handler is passed over in silence, so the table of rows may list events
    // that nothing answers.
    if (it == table.end()) return false;
    if (g_handlerTrace) g_handlerTrace(handler);
    return it.value()(*this, event);
}

bool MainWindow::hasHandler(const QString& handler) const { return handlerTable().contains(handler); }

QObject* MainWindow::control(const QString& name) const { return byName_.value(name); }

void MainWindow::setHelpTagOpener(HelpTagOpener opener) { g_helpTagOpener = std::move(opener); }

void MainWindow::setHandlerTrace(std::function<void(const QString&)> trace) { g_handlerTrace = std::move(trace); }

void MainWindow::setBuildFaultForTests(const QString& controlName) { g_buildFault = controlName; }

// A set opener takes the place of the help window entirely; setting an empty one brings the window
// back.
void MainWindow::openHelpTag(const QString& topic) {
    const int width = HelpFiles::widthOf(topic);
    if (g_helpTagOpener) {
        g_helpTagOpener(topic, width);
        return;
    }
    HelpTagWindow::showTopic(width, topic);
}

// --- seams ---

void MainWindow::registerSeams() {
    readDisplay_ = std::make_shared<MainWindowReadDisplay>(this);
    ReaderCommon::setReadDisplay(readDisplay_);
    // A cancel waiting on a worker for a done timer to end is woken by its mode's change.
    DatabaseDoneTimer_->setModeWatch(&MediaDevice::activityChanged);
    TransferDoneTimer_->setModeWatch(&MediaDevice::activityChanged);
    // The timers are published after their mode watches are set, so whoever finds one here can
    // count on being woken by its change.
    MediaDevice::DatabaseDoneTimer = DatabaseDoneTimer_;
    MediaDevice::TransferDoneTimer = TransferDoneTimer_;
    transferPanel_ = std::make_shared<TransferPanel>(this);
    TransferDisplay::install(transferPanel_);
    installPreviewDisplay();
    seamsRegistered_ = true;
}

void MainWindow::clearSeams() {
    // Does nothing when the seams were not registered or are already cleared, so the pointers
    // below are set whenever they are used.
    if (!seamsRegistered_) return;
    seamsRegistered_ = false;
    readDisplay_->detach();
    // Each seam is withdrawn only while it is still this window's. If another window has put its
    // own display there meanwhile, that one stays.
    if (ReaderCommon::readDisplay() == readDisplay_) ReaderCommon::setReadDisplay(nullptr);
    AppTimer* expected = DatabaseDoneTimer_;
    // Compares and clears in one step, so another window's timer stored in between is not wiped
    // out. A failed exchange overwrites `expected`, which is therefore set anew for the second
    // timer.
    MediaDevice::DatabaseDoneTimer.compare_exchange_strong(expected, nullptr);
    expected = TransferDoneTimer_;
    MediaDevice::TransferDoneTimer.compare_exchange_strong(expected, nullptr);
    transferPanel_->detach();
    if (TransferDisplay::current() == transferPanel_) TransferDisplay::install(nullptr);
    removePreviewDisplay();
}

// --- window coordinates ---

QRect MainWindow::Bounds(const QWidget* c) const {
    if (c == surface_) return QRect(QPoint(0, 0), c->size());
    // mapTo works only for an ancestor, so the control has to lie somewhere inside surface_.
    return QRect(c->mapTo(surface_, QPoint(0, 0)), c->size());
}

// The reverse of Bounds: takes a rectangle in surface coordinates and sets it in the parent's. A
// hidden control gets no resize or move event, so contents and followers are updated directly. If
// the event filter has already done so for a visible one, both calls find no difference and
// return.
void MainWindow::SetBounds(QWidget* c, const QRect& r) {
    const QWidget* parent = c->parentWidget();
    const QPoint origin = parent == surface_ ? QPoint(0, 0) : parent->mapTo(surface_, QPoint(0, 0));
    c->setGeometry(r.translated(-origin));
    applyAnchors(c);
    containerMoved(c, QPoint());
}

// The setters each change one value and keep the other three. SetLeft and SetTop move the control
// without resizing it, unlike QRect's setLeft, which would keep the right edge.
void MainWindow::SetLeft(QWidget* c, int v) { SetBounds(c, QRect(QPoint(v, Top(c)), c->size())); }
void MainWindow::SetTop(QWidget* c, int v) { SetBounds(c, QRect(QPoint(Left(c), v), c->size())); }
void MainWindow::SetWidth(QWidget* c, int v) { SetBounds(c, QRect(Bounds(c).topLeft(), QSize(v, c->height()))); }
void MainWindow::SetHeight(QWidget* c, int v) { SetBounds(c, QRect(Bounds(c).topLeft(), QSize(c->width(), v))); }

QSize MainWindow::contentSize() const { return surface_->size(); }

int MainWindow::menuHeight() const { return menuWidget() ? menuWidget()->sizeHint().height() : 0; }

void MainWindow::setContentSize(const QSize& size) {
    // The menu bar takes its height from the window, so a content of 900 by 600 under a menu of 22
    // needs a window of 900 by 622.
    resize(size.width(), size.height() + menuHeight());
    // A hidden window lays out its content only when shown; the form follows at once.
    if (!isVisible()) {
        // resize on the surface is held to its minimum, so a smaller wish ends at the minimum
        // size.
        surface_->resize(size.expandedTo(surface_->minimumSize()));
        applyAnchors(surface_);
    }
}

// Anchored children keep their distances to the anchored edges of their container: its
// size change since the last layout is added to each child's current rectangle.
void MainWindow::applyAnchors(QWidget* container) {
    auto sizeIt = laidOutSize_.find(container);
    if (sizeIt == laidOutSize_.end()) return;
    const QSize now = container->size();
    const int dw = now.width() - sizeIt->width(), dh = now.height() - sizeIt->height();
    *sizeIt = now;
    // The new size is already recorded at this point. A resize event raised while the children are
    // moved comes back here, finds no difference and ends, so a change is applied once.
    if (dw == 0 && dh == 0) return;
    for (QWidget* child : anchored_.value(container)) {
        const int a = anchors_.value(child);
        // If the container grows from 900 to 1000, a child anchored left and right gets 100 pixels
        // wider, one anchored only right moves 100 to the right, and one anchored only left stays.
        // Height works the same way.
        QRect g = child->geometry();
        if ((a & L) && (a & R))
            g.setWidth(g.width() + dw);
        else if (a & R)
            g.moveLeft(g.left() + dw);
        if ((a & T) && (a & B))
            g.setHeight(g.height() + dh);
        else if (a & B)
            g.moveTop(g.top() + dh);
        child->setGeometry(g);
        // Without events (hidden), the child's own children and followers follow here.
        applyAnchors(child);
        containerMoved(child, QPoint());
    }
}

void MainWindow::syncLayout() {
    applyAnchors(surface_);
    // order_ is the order of creation, in which containers come before their contents, so a
    // container has its final size before the controls inside it are looked at. Timers and threads
    // drop out at the cast.
    for (QObject* o : order_) {
        if (auto* w = qobject_cast<QWidget*>(o)) {
            applyAnchors(w);
            containerMoved(w, QPoint());
        }
    }
}

// Moves the followers by the distance the container has gone since its last recorded position; the
// second argument is not used. A container that went from (10, 10) to (25, 10) takes each follower
// 15 to the right. Recording the position first makes a repeated call harmless.
void MainWindow::containerMoved(QWidget* container, const QPoint&) {
    auto posIt = lastPos_.find(container);
    if (posIt == lastPos_.end()) return;
    const QPoint delta = container->pos() - *posIt;
    *posIt = container->pos();
    if (delta.isNull()) return;
    for (QWidget* f : followers_.value(container)) {
        f->move(f->pos() + delta);
        lastPos_[f] = f->pos();
    }
}

// --- events ---

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (destroying_) return false;
    const QEvent::Type type = event->type();
    // The filter runs before the grid has handled the event and raised its scroll bars, so raising
    // the controls has to wait for the event loop.
    if (watched == ContentView_ && (type == QEvent::Resize || type == QEvent::Show || type == QEvent::LayoutRequest))
        QMetaObject::invokeMethod(this, &MainWindow::raiseOverGrid, Qt::QueuedConnection);
    // Contents and followers are moved before the handlers below run, so a ControlResized handler
    // finds the children in their new places.
    if (type == QEvent::Resize || type == QEvent::Move) {
        if (auto* w = qobject_cast<QWidget*>(watched)) {
            if (type == QEvent::Resize) {
                if (anchored_.contains(w)) applyAnchors(w);
            } else {
                containerMoved(w, QPoint());
            }
        }
    }
    QObject* target = watched;
    // An event on a viewport counts as the control's. Enter, resize, focus and key handlers are
    // fired only for the control itself, or one action could call them twice.
    const bool onViewport = viewportOwner_.contains(watched);
    if (onViewport) target = viewportOwner_.value(watched);
    auto it = watched_.find(target);
    if (it == watched_.end()) return QMainWindow::eventFilter(watched, event);
    Watched& w = *it->second;
    const QString& name = w.name;
    auto has = [&](const char* e) { return w.events.contains(QLatin1String(e)); };
    FormEvent fe{target};
    switch (type) {
    case QEvent::Enter:
        if (!onViewport && has("MouseEnter")) fire(name + QStringLiteral("_MouseEnter"), fe);
        break;
    case QEvent::Leave:
        // Applies to every watched control and viewport, whatever events its row lists.
        helpPointerLeft();
        break;
    case QEvent::Resize:
        if (!onViewport && has("ControlResized")) fire(name + QStringLiteral("_ControlResized"), fe);
        break;
    case QEvent::FocusIn:
        if (!onViewport && has("GotFocus")) fire(name + QStringLiteral("_GotFocus"), fe);
        break;
    case QEvent::FocusOut:
        if (!onViewport && has("LostFocus")) fire(name + QStringLiteral("_LostFocus"), fe);
        break;
    case QEvent::KeyPress:
        // The item views would take Space for themselves; it belongs to the window.
        if ((target == ContentView_ || target == CategoryView_) && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            bool handled = false;
            safeCall(QStringLiteral("MainWindow.Event_KeyDown"), [&] { handled = Event_KeyDown(QStringLiteral(" ")); });
            if (handled) return true;
        }
        if (!onViewport && has("KeyDown")) {
            // The text is empty for keys that type nothing, such as Shift or the arrows, and the
            // handler is still called for them.
            fe.key = static_cast<QKeyEvent*>(event)->text();
            if (fire(name + QStringLiteral("_KeyDown"), fe)) return true;
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Taken from the press itself: a queued AfterMouseDown handler runs later, when the keys
        // may have been let go.
        pressModifiers_ = me->modifiers();
        const bool scrollArea = qobject_cast<QAbstractScrollArea*>(target) != nullptr;
        if (scrollArea && !onViewport) break;  // presses on a view's frame or scroll bars
        const QPoint p = me->position().toPoint();
        // Both forms are needed: indexAt expects viewport coordinates, while handlers get the
        // point relative to the whole control.
        const QPoint inControl = onViewport ? static_cast<QWidget*>(watched)->mapTo(static_cast<QWidget*>(target), p) : p;
        fe.x = inControl.x();
        fe.y = inControl.y();
        if (has("NodeMouseDown")) {
            auto* view = qobject_cast<QAbstractItemView*>(target);
            const QModelIndex index = view ? view->indexAt(p) : QModelIndex();
            // A press beside the items fires no NodeMouseDown. The handler's answer is not used;
            // MouseDown alone decides whether the press is swallowed.
            if (index.isValid()) {
                FormEvent ne = fe;
                ne.node = index;
                fire(name + QStringLiteral("_NodeMouseDown"), ne);
            }
        }
        bool consumed = false;
        if (has("MouseDown")) consumed = fire(name + QStringLiteral("_MouseDown"), fe);
        // Once a press is taken, the moves and the release that follow are kept from the control
        // too, as it never saw the button go down.
        w.tracking = consumed;
        if (has("AfterMouseDown")) {
            if (consumed) {
                fire(name + QStringLiteral("_AfterMouseDown"), fe);
            } else {
                // The control has not handled an untaken press yet, so the handler is queued to
                // run after it, for instance with the new selection in place. The control may be
                // gone by then, hence the guard, and the name is copied rather than referred to.
                QPointer<QObject> guard(target);
                QMetaObject::invokeMethod(this, [this, guard, name, fe] {
                    if (guard) fire(name + QStringLiteral("_AfterMouseDown"), fe);
                }, Qt::QueuedConnection);
            }
        }
        if (consumed) return true;
        break;
    }
    case QEvent::MouseMove:
        if (w.tracking) {
            auto* me = static_cast<QMouseEvent*>(event);
            fe.x = me->position().toPoint().x();
            fe.y = me->position().toPoint().y();
            if (has("MouseDrag")) fire(name + QStringLiteral("_MouseDrag"), fe);
            // Swallowed even when the row has no MouseDrag event, since the drag belongs to the
            // taken press.
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (w.tracking) {
            w.tracking = false;
            return true;
        }
        break;
    case QEvent::Wheel:
        if (onViewport && has("MouseWheel")) {
            auto* we = static_cast<QWheelEvent*>(event);
            fe.x = we->position().toPoint().x();
            fe.y = we->position().toPoint().y();
            fe.deltaX = we->angleDelta().x();
            fe.deltaY = we->angleDelta().y();
            if (fire(name + QStringLiteral("_MouseWheel"), fe)) return true;
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (onViewport && has("CellDblClick")) {
            auto* me = static_cast<QMouseEvent*>(event);
            const QPoint p = me->position().toPoint();
            auto* view = qobject_cast<QAbstractItemView*>(target);
            const QModelIndex index = view ? view->indexAt(p) : QModelIndex();
            // A double click below the last row is reported as well, with -1 for row and column,
            // so the handler has to check. Valid numbers count from 0.
            fe.row = index.isValid() ? index.row() : -1;
            fe.column = index.isValid() ? index.column() : -1;
            fe.x = p.x();
            fe.y = p.y();
            fire(name + QStringLiteral("_CellDblClick"), fe);
        }
        break;
    default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // Stays false if the handler fails, so an error there cannot keep the window from closing.
    bool keepOpen = false;
    safeCall(QStringLiteral("MainWindow.Event_CancelClose"), [&] { keepOpen = Event_CancelClose(App::Quitting.load()); });
    if (keepOpen)
        e->ignore();
    else
        e->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // Qt's default button acts only in dialogs: Return and Enter press Transfer here.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && TransferButton_ && TransferButton_->isDefault() &&
        TransferButton_->isEnabled()) {
        // click() emits the same signal as the mouse, so the button's Action handler runs. With
        // the button disabled or no longer the default, Return goes on to Event_KeyDown like other
        // keys.
        TransferButton_->click();
        e->accept();
        return;
    }
    bool handled = false;
    safeCall(QStringLiteral("MainWindow.Event_KeyDown"), [&] { handled = Event_KeyDown(e->text()); });
    if (handled)
        e->accept();
    else
        QMainWindow::keyPressEvent(e);
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (built_) safeCall(QStringLiteral("MainWindow.Event_Moved"), [this] { Event_Moved(); });
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // Resizes during construction stop here, since the handlers and the splitter need the finished
    // controls.
    if (!built_) return;
    if (isVisible()) applySplitterWish();
    safeCall(QStringLiteral("MainWindow.Event_Resizing"), [this] { Event_Resizing(); });
    safeCall(QStringLiteral("MainWindow.Event_Resized"), [this] { Event_Resized(); });
}

QString MainWindow::ChooseFolderText(const QString& language) {
    return TextConstants::lookup("MainWindow", "ChooseFolderText", "Choose Folder...", language);
}
