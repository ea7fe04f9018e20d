// The menu bar's structure and the command router.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include "ui/widgets/MainMenuBar.h"

namespace {

// Checks the menu bar's items against written-out lists and drives the command router by item
// name. Both objects are singletons shared by the tests, so those that register handlers or
// enablers reset the router before and after. namedItems turns a menu into object names, with "-"
// for a separator, so that order and grouping are compared in one step. In the router tests, what
// is registered with a widget counts while that widget's window is active. The edit commands work
// on whichever text field has the focus.
QStringList namedItems(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    return out;
}

TEST(MainMenuBar, StructureCaptionsShortcutsRolesAndEnabling) {
    MainMenuBar& bar = MainMenuBar::Instance();
    EXPECT_EQ(&bar, &MainMenuBar::Instance());
    QWidget window;
    QMenuBar* qbar = bar.buildFor(&window);
    QStringList menus;
    // Object names are collected instead of captions, so a changed caption or mnemonic does not
    // disturb the order check.
    for (QAction* a : qbar->actions()) menus << a->objectName();
    // Linux has no application menu: it comes first, named after the program.
    EXPECT_EQ(menus, (QStringList{"ApplicationMenu", "QuitMenu", "EditMenu", "HelpMenu"}));
    EXPECT_EQ(bar.item("ApplicationMenu")->text(), "Ferrylark");
    EXPECT_EQ(bar.item("EditMenu")->text(), "&Edit");
    EXPECT_EQ(bar.item("HelpMenu")->text(), "Help");

    EXPECT_EQ(namedItems(bar.menu("QuitMenu")), (QStringList{"QuitItem"}));
    EXPECT_EQ(namedItems(bar.menu("EditMenu")),
              (QStringList{"EditUndo", "-", "EditCut", "EditCopy", "EditPaste", "EditClear", "-", "SelectAllItem"}));
    EXPECT_EQ(namedItems(bar.menu("HelpMenu")),
              (QStringList{"EmailItem", "HomepageItem", "LicenseItem", "StartupHelpItem", "-", "AboutItem"}));
    // QuitItem stands in this list and in QuitMenu's, so its name alone does not tell which menu
    // an action is in.
    EXPECT_EQ(namedItems(bar.menu("ApplicationMenu")),
              (QStringList{"PreferencesItem", "-", "TransferWizardItem", "ToolsItem", "-", "UpdateItem", "-", "QuitItem"}));

    // One row for each named item, with an empty QKeySequence meaning that the item must have no
    // shortcut. PreferencesItem is the exception: its empty entry is not compared.
    const struct {
        const char* name;
        const char* caption;
        QKeySequence keys;
        QAction::MenuRole role;
    } rows[] = {
        {"QuitItem", "&Quit", QKeySequence("Ctrl+Q"), QAction::QuitRole},
        {"EditUndo", "&Undo", QKeySequence("Ctrl+Z"), QAction::NoRole},
        {"EditCut", "Cu&t", QKeySequence("Ctrl+X"), QAction::NoRole},
        {"EditCopy", "&Copy", QKeySequence("Ctrl+C"), QAction::NoRole},
        {"EditPaste", "&Paste", QKeySequence("Ctrl+V"), QAction::NoRole},
        {"EditClear", "&Delete", QKeySequence(), QAction::NoRole},
        {"SelectAllItem", "Select &All", QKeySequence("Ctrl+A"), QAction::NoRole},
        {"AboutItem", "About", QKeySequence(), QAction::AboutRole},
        {"EmailItem", "Email...", QKeySequence("Ctrl+E"), QAction::NoRole},
        {"HomepageItem", "Homepage", QKeySequence(), QAction::NoRole},
        {"LicenseItem", "License", QKeySequence("Ctrl+L"), QAction::NoRole},
        {"StartupHelpItem", "Show Startup Help", QKeySequence(), QAction::NoRole},
        {"PreferencesItem", "Preferences...", QKeySequence(), QAction::PreferencesRole},
        {"TransferWizardItem", "Transfer Wizard...", QKeySequence("Ctrl+S"), QAction::NoRole},
        {"ToolsItem", "Tools", QKeySequence("Ctrl+T"), QAction::NoRole},
        {"UpdateItem", "Update...", QKeySequence("Ctrl+U"), QAction::NoRole},
    };
    for (const auto& row : rows) {
        QAction* a = bar.item(QString::fromLatin1(row.name));
        ASSERT_TRUE(a) << row.name;
        EXPECT_EQ(a->text(), QString::fromUtf8(row.caption)) << row.name;
        if (QLatin1String(row.name) != QLatin1String("PreferencesItem")) {
            EXPECT_EQ(a->shortcut(), row.keys) << row.name;
        } else {
            // The platform's own Preferences key where it has one, else Ctrl+comma.
            EXPECT_FALSE(a->shortcut().isEmpty());
            EXPECT_TRUE(a->shortcut().toString().startsWith("Ctrl+")) << a->shortcut().toString().toStdString();
        }
        EXPECT_EQ(a->menuRole(), row.role) << row.name;
        // SelectAllItem is the one row expected to answer false. The router switches it through an
        // enabler, while the others count as automatic.
        EXPECT_EQ(bar.autoEnable(QString::fromLatin1(row.name)), QLatin1String(row.name) != QLatin1String("SelectAllItem"))
            << row.name;
    }
    // Qt gives a new action TextHeuristicRole, which lets macOS move it by its text, so NoRole on
    // a separator has to be set explicitly.
    for (QMenu* m : {bar.menu("EditMenu"), bar.menu("HelpMenu"), bar.menu("ApplicationMenu")})
        for (QAction* a : m->actions())
            if (a->isSeparator()) { EXPECT_EQ(a->menuRole(), QAction::NoRole); }

    // Without an enabler Select All stays off; automatic items are on.
    MenuCommandRouter::instance().refreshEnabling();
    EXPECT_FALSE(bar.item("SelectAllItem")->isEnabled());
    EXPECT_TRUE(bar.item("ToolsItem")->isEnabled());
}

TEST(MainMenuBar, CommandsGoToTheActiveWindowElseTheApplication) {
    MenuCommandRouter& router = MenuCommandRouter::instance();
    router.resetForTests();
    QStringList ran;
    QWidget a;
    // The same command gets two handlers: this one, without a widget, stands for the application,
    // the next belongs to window a. Both only note that they ran.
    router.addHandler("ToolsItem", [&] { ran << "app"; return true; });
    router.addHandler("ToolsItem", [&] { ran << "window a"; return true; }, &a);
    router.setEnabler("SelectAllItem", [] { return true; }, &a);
    a.show();
    a.activateWindow();
    // The window system activates a window some time after the request, so the dispatch has to
    // wait or it could still find no active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&a));
    router.dispatch("ToolsItem");
    router.refreshEnabling();
    EXPECT_TRUE(MainMenuBar::Instance().item("SelectAllItem")->isEnabled());

    a.hide();  // no window of its own is active now
    router.dispatch("ToolsItem");
    router.refreshEnabling();
    EXPECT_FALSE(MainMenuBar::Instance().item("SelectAllItem")->isEnabled());
    // Two dispatches gave two entries, so the window's handler ran in place of the application's
    // and not in addition to it.
    EXPECT_EQ(ran, (QStringList{"window a", "app"}));
    // The handlers hold a reference to ran, which ends with this test, so they must be out of the
    // router before the next one.
    router.resetForTests();
}

// Registers no handler of its own, so the edit commands must find the focused field by themselves.
TEST(MainMenuBar, EditCommandsActOnTheFocusedTextField) {
    MenuCommandRouter::instance().resetForTests();
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    field->setText("hello world");
    // Six characters from 0 take "hello " with its space, so the cut leaves "world" and pasting at
    // position 0 restores the text exactly.
    field->setSelection(0, 6);
    EXPECT_TRUE(MenuCommandRouter::instance().dispatch("EditCut"));
    EXPECT_EQ(field->text(), "world");
    field->setCursorPosition(0);
    EXPECT_TRUE(MenuCommandRouter::instance().dispatch("EditPaste"));
    EXPECT_EQ(field->text(), "hello world");
    // Six characters from 5 take " world" up to the end of the eleven, which leaves "hello".
    field->setSelection(5, 6);
    EXPECT_TRUE(MenuCommandRouter::instance().dispatch("EditClear"));
    EXPECT_EQ(field->text(), "hello");
    // One undo must bring back the whole deleted selection, not a single character.
    EXPECT_TRUE(MenuCommandRouter::instance().dispatch("EditUndo"));
    EXPECT_EQ(field->text(), "hello world");
}

}  // namespace

namespace {

TEST(MainMenuBar, EnablingFollowsTheFocusWithoutOpeningTheMenu) {
    MenuCommandRouter& router = MenuCommandRouter::instance();
    router.resetForTests();
    MainMenuBar::Instance();
    QWidget window;
    auto* searchField = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    other->move(0, 40);
    // The enabler reads the focus anew whenever it is asked. It holds a bare pointer to a field
    // that window owns, so the router is reset while the window still lives.
    router.setEnabler("SelectAllItem", [searchField] { return searchField->hasFocus(); }, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QAction* selectAll = MainMenuBar::Instance().item("SelectAllItem");
    // Starting on the other field gives two real changes to watch: on when the search field gets
    // the focus, off when it loses it. The router's refreshEnabling is not called here, so the
    // focus change itself has to bring the update.
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(selectAll->isEnabled());
    searchField->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(selectAll->isEnabled());
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(selectAll->isEnabled());
    router.resetForTests();
}

}  // namespace
