// A settings file the program cannot use as it is (damaged, or in a folder that cannot be
// written) never stops the start: the real Open event and launch reach the main window,
// the user's file is kept byte for byte, and the log pane names it once, in red.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QColor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <functional>
#include <iostream>

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "app/OpenEvent.h"
#include "app/ShellController.h"
#include "core/Globals.h"
#include "itunes/ITunesBridge.h"
#include "settings/Prefs.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/MessageGridView.h"
#include "update/VersionCheckThread.h"

namespace {

const QString kName = QStringLiteral("com.ferrylark.Ferrylark.pref");

using TestEnv::bytesOf;

void put(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(TestEnv::putFile(path, bytes)) << path.toStdString(); }

// What the settings folder holds: each entry's name with its bytes (a folder's with its files').
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> out;
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (e.isDir()) {
            for (const QFileInfo& inner : QDir(e.filePath()).entryInfoList(QDir::Files | QDir::Hidden))
                out[e.fileName() + "/" + inner.fileName()] = bytesOf(inner.filePath());
        } else {
            out[e.fileName()] = bytesOf(e.filePath());
        }
    }
    return out;
}

class SettingsAtStart : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        App::FastQuit = true;
        App::Quitting.resetForTests();
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        endStart();
        qputenv("XDG_CONFIG_HOME", savedConfig_);
    }

    // A settings folder of its own, holding a settings file the program wrote, with one
    // setting away from its default.
    void makeSettingsFile() {
        static int n = 0;
        const QString config = TestEnv::freshFolder(QStringLiteral("config%1").arg(++n)).posixPath();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        folder = config + "/Ferrylark";
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/" + kName;
        AppConstants& c = TestEnv::constants();
        const FolderItem saved = c.prefsFile;
        c.prefsFile = FolderItem(path);
        {
            Prefs prefs;
            ASSERT_TRUE(prefs.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
            prefs.setShowSmartPlaylists(true);
        }
        c.prefsFile = saved;
        ASSERT_GT(QFileInfo(path).size(), 4096);
    }

    // The Open event as the program runs it, with the launch's outside world answered here.
    bool start() {
        open = std::make_unique<OpenEvent>();
        open->hooks().fatal = [this](const QString& step, const QString&) { fatalStep = step; };
        open->hooks().launch = [](AppLauncher& launcher) {
            auto& h = launcher.hooks();
            h.anotherInstanceRunning = [] { return false; };
            h.osVersion = [] { return QStringLiteral("10.10.3"); };
            h.iTunesVersion = [] { return QStringLiteral("12.1.3"); };
            h.isOnline = [](int) { return false; };
            h.loadMobileDevice = [] { return true; };
            h.growlRegister = [](const QString&) { return QStringLiteral("true"); };
            h.licenseAccepted = [] { return true; };
            h.startPolling = [] {};
            launcher.AppLaunch();
        };
        return open->Event_Open();
    }

    void endStart() {
        apptest::undoOpenEvent();
        open.reset();
    }

    // The log pane's rows that contain `part`, once every queued line is drawn and faded.
    QList<MessageGridModel::Row> paneRows(const QString& part) {
        auto* grid = dynamic_cast<MessageGridView*>(ShellController::current()->MainWindow()->LogView());
        if (!grid) {
            ADD_FAILURE() << "the main window has no log pane";
            return {};
        }
        QElapsedTimer waited;
        waited.start();
        const auto rows = [&] {
            QList<MessageGridModel::Row> out;
            for (int i = 0; i < grid->gridModel()->rowCount(); ++i)
                if (grid->gridModel()->row(i).text.contains(part)) out << grid->gridModel()->row(i);
            return out;
        };
        while ((rows().isEmpty() || grid->fading()) && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return rows();
    }

    std::unique_ptr<OpenEvent> open;
    QString folder, path, fatalStep;

private:
    QByteArray savedConfig_;
};

TEST_F(SettingsAtStart, AnUnusableSettingsFileNeverStopsTheStartAndIsKept) {
    struct Case {
        const char* what;
        std::function<void(const QString& path)> spoil;  // done to the program's own file
        bool readOnlyFolder;
    };
    const Case cases[] = {
        {"cut in half", [](const QString& p) { put(p, bytesOf(p).left(QFileInfo(p).size() / 2)); }, false},
        {"cut to 100 bytes", [](const QString& p) { put(p, bytesOf(p).left(100)); }, false},
        {"random bytes",
         [](const QString& p) {
             QByteArray noise(int(QFileInfo(p).size()), '\0');
             QRandomGenerator random(46);
             for (char& b : noise) b = char(random.bounded(256));
             put(p, noise);
         },
         false},
        {"zeroed first page",
         [](const QString& p) {
             QByteArray bytes = bytesOf(p);
             bytes.replace(0, 4096, QByteArray(4096, '\0'));
             put(p, bytes);
         },
         false},
        {"a folder in its place",
         [](const QString& p) {
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QDir().mkpath(p));
             put(p + "/notes.txt", "the user's own");
         },
         false},
        {"a read-only folder", [](const QString&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeSettingsFile();
        c.spoil(path);
        const QMap<QString, QByteArray> before = contentsOf(folder);
        ASSERT_TRUE(before.contains(kName) || before.contains(kName + "/notes.txt"));
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        if (c.readOnlyFolder) {
            readOnly = std::make_unique<TestEnv::ReadOnlyMount>(folder);
            if (!readOnly->ok()) {
                std::cout << "[ SKIPPED  ] " << c.what << ": " << TestEnv::kNoPrivateMounts << '\n';
                continue;
            }
        }
        apptest::LogTail log;

        ASSERT_TRUE(start()) << "the start stopped at " << fatalStep.toStdString();
        EXPECT_TRUE(fatalStep.isEmpty());
        ASSERT_TRUE(ShellController::current());
        EXPECT_TRUE(ShellController::current()->MainWindowWidget()->isVisible());

        const QList<MessageGridModel::Row> told = paneRows(path);
        ASSERT_EQ(told.size(), 1) << log.text().toStdString();
        EXPECT_EQ(told.first().colour, QColor(0xFF0000));
        const QString notice = told.first().text;
        EXPECT_EQ(log.count(notice), 1) << log.text().toStdString();

        if (c.readOnlyFolder) {
            // What the file holds is used; a change is taken without a word, and not kept.
            EXPECT_TRUE(notice.contains("will not be kept")) << notice.toStdString();
            ASSERT_TRUE(App::Prefs());
            EXPECT_TRUE(App::Prefs()->showSmartPlaylists());
            App::Prefs()->setShowSmartPlaylists(false);
            App::Prefs()->setShowSmartPlaylists(true);
            EXPECT_EQ(paneRows(path).size(), 1);
            EXPECT_FALSE(log.has("DB set")) << log.text().toStdString();
            EXPECT_EQ(contentsOf(folder), before);
        } else {
            // Moved aside under a name that says so, whole; the defaults are used and kept.
            static const QRegularExpression moved(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(kName) + QStringLiteral("\\.damaged-\\d{8}-\\d{6}")));
            QString aside;
            for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
                if (moved.match(entry).hasMatch()) aside = entry;
            ASSERT_FALSE(aside.isEmpty()) << QDir(folder).entryList().join(", ").toStdString();
            QMap<QString, QByteArray> kept;
            const QMap<QString, QByteArray> now = contentsOf(folder);
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (it.key().startsWith(aside)) kept[kName + it.key().mid(aside.size())] = it.value();
            EXPECT_EQ(kept, before);
            aside = folder + "/" + aside;
            EXPECT_TRUE(notice.contains(aside)) << notice.toStdString();
            ASSERT_TRUE(App::Prefs());
            EXPECT_FALSE(App::Prefs()->showSmartPlaylists());
            EXPECT_TRUE(QFileInfo(path).isFile());
        }
        endStart();
        readOnly.reset();
    }
}

}  // namespace
