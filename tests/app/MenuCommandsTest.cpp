// The application's menu commands under the program's own application object.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "AppTestSupport.h"
#include "app/Application.h"
#include "app/QuitSequence.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/WindowRegistry.h"

namespace {

// Catches what the program would hand to the desktop (browser, file viewer).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt calls the open slot by its name, given here as a string, so the slot and this text must
    // change together. From here on a URL of these three schemes lands in opened instead of
    // starting a browser or viewer.
    UrlCatcher() {
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Handlers are registered for the whole process, so they are taken back when the test's
    // catcher goes out of scope.
    ~UrlCatcher() override {
        for (const char* scheme : {"file", "http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// Hidden windows are left out, so a window that was closed but still exists does not count as
// shown.
QList<QWidget*> visibleNamed(const QString& name) {
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) out << w;
    return out;
}

TEST(MenuCommands, AboutTwiceShowsOneWindowAndAfterClosingAFreshOne) {
    TestEnv::constants();
    apptest::ensureLogGrid();
    Application* app = Application::instance();
    ASSERT_TRUE(app);
    app->AboutMenu_Action();
    ASSERT_EQ(visibleNamed(WindowRegistry::AboutWindow).size(), 1);
    // The pointer is kept to tell windows apart: after the second command the list must hold
    // exactly this one.
    QWidget* first = visibleNamed(WindowRegistry::AboutWindow).first();
    app->AboutMenu_Action();
    EXPECT_EQ(visibleNamed(WindowRegistry::AboutWindow), (QList<QWidget*>{first}));
    first->close();
    EXPECT_FALSE(WindowRegistry::IsOpen(WindowRegistry::AboutWindow));
    app->AboutMenu_Action();
    const auto again = visibleNamed(WindowRegistry::AboutWindow);
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(WindowRegistry::IsOpen(WindowRegistry::AboutWindow));
    again.first()->close();
}

TEST(MenuCommands, KnownIssuesOpensTheShippedPageOrSaysItIsMissing) {
    TestEnv::constants();
    apptest::Reports reports;
    apptest::LogTail log;
    UrlCatcher catcher;
    Application* app = Application::instance();

    // The page ships beside the program in the build tree, as in the install.
    ASSERT_TRUE(QFileInfo::exists(Application::knownIssuesPath())) << Application::knownIssuesPath().toStdString();
    for (const char* name : {"KnownIssuesItem", "KnownIssuesItem2", "KnownIssuesItem3", "KnownIssuesItem4"})
        EXPECT_TRUE(MenuCommandRouter::instance().hasHandler(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(app->KnownIssuesMenu_Action());
    ASSERT_EQ(catcher.opened.size(), 1);
    // toLocalFile gives an empty string for a URL that is not a file URL, so the ending also
    // proves that the page was opened from disk.
    EXPECT_TRUE(catcher.opened.first().toLocalFile().endsWith("Contents/Resources/Docs/Ferrylark_-_Known_Issues.html"));

    // A fresh folder without the page stands in for the program's folder, so the same command now
    // takes its missing-file path. It still returns true.
    Application::setBundleFolderForTests(TestEnv::freshFolder("no-docs").posixPath());
    EXPECT_TRUE(app->KnownIssuesMenu_Action());
    // Put back before the checks, because the ASSERT below can leave the test early and the
    // setting is static.
    Application::setBundleFolderForTests(QString());
    // Still the one URL from the first call: the failed call handed nothing to the desktop.
    EXPECT_EQ(catcher.opened.size(), 1);
    EXPECT_TRUE(log.has("Could not find the help file: Ferrylark_-_Known_Issues.html"));
    const QStringList errs = reports.texts("err(");
    ASSERT_EQ(errs.size(), 1);
    EXPECT_TRUE(errs.first().contains("Could not find the help file: Ferrylark_-_Known_Issues.html"));
}

TEST(MenuCommands, HomepageWithTheReservedHostOpensNothing) {
    TestEnv::constants();
    apptest::LogTail log;
    UrlCatcher catcher;
    EXPECT_TRUE(Application::instance()->HomepageMenu_Action());
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_TRUE(log.has("No homepage is configured in this build."));
}

TEST(MenuCommands, CtrlQReachesTheCloseRequestAndTheQuitSequenceEndsTheLoop) {
    TestEnv::constants();
    apptest::ensureLogGrid();
    Application* app = Application::instance();
    app->resetQuitForTests();
    App::Quitting.resetForTests();
    // A value the quit sequence is not expected to pass, so an exit hook that was never called
    // shows up as a failure.
    int exitCode = -1;
    // The hooks keep the sequence away from real windows, devices, folders and pauses. What is
    // tested is the way from the key press to the exit code.
    auto& h = app->Quit().hooks();
    h.isOnline = [](int) { return false; };
    h.closeWindows = [] {};
    h.mainWindow = []() -> MainWindowInterface* { return nullptr; };
    h.cancelDeviceJob = [] { return QtFuture::makeReadyFuture(true); };
    h.deleteTempFolder = [] {};
    h.farewellPause = [] {};
    h.loggerTimersIdle = [] { return true; };
    // Notes the code and also ends the loop for real; with the note alone, exec below would run on
    // until the guard. It refers to a local variable, so it must not be called after this test.
    h.exit = [&](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    };
    QWidget window;
    window.setWindowTitle("Ferrylark");
    auto* bar = MainMenuBar::Instance().buildFor(&window);
    bar->show();
    window.show();
    window.activateWindow();
    // Qt matches shortcuts against the active window, so the key press has to wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Queued so that the key arrives once exec runs. QCoreApplication::exit has no effect on a
    // loop that has not started yet.
    QTimer::singleShot(0, &window, [&] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    // The code 99 tells a timeout from a real quit. With window as context the timer dies with it
    // and cannot end the loop of a later test.
    QTimer::singleShot(10000, &window, [] { QCoreApplication::exit(99); });  // a guard, never expected
    const int rc = QApplication::exec();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(App::Quitting.load());
    // The quit left this shared flag set; later tests must not start in a quitting program.
    App::Quitting.resetForTests();
    app->resetQuitForTests();
}

}  // namespace

#include "MenuCommandsTest.moc"
