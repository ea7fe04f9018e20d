// The Help and application menu items as the user meets them: the windows the Open event
// builds (the real main window with its menu bar and the real secondary windows), each
// item found by name on the main window's own menu bar, triggered, and what it does seen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include "support/QtTestInGTest.h"
#include <QTimer>
#include <QUrl>
#include <functional>

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "app/OpenEvent.h"
#include "app/RegisterWindows.h"
#include "app/ShellController.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "platform/processes/ProcessTable.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/PreferencesWindow.h"
#include "ui/windows/Support/ReportFilesWindow.h"
#include "ui/windows/ToolsWindow.h"
#include "ui/windows/UpdateWindow.h"
#include "update/Updater.h"
#include "update/VersionCheckThread.h"

namespace {

// Catches what the program would hand to the desktop (browser, file viewer).
class DesktopCatcher : public QObject {
    Q_OBJECT
public:
    DesktopCatcher() {
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The registrations outlive the object unless they are removed, and later tests share the same
    // process.
    ~DesktopCatcher() override {
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// A version check that answers at once, without a server: no newer release.
class NoNewerRelease : public VersionCheckThread {
public:
    NoNewerRelease() : VersionCheckThread(Services::program()) {}
    // The real Start runs first, so the counters the tests read, such as starts(), are genuine.
    // The state is set only after the wait, so that this answer is the last one written and the
    // outcome does not depend on a server.
    void Start(bool ignoreSkippedBuild, int timeoutSeconds) override {
        VersionCheckThread::Start(ignoreSkippedBuild, timeoutSeconds);
        waitUntilDone(10000);
        setState(QStringLiteral("nein"));
    }
};

// Selects by type instead of object name, so subclasses of W count too. Hidden windows do not,
// which matters because the Open event builds several that stay hidden.
template <class W>
QList<W*> visible() {
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible()) out << x;
    return out;
}

// Builds the program's real windows through the Open event and replaces only what would reach
// outside: processes, mail, network, messages and the version check. The replacements are partly
// static and partly on the controller, so their order around Event_Open matters.
class ProgramMenus : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        apptest::ensureLogGrid();
        App::FastQuit = true;
        App::Quitting.resetForTests();
        // Nothing of the machine is started or quit from here.
        ProcessTable::setCurrent(std::make_shared<FakeProcessTable>());
        // Emptied before registering, so that what an earlier test registered is gone.
        WindowRegistry::resetForTests();
        registerAllWindows();
        ToolsWindowLinks links;
        // Notes whether the Tools window wanted a count or a removal, and answers with a fixed "2"
        // in place of a real playlist search.
        links.playlistsByPrefix = [this](const QString& prefix, bool countOnly) {
            prefixCounts << prefix + (countOnly ? " count" : " remove");
            return QStringLiteral("2");
        };
        ToolsWindow::setLinks(links);
        PreferencesWindow::setSidebarRebuilder([] {});
        // Reports success without passing any message on to a mail program.
        ReportFiles::setComposer([](const Mail::Message&, const QString&, bool*) { return QStringLiteral("true"); });
        // Gives the report a fresh folder as its desktop, so files written there stay out of the
        // user's own.
        ReportFiles::setSourcesProvider([] {
            ReportFilesBuilder::Sources s;
            s.appName = QStringLiteral("Ferrylark");
            s.desktop = TestEnv::freshFolder(QStringLiteral("Desktop"));
            return s;
        });

        // The Open event builds everything; the launch only shows the main window.
        open.hooks().launch = [](AppLauncher&) { ShellController::current()->MainWindowWidget()->show(); };
        // Keeps the failing step, so the ASSERT below can print where the start stopped.
        open.hooks().fatal = [this](const QString& step, const QString&) { fatalStep = step; };
        ASSERT_TRUE(open.Event_Open()) << fatalStep.toStdString();
        controller = ShellController::current();
        ASSERT_TRUE(controller);
        // Says offline and counts how often it was asked; the Update row relies on that count
        // staying zero.
        controller->hooks().isOnline = [this](int) {
            ++networkTests;
            return false;
        };
        // Joins the message and its explanation with a bar, so one string comparison covers both.
        controller->hooks().message = [this](const QString& m, const QString& e) { messages << m + " | " + e; };
        main = qobject_cast<QMainWindow*>(controller->MainWindowWidget());
        ASSERT_TRUE(main);
        // Has to follow Event_Open: a complete run installs a version check of its own, which this
        // one replaces. The fixture keeps a pointer too, to read the number of starts.
        check = std::make_shared<NoNewerRelease>();
        App::setVersionCheck(check);

        // Message sheets run their own loop: note and answer each one.
        sheetCloser.setInterval(20);
        // Runs every 20 ms, also inside the loop of a sheet, which would otherwise wait for a
        // click forever. Text and parent are noted before accept, since the box may be gone
        // afterwards.
        QObject::connect(&sheetCloser, &QTimer::timeout, [this] {
            for (auto* box : visible<QMessageBox>()) {
                sheets << box->text();
                sheetParents << box->parentWidget();
                box->accept();
            }
        });
        sheetCloser.start();
    }

    // Secondary windows are closed first, while main is still valid for the comparison in
    // closeSecondaryWindows. The static hooks are then reset; the Tools link holds this fixture's
    // address and must not outlive it.
    void TearDown() override {
        sheetCloser.stop();
        closeSecondaryWindows();
        apptest::undoOpenEvent();
        ToolsWindow::setLinks({});
        PreferencesWindow::setSidebarRebuilder(nullptr);
        ReportFiles::setComposer(nullptr);
        ReportFiles::setSourcesProvider(nullptr);
        WindowRegistry::resetForTests();
        ProcessTable::setCurrent(nullptr);
    }

    // Spares the main window and open menus, which are top-level widgets as well.
    void closeSecondaryWindows() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible() && !qobject_cast<QMenu*>(w)) w->close();
        // A window that deletes itself on close only posts that deletion. Sending the posted
        // events here carries it out now, after the loop, so no pointer in the list above goes
        // stale while it is walked.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The item of that name on the main window's own menu bar.
    QAction* menuItem(const QString& name) const {
        // Looks one level deep: an item inside a submenu is not found and gives null. With a name
        // used twice, the first match wins.
        for (QAction* top : main->menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* a : menu->actions())
                    if (a->objectName() == name) return a;
        return nullptr;
    }

    OpenEvent open;
    ShellController* controller = nullptr;
    QMainWindow* main = nullptr;
    std::shared_ptr<NoNewerRelease> check;
    QTimer sheetCloser;
    QString fatalStep;
    int networkTests = 0;
    QStringList messages, prefixCounts, sheets;
    QList<QWidget*> sheetParents;
};

// Walks a table of items; each row is triggered and then checked by its own effect. An ASSERT
// inside an effect leaves only that lambda, so the remaining rows still run.
TEST_F(ProgramMenus, EachItemDoesItsCommand) {
    struct Row {
        const char* item;
        const char* caption;
        std::function<void()> effect;
    };
    // Made once for all rows, so opened gathers the URLs of the whole walk and not just those of
    // one item.
    DesktopCatcher desktop;
    apptest::LogTail log;
    const Row rows[] = {
        {"UpdateItem", "Update...",
         [&] {
             // The check starts at once, without a network test, and its outcome is shown
             // on the main window.
             EXPECT_EQ(check->starts(), 1);
             // The menu command passes true for ignoreSkippedBuild.
             EXPECT_TRUE(check->ignoreSkip());
             EXPECT_EQ(networkTests, 0);
             // The macro keeps the event loop running while it waits, which lets the sheet appear
             // and the closer timer note and accept it.
             QTRY_COMPARE_WITH_TIMEOUT(sheets.size(), 1, 30000);
             // The constant separates lines with carriage returns while the box shows newlines, so
             // they are converted before comparing.
             EXPECT_EQ(sheets.first(), QString(CommonText::NoUpdateAvailable()).replace(u'\r', u'\n'));
             EXPECT_EQ(sheetParents.first(), main);
             EXPECT_FALSE(UpdateWindow::center().isPolling());
         }},
        {"LicenseItem", "License",
         [&] {
             // The cast gives null when there is no licence window, so the ASSERT covers that
             // before it is used.
             auto* licence = qobject_cast<QWidget*>(App::LicenseAgreementWindow());
             ASSERT_TRUE(licence);
             EXPECT_TRUE(licence->isVisible());
         }},
        // The launch adds the program's name to this caption.
        {"AboutItem", "About", [&] { EXPECT_EQ(visible<AboutWindow>().size(), 1); }},
        {"PreferencesItem", "Preferences...", [&] { EXPECT_EQ(visible<PreferencesWindow>().size(), 1); }},
        {"EmailItem", "Email...",
         [&] {
             const auto reports = visible<ReportFiles>();
             ASSERT_EQ(reports.size(), 1);
             // Waits for the report to finish, because the next row starts by closing every
             // secondary window, this one included.
             QTRY_VERIFY_WITH_TIMEOUT(!reports.first()->running(), 10000);
         }},
        {"HomepageItem", "Homepage",
         [&] {
             // Also proves that none of the rows before this one sent a URL to the desktop.
             EXPECT_TRUE(desktop.opened.isEmpty());
             EXPECT_TRUE(log.has(QStringLiteral("No homepage is configured in this build.")));
         }},
        {"StartupHelpItem", "Show Startup Help",
         [&] {
             // The command shows the window the Open event had already built and kept hidden on
             // the controller.
             ASSERT_TRUE(controller->StartupHelpWindow);
             EXPECT_TRUE(controller->StartupHelpWindow->isVisible());
         }},
        {"ToolsItem", "Tools",
         [&] {
             ASSERT_TRUE(controller->ToolsWindow);
             EXPECT_TRUE(controller->ToolsWindow->isVisible());
             // One entry ending in "count" means one call with countOnly set; a removal would have
             // added an entry ending in "remove".
             EXPECT_EQ(prefixCounts, QStringList{" count"});  // counted at once, nothing removed
         }},
        {"TransferWizardItem", "Transfer Wizard...",
         [&] {
             // No device is connected: the wizard stays closed and says why.
             EXPECT_EQ(messages, QStringList{"There's no device connected. | Please connect an iPod, iPhone or iPad "
                                             "to transfer it's contents to iTunes."});
             ASSERT_TRUE(controller->TransferWizardWindow);
             EXPECT_FALSE(controller->TransferWizardWindow->isVisible());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.item);
        // Clears what the row before left open, so that a count such as one visible AboutWindow
        // belongs to this row alone.
        closeSecondaryWindows();
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        QAction* action = menuItem(QString::fromLatin1(row.item));
        ASSERT_TRUE(action);
        const QString caption = QString::fromUtf8(row.caption);
        if (action->objectName() == QLatin1String("AboutItem"))
            EXPECT_TRUE(action->text() == caption || action->text() == caption + " Ferrylark") << action->text().toStdString();
        else
            EXPECT_EQ(action->text(), caption);
        // Brings the enabled states up to date by hand. Triggering a disabled QAction does
        // nothing, so without this and the check after it a failure would look like a broken
        // command.
        MenuCommandRouter::instance().refreshEnabling();
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
        row.effect();
    }
    // Only the Update item asked for a sheet.
    EXPECT_EQ(sheets.size(), 1);
}

}  // namespace

#include "ProgramMenusTest.moc"
