#pragma once
// The window, the demonstration phone (read as the program reads it) and folders A, B and
// C to transfer into, chosen through the real window; with the stand-in's iTunes library
// behind the real bridge where a test wants it. Shared by the tests of the transfer target.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QCheckBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "compare/LibraryDifferences.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "itunes_standin/StandInLibrary.h"
#include "itunes_standin/StandInService.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"
#include "readers/DeviceFolderSetup.h"
#include "support/TestDrives.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/GridModel.h"
#include "ui/main/StatusLabel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"

namespace targetchange {

constexpr int kSongs = 12;

// The media files below a folder (the run's hidden bookkeeping left aside).
inline int songsIn(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

// The media files below a folder, sorted by path.
inline QStringList songFilesIn(const QString& folder) {
    QStringList out;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) out << it.next();
    out.sort();
    return out;
}

// The first `n` of them (by path) deleted; false when there are fewer.
inline bool deleteSongs(const QString& folder, int n) {
    const QStringList files = songFilesIn(folder);
    for (int k = 0; k < n && k < files.size(); ++k)
        if (!QFile::remove(files[k])) return false;
    return files.size() >= n;
}

// The files below a folder whose name carries the date stamp of a second copy of one name
// ("Title 2026.12.16 03_44_07.mp3").
inline QStringList stampedTwinsIn(const QString& folder) {
    static const QRegularExpression stamp(QStringLiteral(" \\d{4}\\.\\d{2}\\.\\d{2} \\d{2}_\\d{2}_\\d{2}"));
    QStringList out;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (const QString name = QFileInfo(it.next()).fileName(); name.contains(stamp)) out << name;
    return out;
}

// The log written since `from` (a size of the log file).
inline QString logSince(qint64 from) {
    QFile f(TestEnv::constants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from);
    return QString::fromUtf8(f.readAll());
}
inline qint64 logSize() { return QFileInfo(TestEnv::constants().logFile.posixPath()).size(); }

// How often `line` stands as a line of its own in `log` (the window-less log also repeats
// a line within another, and writes it later).
inline int linesSaying(const QString& log, const QString& line) {
    const QRegularExpression own(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(line) + '$',
                                 QRegularExpression::MultilineOption);
    return int(log.count(own));
}

// A run's log says it copied `copied` files; with 0, that it says nothing of copies.
inline void expectCopiedLine(const QString& log, int copied) {
    if (copied > 0)
        EXPECT_TRUE(log.contains(QStringLiteral("Media Files copied: %1\n").arg(copied))) << log.toStdString();
    else
        EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
}

// What the user does: a folder through "Choose Folder...", Transfer, or the popup's iTunes
// library or Folder (the folder last chosen).
enum Act { ChooseA, ChooseB, ChooseC, Transfer, ToITunes, ToFolder };

class TargetChange : public mainwindowtest::DeviceLayerFixture {
protected:
    void SetUp() override {
        DeviceLayerFixture::SetUp();
        const QString root = TestEnv::freshFolder(QStringLiteral("targetchange")).posixPath();
        folderA = root + QStringLiteral("/A");
        folderB = root + QStringLiteral("/B");
        folderC = root + QStringLiteral("/C");
        ASSERT_TRUE(QDir().mkpath(folderA) && QDir().mkpath(folderB) && QDir().mkpath(folderC));
        const QString phone = DemoDevice::write(root + QStringLiteral("/devices"), QStringLiteral("demo-iphone"),
                                                QStringLiteral("Demo iPhone"), kSongs, 200)
                                  .folder;
        QString error;
        device = DeviceFolderSetup::open(DeviceLayer::program(), phone, &error);
        ASSERT_TRUE(device) << error.toStdString();
        const auto read = DeviceFolderSetup::read(device, FolderItem(root + QStringLiteral("/readtemp")));
        ASSERT_TRUE(read.ok) << read.failure.toStdString();
        TransferPause::recordOnly();  // the copy does not wait for the panel's slide
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        Globals::setSelectedDevice(device);
        MainWindow::setFolderChooser([this] { return Paths::posixToColon(chosen, true); });
    }
    void TearDown() override {
        // The steps' lines still waiting for the log pane are written now, into this
        // test's log, not into the next test's.
        while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();
        MainWindow::setFolderChooser([] { return QString(); });
        TransferPause::setRecorder({});
        Globals::setSelectedDevice(nullptr);
        device.reset();
        DeviceFolderSetup::release();
        DeviceLayerFixture::TearDown();
    }

    // The window at rest: no library work, no transfer, the panel back.
    bool settled(MainWindow& w) const {
        const auto queue = device->LibraryDifferences->CopyQueue;
        return QTest::qWaitFor(
            [&] {
                return !w.LibraryWorkRunning() && !device->TransferringF.load() && !queue->workerRunning() &&
                       (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff) &&
                       w.TransferDoneTimer()->mode() == AppTimer::ModeOff && w.TransferTarget()->isEnabled();
            },
            60000);
    }

    // All Media chosen in the sidebar and its rows in the list.
    bool showAllMedia(MainWindow& w) const {
        SidebarModel* model = w.sidebarModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const SidebarRow* row = model->rowAt(r);
            if (!row->playlist || row->playlist->itemKey != QLatin1String("200 categoryPlaylist: All Media")) continue;
            w.CategoryView()->selectionModel()->select(model->index(r),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return QTest::qWaitFor([&] { return w.ContentView()->gridModel().rows() == kSongs; }, 10000);
        }
        return false;
    }

    // A playlist of the phone chosen in the sidebar by its name, and its rows in the list.
    bool showPlaylist(MainWindow& w, const QString& name) const {
        SidebarModel* model = w.sidebarModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const SidebarRow* row = model->rowAt(r);
            if (!row->playlist || row->playlist->name.get() != name) continue;
            w.CategoryView()->selectionModel()->select(model->index(r),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return QTest::qWaitFor([&] { return w.ContentView()->gridModel().rows() > 0; }, 10000);
        }
        return false;
    }

    // How many rows of the list are grey.
    static int greyRows(MainWindow& w) {
        const GridModel& grid = w.ContentView()->gridModel();
        int n = 0;
        for (int r = 0; r < grid.rows(); ++r)
            if (grid.row(r)->style == RowStyle::Grey) ++n;
        return n;
    }

    // The window built, shown and at rest, with All Media in the list.
    bool opened(MainWindow& w) const {
        w.show();
        if (!settled(w)) return false;
        w.TransferButton()->setEnabled(true);  // as the end of the phone's read in the window does
        return showAllMedia(w);
    }

    void perform(MainWindow& w, Act act) {
        switch (act) {
            case ChooseA:
            case ChooseB:
            case ChooseC:
                chosen = act == ChooseA ? folderA : act == ChooseB ? folderB : folderC;
                w.TransferTarget()->setListIndex(2);  // "Choose Folder..."
                break;
            case Transfer: QTest::mouseClick(w.TransferButton(), Qt::LeftButton); break;
            case ToITunes: w.TransferTarget()->setListIndex(0); break;
            case ToFolder: w.TransferTarget()->setListIndex(1); break;
        }
    }

    // Does `act` and waits until the window is at rest.
    bool actAndSettle(MainWindow& w, Act act) {
        perform(w, act);
        return settled(w);
    }

    // Does `act`, waits until the window is at rest and shows `countLine`, and checks the
    // count line and how many rows are grey (a negative `grey`: the rows are not looked at).
    void actAndLook(MainWindow& w, Act act, const QString& countLine, int grey) {
        perform(w, act);
        ASSERT_TRUE(settled(w));
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == countLine; }, 10000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), countLine.toStdString());
        if (grey < 0) return;
        ASSERT_EQ(w.ContentView()->gridModel().rows(), kSongs);
        EXPECT_EQ(greyRows(w), grey);
    }

    const QString toFolder = QStringLiteral(" media files have been copied to folder");
    const QString inITunes = QStringLiteral(" media files are in the iTunes library");
    std::shared_ptr<MediaDevice> device;
    QString folderA, folderB, folderC;
    QString chosen;  // what the folder chooser answers
};

// The same phone with iTunes running: the stand-in's library (in-process, fresh and empty)
// behind the real bridge.
class TargetWithITunes : public TargetChange {
protected:
    void SetUp() override {
        TargetChange::SetUp();
        if (HasFatalFailure()) return;
        const QString root = TestEnv::freshFolder(QStringLiteral("targetroundtrip")).posixPath();
        processes_ = std::make_shared<FakeProcessTable>();
        registry_ = std::make_shared<FakeAppRegistry>();
        ProcessTable::setCurrent(processes_);
        AppRegistry::setCurrent(registry_);
        mainwindowtest::listStandIn(*processes_, *registry_, root + QStringLiteral("/bin/ferrylark-itunes"));
        ScriptFiles::setScriptsFolder(QStringLiteral(FL_SOURCE_DIR "/resources/scripts"));
        QString error;
        auto lib = StandInLibrary::open(root + QStringLiteral("/library"), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        Defaults::setValue(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(lib->xmlPath(), false)});
        service = std::make_shared<StandInService>(std::move(lib));
        AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));
        auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([](int, bool) {});
        Globals::setITunes(bridge);
        bridge->LibraryData_get();
    }
    void TearDown() override {
        TargetChange::TearDown();  // the device and the bridge go first
        service.reset();
        AppleScriptEngine::setCurrent(nullptr);
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        ScriptFiles::setScriptsFolder(QString());
        Defaults::remove(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"));
    }

    std::shared_ptr<StandInService> service;

private:
    std::shared_ptr<FakeProcessTable> processes_;
    std::shared_ptr<FakeAppRegistry> registry_;
};

}  // namespace targetchange
