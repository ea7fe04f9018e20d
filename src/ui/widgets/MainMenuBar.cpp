/*
 * Connects the shared menu items to commands registered by name. A triggered item goes to
 * dispatch(), which looks up a handler for the active window or the application and falls back to
 * quitting or editing the focused text. Opening a menu or moving the focus recomputes which items
 * are enabled, by the same lookup applied to enablers. The bar and the router are separate single
 * objects, so registrations outlive a released bar.
 */
#include "ui/widgets/MainMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include "core/SafeCall.h"

// ---------------------------------------------------------------- router

MenuCommandRouter& MenuCommandRouter::instance() {
    static MenuCommandRouter router;
    return router;
}

// Keeps one entry for each pair of item name and window, shared with setEnabler(). Registering
// again replaces the handler and leaves the entry's enabler alone.
void MenuCommandRouter::addHandler(const QString& itemName, Handler handler, QWidget* window) {
    auto& list = entries_[itemName];
    for (Entry& e : list) {
        // The window pointer alone is not enough: it turns null when its window is destroyed, and
        // would then look like the application's entry. forApp keeps the two apart.
        if (e.forApp == (window == nullptr) && e.window == window) {
            e.handler = std::move(handler);
            return;
        }
    }
    list.append(Entry{window, window == nullptr, std::move(handler), {}});
}

// May be called before addHandler(); the entry then has no handler, and find() passes over it when
// a handler is wanted.
void MenuCommandRouter::setEnabler(const QString& itemName, Enabler enabler, QWidget* window) {
    auto& list = entries_[itemName];
    for (Entry& e : list) {
        if (e.forApp == (window == nullptr) && e.window == window) {
            e.enabler = std::move(enabler);
            return;
        }
    }
    list.append(Entry{window, window == nullptr, {}, std::move(enabler)});
}

// The result points into entries_ and holds only until that entry or its list changes, so callers
// copy the function out before running it.
const MenuCommandRouter::Entry* MenuCommandRouter::find(const QString& itemName, bool wantEnabler) const {
    auto it = entries_.constFind(itemName);
    if (it == entries_.constEnd()) return nullptr;
    QWidget* active = QApplication::activeWindow();
    const Entry* appEntry = nullptr;
    for (const Entry& e : *it) {
        const bool has = wantEnabler ? static_cast<bool>(e.enabler) : static_cast<bool>(e.handler);
        if (!has) continue;
        if (e.forApp) {
            // Only remembered, since a match for the active window wins wherever it stands. With
            // the application's entry first and window A's second, A's is returned while A is
            // active, the application's otherwise.
            if (!appEntry) appEntry = &e;
        } else if (e.window && active && e.window->window() == active) {
            // Comparing window() lets a child widget's registration count for the window it sits
            // in.
            return &e;
        }
    }
    return appEntry;
}

// Looks for a handler registered for exactly this window, or for the application when null,
// whichever window is active.
bool MenuCommandRouter::hasHandler(const QString& itemName, QWidget* window) const {
    auto it = entries_.constFind(itemName);
    if (it == entries_.constEnd()) return false;
    for (const Entry& e : *it)
        if (e.handler && e.forApp == (window == nullptr) && e.window == window) return true;
    return false;
}

namespace {
// The standard edit commands act on the focused text widget.
bool editCommand(const QString& itemName) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    static const QHash<QString, const char*> editSlots{{QStringLiteral("EditUndo"), "undo"},
                                                   {QStringLiteral("EditCut"), "cut"},
                                                   {QStringLiteral("EditCopy"), "copy"},
                                                   {QStringLiteral("EditPaste"), "paste"}};
    // Handled apart from the slot table because a line edit and the text editors need different
    // calls: del() without a selection removes the character after the cursor, while the editors
    // remove only a selection.
    if (itemName == QLatin1String("EditClear")) {
        if (auto* line = qobject_cast<QLineEdit*>(focus)) {
            line->del();
            return true;
        }
        if (auto* text = qobject_cast<QTextEdit*>(focus)) {
            // textCursor() returns a copy, but removing text through it changes the editor's
            // document.
            text->textCursor().removeSelectedText();
            return true;
        }
        if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
            plain->textCursor().removeSelectedText();
            return true;
        }
        return false;
    }
    auto it = editSlots.constFind(itemName);
    if (it == editSlots.constEnd()) return false;
    // These three classes all have the four slots in the table, so the call by name below finds
    // its target. With the focus elsewhere the command counts as unhandled.
    if (!qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus) && !qobject_cast<QPlainTextEdit*>(focus))
        return false;
    return QMetaObject::invokeMethod(focus, *it);
}
}  // namespace

bool MenuCommandRouter::dispatch(const QString& itemName) {
    bool handled = false;
    // Only one handler is tried. If the active window's handler answers false, the application's
    // is not asked and the built-in commands come next.
    if (const Entry* e = find(itemName, false)) {
        Handler h = e->handler;  // the entry may go while the handler runs
        safeCall(itemName, [&] { handled = h(); });
        if (handled) return true;
    }
    if (itemName == QLatin1String("QuitItem")) {
        // The application object answers the quit event with its close request.
        QCoreApplication::quit();
        return true;
    }
    return editCommand(itemName);
}

void MenuCommandRouter::refreshEnabling() {
    MainMenuBar& bar = MainMenuBar::Instance();
    for (const QString& name : bar.names()) {
        QAction* action = bar.item(name);
        // names() lists menus as well as items; the state of a menu's own action is left as it is.
        if (!action || action->menu()) continue;
        // The automatic setting is only the default, and an enabler overrides it either way.
        // SelectAllItem starts at false here and becomes enabled when its enabler says true.
        // Whether a handler exists plays no part.
        bool enabled = bar.autoEnable(name);
        if (const Entry* e = find(name, true)) {
            bool says = false;
            Enabler en = e->enabler;
            safeCall(name, [&] { says = en(); });
            enabled = says;
        }
        action->setEnabled(enabled);
    }
}

void MenuCommandRouter::resetForTests() { entries_.clear(); }

// ---------------------------------------------------------------- menu bar

namespace {
MainMenuBar* g_instance = nullptr;

QKeySequence shortcutFor(const QString& text) {
    if (text.isEmpty()) return {};
    // Keeps what follows the plus sign, in upper case: "Cmd+e" gives "E". Without a plus sign
    // indexOf() returns -1, so the whole text is kept.
    const QString key = text.mid(text.indexOf(QLatin1Char('+')) + 1).toUpper();
    static const QHash<QString, QKeySequence::StandardKey> standard{
        {QStringLiteral("Q"), QKeySequence::Quit},       {QStringLiteral("Z"), QKeySequence::Undo},
        {QStringLiteral("X"), QKeySequence::Cut},        {QStringLiteral("C"), QKeySequence::Copy},
        {QStringLiteral("V"), QKeySequence::Paste},      {QStringLiteral("A"), QKeySequence::SelectAll},
        {QStringLiteral(","), QKeySequence::Preferences}};
    auto it = standard.constFind(key);
    // Common keys take the platform's first binding for the standard action. Where the platform
    // defines none, the key falls through to plain Ctrl, as "E" does because it is not in the
    // table.
    if (it != standard.constEnd()) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(*it);
        if (!bindings.isEmpty()) return bindings.first();
    }
    // "Cmd+" is the Control key here.
    return QKeySequence(QStringLiteral("Ctrl+") + key);
}
}  // namespace

MainMenuBar& MainMenuBar::Instance() {
    if (!g_instance) {
        g_instance = new MainMenuBar;
        // Must follow the assignment and stay out of the constructor: refreshEnabling() calls
        // Instance() itself, and with the pointer still null it would build another bar, without
        // end.
        MenuCommandRouter::instance().refreshEnabling();
    }
    return *g_instance;
}

void MainMenuBar::release() {
    delete g_instance;
    // Cleared so that the next Instance() call builds a new bar instead of returning a deleted
    // one.
    g_instance = nullptr;
}

MainMenuBar::MainMenuBar() {
    setObjectName(QStringLiteral("MainMenuBar"));
    // Made before the constants exist; the product name is fixed.
    const QString product = QStringLiteral("Ferrylark");

    // Made in one fixed order, which names() keeps and every enabling refresh follows;
    // the bar itself shows ApplicationMenu first (buildFor).
    QMenu* quit = makeMenu(QStringLiteral("QuitMenu"), QString());
    // Kept because the same action is also added to ApplicationMenu below. Both places share one
    // shortcut and one enabled state, and QuitMenu owns it.
    QAction* quitItem = makeItem(quit, QStringLiteral("QuitItem"), QStringLiteral("&Quit"), QStringLiteral("Cmd+Q"),
                                 QAction::QuitRole);

    QMenu* edit = makeMenu(QStringLiteral("EditMenu"), QStringLiteral("&Edit"));
    makeItem(edit, QStringLiteral("EditUndo"), QStringLiteral("&Undo"), QStringLiteral("Cmd+Z"), QAction::NoRole);
    separator(edit);
    makeItem(edit, QStringLiteral("EditCut"), QStringLiteral("Cu&t"), QStringLiteral("Cmd+X"), QAction::NoRole);
    makeItem(edit, QStringLiteral("EditCopy"), QStringLiteral("&Copy"), QStringLiteral("Cmd+C"), QAction::NoRole);
    makeItem(edit, QStringLiteral("EditPaste"), QStringLiteral("&Paste"), QStringLiteral("Cmd+V"), QAction::NoRole);
    makeItem(edit, QStringLiteral("EditClear"), QStringLiteral("&Delete"), QString(), QAction::NoRole);
    separator(edit);
    // The final false turns automatic enabling off for this item.
    makeItem(edit, QStringLiteral("SelectAllItem"), QStringLiteral("Select &All"), QStringLiteral("Cmd+A"),
             QAction::NoRole, false);

    QMenu* help = makeMenu(QStringLiteral("HelpMenu"), QStringLiteral("Help"));
    makeItem(help, QStringLiteral("EmailItem"), QStringLiteral("Email..."), QStringLiteral("Cmd+e"), QAction::NoRole);
    makeItem(help, QStringLiteral("HomepageItem"), QStringLiteral("Homepage"), QString(), QAction::NoRole);
    makeItem(help, QStringLiteral("LicenseItem"), QStringLiteral("License"), QStringLiteral("Cmd+l"), QAction::NoRole);
    makeItem(help, QStringLiteral("StartupHelpItem"), QStringLiteral("Show Startup Help"), QString(), QAction::NoRole);
    separator(help);
    // Last in Help, where Linux programs keep it.
    makeItem(help, QStringLiteral("AboutItem"), QStringLiteral("About"), QString(), QAction::AboutRole);

    QMenu* app = makeMenu(QStringLiteral("ApplicationMenu"), product);
    makeItem(app, QStringLiteral("PreferencesItem"), QStringLiteral("Preferences..."), QStringLiteral("Cmd+,"),
             QAction::PreferencesRole);
    separator(app);
    makeItem(app, QStringLiteral("TransferWizardItem"), QStringLiteral("Transfer Wizard..."), QStringLiteral("Cmd+s"),
             QAction::NoRole);
    makeItem(app, QStringLiteral("ToolsItem"), QStringLiteral("Tools"), QStringLiteral("Cmd+t"), QAction::NoRole);
    separator(app);
    makeItem(app, QStringLiteral("UpdateItem"), QStringLiteral("Update..."), QStringLiteral("Cmd+u"), QAction::NoRole);
    separator(app);
    app->addAction(quitItem);

    barOrder_ = {app, quit, edit, help};

    if (auto* a = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Giving this as the context ends the connection with the bar. Otherwise a focus change
        // after release() would build a new bar through Instance().
        QObject::connect(a, &QApplication::focusChanged, this,
                         [] { MenuCommandRouter::instance().refreshEnabling(); });
    }
}

MainMenuBar::~MainMenuBar() {
    // The menus have no parent and the windows' bars do not own them, so they are deleted here;
    // each takes the actions created with it as parent.
    for (QMenu* m : menus_) delete m;
}

QMenu* MainMenuBar::makeMenu(const QString& name, const QString& caption) {
    auto* menu = new QMenu(caption);
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(name);
    menus_.insert(name, menu);
    // A menu's action is filed under the menu's own name, so item() finds menus too, as QuitMenu()
    // needs.
    items_.insert(name, menu->menuAction());
    names_.append(name);
    QObject::connect(menu, &QMenu::aboutToShow, this, [] { MenuCommandRouter::instance().refreshEnabling(); });
    return menu;
}

QAction* MainMenuBar::makeItem(QMenu* menu, const QString& name, const QString& caption, const QString& shortcut,
                               int role, bool autoEnable) {
    auto* action = new QAction(caption, menu);
    action->setObjectName(name);
    action->setShortcut(shortcutFor(shortcut));
    action->setMenuRole(static_cast<QAction::MenuRole>(role));
    menu->addAction(action);
    items_.insert(name, action);
    names_.append(name);
    if (!autoEnable) noAutoEnable_.append(name);
    // Captures the name and not a handler, so the lookup happens at each trigger and finds
    // handlers registered later. Shortcuts arrive here as well.
    QObject::connect(action, &QAction::triggered, this, [name] { MenuCommandRouter::instance().dispatch(name); });
    return action;
}

void MainMenuBar::separator(QMenu* menu) {
    QAction* s = menu->addSeparator();
    s->setMenuRole(QAction::NoRole);
}

QAction* MainMenuBar::item(const QString& name) const { return items_.value(name, nullptr); }
QMenu* MainMenuBar::menu(const QString& name) const { return menus_.value(name, nullptr); }

QMenuBar* MainMenuBar::buildFor(QWidget* window) {
    auto* bar = new QMenuBar(window);
    // Keeps the bar inside the window even where the desktop offers a global menu bar.
    bar->setNativeMenuBar(false);
    // addMenu() does not take ownership, which is what allows several windows to show the same
    // menus.
    for (QMenu* m : barOrder_) bar->addMenu(m);
    return bar;
}
