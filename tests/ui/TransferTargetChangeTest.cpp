// A transfer goes where the user points it: the demonstration phone (read as the program
// reads it) is transferred through the real window, copy queue and engine into one folder,
// then another, with the target switched to iTunes and back in between. The "copied"
// marks and the count line describe the target they were made for: a new target starts
// with none and gets every song; the same target again gets nothing twice.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "compare/LibraryDifferences.h"
#include "devices/MediaDevice.h"
#include "readers/DeviceFolderSetup.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/GridModel.h"
#include "ui/main/StatusLabel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"

namespace {

constexpr int kSongs = 12;

// The media files below a folder (the run's hidden bookkeeping left aside).
int songsIn(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

class TargetChange : public mainwindowtest::DeviceLayerFixture {
protected:
    void SetUp() override {
        DeviceLayerFixture::SetUp();
        const QString root = TestEnv::freshFolder(QStringLiteral("targetchange")).posixPath();
        folderA = root + QStringLiteral("/A");
        folderB = root + QStringLiteral("/B");
        ASSERT_TRUE(QDir().mkpath(folderA) && QDir().mkpath(folderB));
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
    }
    void TearDown() override {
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

    // How many rows of the list are grey.
    static int greyRows(MainWindow& w) {
        const GridModel& grid = w.ContentView()->gridModel();
        int n = 0;
        for (int r = 0; r < grid.rows(); ++r)
            if (grid.row(r)->style == RowStyle::Grey) ++n;
        return n;
    }

    std::shared_ptr<MediaDevice> device;
    QString folderA, folderB;
};

TEST_F(TargetChange, MarksAndCountLineFollowTheTargetAndANewTargetGetsEverySong) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(settled(w));
    w.TransferButton()->setEnabled(true);  // as the end of the phone's read in the window does
    ASSERT_TRUE(showAllMedia(w));
    QString chosen;
    MainWindow::setFolderChooser([&chosen] { return Paths::posixToColon(chosen, true); });

    enum Act { ChooseA, ChooseB, Transfer, ToITunes, ToFolder };
    const QString toFolder = QStringLiteral(" media files have been copied to folder");
    const QString inITunes = QStringLiteral(" media files are in the iTunes library");
    struct Step {
        const char* name;
        Act act;
        QString countLine;
        int grey;  // rows shown as copied
        int inA, inB;
    };
    const Step steps[] = {
        {"folder A chosen", ChooseA, "0 of 12" + toFolder, 0, 0, 0},
        {"transfer into A", Transfer, "12 of 12" + toFolder, kSongs, kSongs, 0},
        {"again into A: nothing twice", Transfer, "12 of 12" + toFolder, kSongs, kSongs, 0},
        {"folder B chosen: nothing is copied there yet", ChooseB, "0 of 12" + toFolder, 0, kSongs, 0},
        {"transfer into B gets every song", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"B chosen again: the same target", ChooseB, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"again into B: nothing twice", Transfer, "12 of 12" + toFolder, kSongs, kSongs, kSongs},
        {"to iTunes", ToITunes, "0 of 12" + inITunes, 0, kSongs, kSongs},
        {"back to the folder: its marks went with the switch", ToFolder, "0 of 12" + toFolder, 0, kSongs, kSongs},
        {"transfer into B copies every song again", Transfer, "12 of 12" + toFolder, kSongs, kSongs, 2 * kSongs},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        switch (s.act) {
            case ChooseA:
            case ChooseB:
                chosen = s.act == ChooseA ? folderA : folderB;
                w.TransferTarget()->setListIndex(2);  // "Choose Folder..."
                break;
            case Transfer: QTest::mouseClick(w.TransferButton(), Qt::LeftButton); break;
            case ToITunes: w.TransferTarget()->setListIndex(0); break;
            case ToFolder: w.TransferTarget()->setListIndex(1); break;
        }
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(w.TransferTarget()->Text(), s.act == ToITunes ? UIText::TargetITunesLibrary() : UIText::TargetFolder());
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == s.countLine; }, 10000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), s.countLine.toStdString());
        ASSERT_EQ(w.ContentView()->gridModel().rows(), kSongs);
        EXPECT_EQ(greyRows(w), s.grey);
        EXPECT_EQ(songsIn(folderA), s.inA);
        EXPECT_EQ(songsIn(folderB), s.inB);
    }
}

}  // namespace
