// The Help and application menu commands that open the support windows: at most one
// About, Preferences and problem-report window; after closing, a fresh one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>

#include "app/Application.h"
#include "core/App.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/PreferencesWindow.h"
#include "ui/windows/Support/ReportFilesWindow.h"
#include "ui/windows/SupportWindows.h"

namespace {

// Collects the top-level widgets of type W that are on screen. The visibility check matters
// because a closed window can stay in Qt's list, hidden, until its deferred delete has run.
template <class W>
QList<W*> visibleWindows() {
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible()) out << x;
    return out;
}

struct Scene {
    // Prefs are read only when no earlier test has set them, and they outlast the scene; the
    // registry and the hooks are set up anew for each one.
    Scene() {
        AppConstants& c = TestEnv::constants();
        if (!App::Prefs()) {
            auto p = std::make_shared<Prefs>();
            p->PrefsRead(c.prefsFile, c.prefsVersion);
            App::setPrefs(p);
        }
        WindowRegistry::resetForTests();
        registerSupportWindows();
        PreferencesWindow::setSidebarRebuilder([] {});
        // Answers "true" without reading the message or writing through the bool pointer, so
        // nothing is composed.
        ReportFiles::setComposer([](const Mail::Message&, const QString&, bool*) { return QStringLiteral("true"); });
        ReportFiles::setSourcesProvider([] {
            ReportFilesBuilder::Sources s;
            s.appName = QStringLiteral("Ferrylark");
            s.desktop = TestEnv::freshFolder(QStringLiteral("Desktop"));
            return s;
        });
    }
    ~Scene() {
        // Order matters here: windows close first, then their pending deletes run, and only then
        // are the hooks they may still call taken away.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<AboutWindow*>(w) || qobject_cast<PreferencesWindow*>(w) || qobject_cast<ReportFiles*>(w)) w->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PreferencesWindow::setSidebarRebuilder(nullptr);
        ReportFiles::setComposer(nullptr);
        ReportFiles::setSourcesProvider(nullptr);
        WindowRegistry::resetForTests();
    }
};

TEST(SupportMenus, AboutAndPreferencesOpenOnce) {
    Scene scene;
    Application* app = Application::instance();
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->AboutMenu_Action());
    EXPECT_TRUE(app->AboutMenu_Action());
    ASSERT_EQ(visibleWindows<AboutWindow>().size(), 1);
    AboutWindow* first = visibleWindows<AboutWindow>().first();
    first->close();
    // processEvents would leave deferred deletes pending outside a running event loop, so they are
    // sent by hand. From here on `first` may dangle and must not be used.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(visibleWindows<AboutWindow>().isEmpty());
    app->AboutMenu_Action();
    EXPECT_EQ(visibleWindows<AboutWindow>().size(), 1);

    app->PreferencesMenu_Action();
    app->PreferencesMenu_Action();
    EXPECT_EQ(visibleWindows<PreferencesWindow>().size(), 1);
}

TEST(SupportMenus, EmailOpensOneReportWindow) {
    Scene scene;
    Application* app = Application::instance();
    app->EmailMenu_Action();
    app->EmailMenu_Action();
    const auto windows = visibleWindows<ReportFiles>();
    ASSERT_EQ(windows.size(), 1);
    // Events must be pumped for the report to progress; the ten-second limit turns a stuck one
    // into a failed check, not a hang.
    QDeadlineTimer deadline(10000);
    while (windows.first()->running() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(windows.first()->running());
}

}  // namespace
