// The update window, offscreen: its texts, its buttons and the update-window flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "core/App.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"
#include "ui/widgets/MessageTextView.h"
#include "ui/windows/UpdateWindow.h"
#include "update/UpdateInstall.h"
#include "update/Updater.h"
#include "update/VersionCheckThread.h"
#include "ui/widgets/SystemUtilsWindows.h"

namespace {

// Polls the predicate and runs the event loop between tries, so timers and queued signals of the
// window get through while the test waits. The predicate is tested before the deadline, so a
// condition that is already true succeeds even with no time left. Deferred deletions are not
// delivered this way when no event loop is running; tests that need them send them by hand.
bool waitFor(const std::function<bool()>& pred, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Sets up the process-wide state an update window needs and undoes it on destruction, which also
// happens when an ASSERT leaves a test early.
struct WindowScene {
    WindowScene() {
        AppConstants& c = TestEnv::constants();
        // Prefs are created only if nothing has set them before, and the destructor leaves them in
        // place, so a value one test stores is still there for the next.
        if (!App::Prefs()) {
            auto p = std::make_shared<Prefs>();
            p->PrefsRead(c.prefsFile, c.prefsVersion);
            App::setPrefs(p);
        }
        UpdateInfo info;
        info.version = QStringLiteral("4.9.44");
        info.build = QStringLiteral("0060");
        info.paid = true;
        info.bytes = 10;
        // 32 bytes is the length of a SHA-256 digest.
        info.sha256 = QByteArray(32, 'x');
        updater = std::make_shared<Updater>(info, QStringLiteral("What is new:\n- more"), Services::program());
        UpdateWindow::installPresenter();
    }
    // The folder override, the homepage opener, the presenter, the center's updater and the window
    // flag outlive a single test, so each is reset here. The version check held by App is not
    // among them: a test that sets one clears it itself.
    ~WindowScene() {
        UpdateInstall::setProgramFolderForTests(QString());
        UpdateWindow::setHomepageOpener(nullptr);
        UpdateWindow::center().setPresenter(nullptr);
        UpdateWindow::center().Release();
        App::setUpdateWindowOpen(false);
    }
    // A marked program folder, so the window offers the update itself.
    void markedFolder() {
        // The marker is the JSON file inside lib/ferrylark. Its text is complete on disk once f is
        // destroyed at the end of this function, so call this before building the window, as the
        // tests here do.
        const QString folder = TestEnv::freshFolder(QStringLiteral("prefix")).posixPath() + QStringLiteral("/lib/ferrylark");
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/program-folder.json"));
        f.open(QIODevice::WriteOnly);
        f.write("{\"version\": \"4.9.43\", \"build\": \"0059\"}");
        UpdateInstall::setProgramFolderForTests(folder);
    }
    // Shared with the window, so a test can still ask about the download after the window has
    // closed.
    std::shared_ptr<Updater> updater;
};

TEST(UpdateWindowTest, TextsAndTheWindowFlag) {
    WindowScene scene;
    scene.markedFolder();
    // The QPointer turns null when the widget is destroyed, which is how the end of this test sees
    // that closing also deletes the window.
    QPointer<UpdateWindow> w = new UpdateWindow(scene.updater);
    // The flag follows showing, not construction: it is still false here and true after show().
    EXPECT_FALSE(App::UpdateWindowOpen());
    w->show();
    EXPECT_TRUE(App::UpdateWindowOpen());
    EXPECT_EQ(w->Heading()->text(), QStringLiteral("Update from version 4.9.43 to 4.9.44 available"));
    EXPECT_EQ(w->Note()->text(), CommonText::PaidUpgrade());
    EXPECT_EQ(w->TextArea()->toPlainText(), QStringLiteral("What is new:\n- more"));
    EXPECT_TRUE(w->ReleaseNotesLink()->text().contains(App::Constants()->releaseNotesURL));
    EXPECT_EQ(w->InstallButton()->text(), CommonText::Update());
    EXPECT_EQ(w->LaterButton()->text(), CommonText::Later());
    EXPECT_EQ(w->IgnoreButton()->text(), CommonText::IgnoreRelease());
    QTest::mouseClick(w->LaterButton(), Qt::LeftButton);
    EXPECT_FALSE(App::UpdateWindowOpen());
    // No event loop runs in this test, so the deletion that closing has queued must be delivered
    // explicitly before the pointer can be null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

TEST(UpdateWindowTest, IgnoreReleaseStoresTheBuildAndCloses) {
    WindowScene scene;
    scene.markedFolder();
    // Emptied first because the prefs are shared between tests; a 0060 found below can then only
    // come from the click.
    App::Prefs()->setSkipBuildNr(QString());
    UpdateInfo info;
    info.version = QStringLiteral("4.9.44");
    info.build = QStringLiteral("0060");
    auto w = new UpdateWindow(std::make_shared<Updater>(info, QString(), Services::program()));
    w->show();
    QTest::mouseClick(w->IgnoreButton(), Qt::LeftButton);
    EXPECT_EQ(App::Prefs()->skipBuildNr(), QStringLiteral("0060"));
    EXPECT_FALSE(App::UpdateWindowOpen());
}

TEST(UpdateWindowTest, UpdateRunsAndEndsWithClose) {
    WindowScene scene;
    scene.markedFolder();
    // One button carries the whole run: its caption goes from Update to Cancel while the updater
    // works and to Close when it has ended.
    QPointer<UpdateWindow> w = new UpdateWindow(scene.updater);
    w->show();
    QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
    EXPECT_EQ(w->InstallButton()->text(), CommonText::Cancel());
    EXPECT_FALSE(w->LaterButton()->isEnabled());
    // The shipped server is refused before any request; the window says so and offers Close.
    ASSERT_TRUE(waitFor([&] { return w->InstallButton()->text() == CommonText::Close(); }));
    // The result is not checked here because the expectation on the same text below reports a
    // timeout. The wait is needed since the prompt may reach the text area later than the Close
    // caption reaches the button.
    waitFor([&] { return w->TextArea()->toPlainText().contains(CommonText::ErrorReportPrompt()); });
    EXPECT_TRUE(w->TextArea()->toPlainText().contains(Globals::ExpandPlaceholders(CommonText::UpdatingApp())));
    EXPECT_TRUE(w->TextArea()->toPlainText().contains(CommonText::ErrorReportPrompt()));
    // A failed update leaves the window open so its text can be read; the second click on the same
    // button closes it.
    EXPECT_TRUE(App::UpdateWindowOpen());
    QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
    EXPECT_FALSE(App::UpdateWindowOpen());
}

TEST(UpdateWindowTest, EveryWayOfClosingStopsARunningDownload) {
    // A server that takes the request and never answers: the download runs until stopped.
    QTcpServer server;
    // No port is given, so the system picks a free one, and serverPort() supplies it for the
    // address below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    AppConstants& c = TestEnv::constants();
    // c refers to the shared constants, so the changed address would be seen by later tests; the
    // saved value goes back after the loop.
    const QString savedBase = c.serverBaseURL;
    c.serverBaseURL = QStringLiteral("http://127.0.0.1:%1/app_qo/").arg(server.serverPort());
    const struct {
        const char* way;
        std::function<void(UpdateWindow*)> close;
    } cases[] = {
        {"close button", [](UpdateWindow* w) { w->close(); }},
        {"Escape", [](UpdateWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"Cancel", [](UpdateWindow* w) { QTest::mouseClick(w->InstallButton(), Qt::LeftButton); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.way);
        // Built anew in each round, so every way of closing meets an updater that has not been
        // cancelled yet.
        WindowScene scene;
        scene.markedFolder();
        QPointer<UpdateWindow> w = new UpdateWindow(scene.updater);
        w->show();
        QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
        // Waiting for the connection makes sure the download is really under way before the window
        // is closed.
        ASSERT_TRUE(server.waitForNewConnection(10000));
        // Holding the socket keeps the connection open. If it were dropped, the download would end
        // by itself and the round would show nothing about closing.
        std::unique_ptr<QTcpSocket> held(server.nextPendingConnection());
        ASSERT_TRUE(scene.updater->isRunning());
        k.close(w);
        EXPECT_FALSE(App::UpdateWindowOpen());
        // Tells a download stopped by the closing from one that merely failed at the same moment.
        EXPECT_TRUE(scene.updater->cancelRequested());
        EXPECT_TRUE(waitFor([&] { return !scene.updater->isRunning(); }, 10000));
        // A download left running is stopped here, so the next case starts clean.
        scene.updater->Cancel();
        waitFor([&] { return !scene.updater->isRunning(); }, 40000);
    }
    c.serverBaseURL = savedBase;
}

TEST(UpdateWindowTest, ACopyThatCannotUpdateItselfOffersTheHomepage) {
    WindowScene scene;
    // This folder has no program-folder.json, so the window offers the homepage in place of the
    // update.
    UpdateInstall::setProgramFolderForTests(TestEnv::freshFolder(QStringLiteral("build-tree")).posixPath());
    int opened = 0;
    // Counts the calls instead of opening a page; the scene removes this opener again.
    UpdateWindow::setHomepageOpener([&] { ++opened; });
    auto w = new UpdateWindow(scene.updater);
    w->show();
    EXPECT_EQ(w->InstallButton()->text(), UpdateWindow::homepageCaption());
    EXPECT_TRUE(w->TextArea()->toPlainText().contains(QStringLiteral("cannot update itself")));
    QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(scene.updater->isRunning());
    w->close();
}

TEST(UpdateWindowTest, PresenterFillsAStatusLabel) {
    WindowScene scene;
    auto check = std::make_shared<VersionCheckThread>(Services::program());
    App::setVersionCheck(check);
    check->Start(true, 5);  // the shipped server: fails at once
    // The check must have finished before the poll below, because the label is expected to show
    // its result after a single poll.
    ASSERT_TRUE(check->waitUntilDone(10000));
    QLabel label;
    UpdateWindow::center().StartPolling(QStringLiteral("own window"), nullptr, &label, false);
    // Called directly, so the test does not depend on when the polling timer fires.
    UpdateWindow::center().PollTimer_Action();
    EXPECT_EQ(label.text(), QStringLiteral("No update server is configured for this copy of Ferrylark."));
    App::setVersionCheck(nullptr);
}

}  // namespace

namespace {

// A check that has answered "ja" without a server.
struct AnsweredCheck : VersionCheckThread {
    // The answer is in place from construction on, so Start() is not needed and no network is
    // used.
    AnsweredCheck() : VersionCheckThread(Services::program()) {
        setRemoteVersion(QStringLiteral("4.9.44"));
        setState(QStringLiteral("ja"));
    }
};

// Counts visible windows only: a closed one stays among the top-level widgets until its deferred
// deletion is delivered.
QList<UpdateWindow*> updateWindows() {
    QList<UpdateWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* u = qobject_cast<UpdateWindow*>(w); u && u->isVisible()) out << u;
    return out;
}

TEST(UpdateWindowTest, KeysCloseTheNoServerBox) {
    // The box a copy without an update server shows: Escape, Ctrl+W and Return close it,
    // as they close the program's other windows.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier},
        {"Ctrl+W", Qt::Key_W, Qt::ControlModifier},
        {"Return", Qt::Key_Return, Qt::NoModifier},
    };
    QWidget parent;
    parent.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool pressed = false, stuck = false, neverActive = false;
        // Looks the box up afresh each time, since it exists only while messageSheet_show runs;
        // null means it is not there yet or has closed.
        auto box = [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) return b;
            return static_cast<QMessageBox*>(nullptr);
        };
        // A key reaches the window that is active: the box's own shortcuts (Ctrl+W) act only
        // there, so the key goes in once the window system has made the box active.
        QTimer stuckAfterPress;
        stuckAfterPress.setSingleShot(true);
        stuckAfterPress.setInterval(10000);
        QObject::connect(&stuckAfterPress, &QTimer::timeout, [&] {
            if (QMessageBox* b = box()) {
                stuck = true;
                // Ends the box so that messageSheet_show returns and the case can report the
                // failure.
                b->done(0);
            }
        });
        QTimer press;
        press.setInterval(20);
        QObject::connect(&press, &QTimer::timeout, [&] {
            QMessageBox* b = box();
            // Tries again every 20 ms until the box is both visible and active, then presses
            // exactly once.
            if (!b || pressed || QApplication::activeWindow() != b) return;
            pressed = true;
            press.stop();
            // The key goes to the widget that has the focus, as a real key press would, or to the
            // box itself if none has.
            QWidget* focus = b->focusWidget() ? b->focusWidget() : b;
            QTest::keyClick(focus, c.key, c.modifiers);
            // A key that does not close the box fails the case instead of hanging the test.
            if (box()) stuckAfterPress.start();
        });
        QTimer notActive;
        notActive.setSingleShot(true);
        notActive.setInterval(60000);
        QObject::connect(&notActive, &QTimer::timeout, [&] {
            if (QMessageBox* b = box(); b && !pressed) {
                neverActive = true;
                b->done(0);
            }
        });
        // The timers must be running before the box is shown, because the call below returns only
        // after the box has closed. They are local to the round, so none can fire into the next
        // case.
        press.start();
        notActive.start();
        SystemUtils::messageSheet_show(&parent, QStringLiteral("No update server is configured for this copy of Ferrylark."),
                                       QString());
        EXPECT_FALSE(neverActive) << "the box never became the active window";
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(stuck) << "the box was still open 10 s after the key";
    }
}

TEST(UpdateWindowTest, PollingOpensOneSheetOnTheParent) {
    WindowScene scene;
    scene.markedFolder();
    App::setVersionCheck(std::make_shared<AnsweredCheck>());
    QWidget parent;
    parent.show();
    UpdateWindow::center().StartPolling(QStringLiteral("custom sheet"), &parent, nullptr, false);
    UpdateWindow::center().PollTimer_Action();
    // Asserted rather than expected, because first() on an empty list is not allowed.
    ASSERT_EQ(updateWindows().size(), 1);
    UpdateWindow* w = updateWindows().first();
    EXPECT_EQ(w->parentWidget(), &parent);
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    EXPECT_EQ(UpdateWindow::center().current().get(), w->updater());
    EXPECT_TRUE(App::UpdateWindowOpen());
    // Another poll while the updater exists opens nothing more.
    UpdateWindow::center().StartPolling(QStringLiteral("custom sheet"), &parent, nullptr, false);
    UpdateWindow::center().PollTimer_Action();
    EXPECT_EQ(updateWindows().size(), 1);
    w->close();
    // Closing also releases the center's updater, which is what lets the next poll open a window
    // again.
    EXPECT_FALSE(UpdateWindow::center().current());
    EXPECT_FALSE(App::UpdateWindowOpen());
    // In "own window" mode the window has no parent.
    UpdateWindow::center().StartPolling(QStringLiteral("own window"), &parent, nullptr, false);
    UpdateWindow::center().PollTimer_Action();
    ASSERT_EQ(updateWindows().size(), 1);
    EXPECT_EQ(updateWindows().first()->parentWidget(), nullptr);
    updateWindows().first()->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    App::setVersionCheck(nullptr);
}

}  // namespace
