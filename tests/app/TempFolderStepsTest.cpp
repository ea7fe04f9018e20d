// The launch's temporary folder when it is there but can no longer be written (a drive
// remounted read-only under it): the launch takes a private folder instead, goes on, and
// the log pane says so once, in red.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <memory>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "app/QuitSequence.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "ui/widgets/MessageGridView.h"

namespace {

class Controller : public AppController {
public:
    void RequestScan(const QString&) override {}
    void setLaunched(bool value) override { launched_ = value; }
    bool Launched() const override { return launched_; }

private:
    bool launched_ = false;
};

// The recording window, with the program's log pane.
class WindowWithPane : public apptest::FakeMainWindow {
public:
    MessageGrid* LogView() override { return &pane; }
    MessageGridView pane;
};

class TempFolderSteps : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        apptest::ensureLogGrid();
        App::Quitting.resetForTests();
        App::FastQuit = false;
        QuitSequence::SecondCopy = false;
        ExceptionReporter::debugMode = 0;
        App::setEnvironment(std::make_shared<SystemEnvironment>());
        Globals::Controller = &controller;
        auto& h = launcher.hooks();
        h.anotherInstanceRunning = [] { return false; };
        h.osVersion = [] { return QStringLiteral("10.10.3"); };
        h.iTunesVersion = [] { return QStringLiteral("12.1.3"); };
        h.isOnline = [](int) { return false; };
        h.loadMobileDevice = [] { return true; };
        h.growlRegister = [](const QString&) { return QStringLiteral("true"); };
        h.delay = [this](const QString&, int, bool) {
            QCoreApplication::processEvents();
            window.launchFade->fireNow();
        };
        h.licenseAccepted = [] { return true; };
        h.startPolling = [this] { polling = true; };
        h.mainWindow = [this]() -> MainWindowInterface* { return &window; };
    }
    void TearDown() override {
        // Every queued line drawn before the pane goes; later lines go to the tests' grid.
        QElapsedTimer waited;
        waited.start();
        while ((Logger::displayQueueCount() > 0 || window.pane.fading()) && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        apptest::ensureLogGrid();
        window.hide();
        Globals::Controller = nullptr;
        App::Quitting.resetForTests();
        App::FastQuit = true;
    }

    // The pane's rows that contain `part`, once every queued line is drawn and faded.
    QList<MessageGridModel::Row> paneRows(const QString& part) {
        const auto rows = [&] {
            QList<MessageGridModel::Row> out;
            for (int i = 0; i < window.pane.gridModel()->rowCount(); ++i)
                if (window.pane.gridModel()->row(i).text.contains(part)) out << window.pane.gridModel()->row(i);
            return out;
        };
        QElapsedTimer waited;
        waited.start();
        while ((rows().isEmpty() || Logger::displayQueueCount() > 0 || window.pane.fading()) && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return rows();
    }

    AppLauncher launcher;
    WindowWithPane window;
    Controller controller;
    bool polling = false;
};

// Root writes through mode bits, so the folder is made read-only by a read-only bind mount
// over it, in this test program's own mount table.
TEST_F(TempFolderSteps, ATempFolderThatIsThereButReadOnlyIsReplacedWithARedLineAndTheLaunchGoesOn) {
    AppConstants& c = TestEnv::constants();
    const FolderItem saved = c.tempFolder;
    const QString temp = TestEnv::freshFolder(QStringLiteral("cache")).posixPath() + QStringLiteral("/Ferrylark");
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_TRUE(TestEnv::putFile(temp + QStringLiteral("/left"), "from an earlier run"));
    TestEnv::ReadOnlyMount readOnly(temp);
    if (!readOnly.ok()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    c.tempFolder = FolderItem(temp);
    apptest::LogTail log;

    launcher.AppLaunch();
    const QString used = c.tempFolder.posixPath();
    c.tempFolder = saved;

    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    EXPECT_TRUE(used.startsWith(runtime + QStringLiteral("/Ferrylark-"))) << used.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(used).constData(), &st), 0) << used.toStdString();
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QString notice = QStringLiteral("The temporary folder ") + temp +
                           QStringLiteral(" cannot be made (Read-only file system): ") + used +
                           QStringLiteral(" is used instead.");
    const QList<MessageGridModel::Row> told = paneRows(temp + QStringLiteral(" "));
    ASSERT_EQ(told.size(), 1) << log.text().toStdString();
    EXPECT_EQ(told.first().text, notice);
    EXPECT_EQ(told.first().colour, QColor(0xFF0000));
    EXPECT_EQ(log.count(notice), 1) << log.text().toStdString();
    EXPECT_FALSE(log.has("exc:")) << log.text().toStdString();
    EXPECT_TRUE(controller.Launched());
    EXPECT_TRUE(polling);
    QDir(used).removeRecursively();
}

}  // namespace
