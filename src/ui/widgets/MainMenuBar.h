#pragma once
// The program's one menu bar. Its menus and items are QActions made once and found by
// name (objectName = the item's name); every window that shows the bar gets a QMenuBar
// holding the same menus (buildFor). A command goes to MenuCommandRouter, which runs the
// active window's handler of that name, else the application's.
//
// Linux has no application menu: ApplicationMenu comes first, captioned with the
// product name, with QuitItem after its last separator; QuitMenu (holding only QuitItem)
// is hidden by the Open event; About is the last item of Help.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class MenuCommandRouter {
public:
    static MenuCommandRouter& instance();

    // A handler answers true when it handled the command. window == nullptr: the
    // application's handler. A window's handlers go when the window is destroyed.
    using Handler = std::function<bool()>;
    void addHandler(const QString& itemName, Handler handler, QWidget* window = nullptr);
    // An enabler decides whether the item is enabled while `window` is active (nullptr:
    // for any window). Items with automatic enabling on are enabled unless an enabler
    // says no; SelectAllItem (automatic enabling off) is enabled only when one says yes.
    using Enabler = std::function<bool()>;
    void setEnabler(const QString& itemName, Enabler enabler, QWidget* window = nullptr);

    // Runs the command: the active window's handler, else the application's, else the
    // built-in one (Quit, the edit commands on the focused text widget). Exceptions go to
    // the unhandled-exception handler. True when something handled it.
    bool dispatch(const QString& itemName);
    bool hasHandler(const QString& itemName, QWidget* window = nullptr) const;

    // Recomputes the enabled state of every item (on aboutToShow and focus change).
    void refreshEnabling();

    void resetForTests();

private:
    struct Entry {
        QPointer<QWidget> window;
        bool forApp = true;
        Handler handler;
        Enabler enabler;
    };
    const Entry* find(const QString& itemName, bool wantEnabler) const;
    QHash<QString, QList<Entry>> entries_;
};

class MainMenuBar : public QObject {
    Q_OBJECT
public:
    // Built by the first call; the same object afterwards.
    static MainMenuBar& Instance();

    // Menus (their menuAction) and items by name; nullptr for an unknown name.
    QAction* item(const QString& name) const;
    QMenu* menu(const QString& name) const;
    // Item and menu names in the order they were made (separators have none).
    QStringList names() const { return names_; }
    bool autoEnable(const QString& name) const { return !noAutoEnable_.contains(name); }

    // A menu bar for `window` showing the shared menus (the window owns the bar).
    QMenuBar* buildFor(QWidget* window);

    // The menu QuitMenu's action (hidden by the Open event).
    QAction* QuitMenu() const { return item(QStringLiteral("QuitMenu")); }

    // Drops the instance (end of program, tests).
    static void release();

private:
    MainMenuBar();
    ~MainMenuBar() override;
    QMenu* makeMenu(const QString& name, const QString& caption);
    QAction* makeItem(QMenu* menu, const QString& name, const QString& caption, const QString& shortcut,
                      int role, bool autoEnable = true);
    void separator(QMenu* menu);

    QHash<QString, QAction*> items_;
    QHash<QString, QMenu*> menus_;
    QStringList names_;
    QStringList noAutoEnable_;
    QList<QMenu*> barOrder_;
};
