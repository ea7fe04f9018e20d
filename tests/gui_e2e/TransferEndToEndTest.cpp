// One transfer from start to end through the real window: a simulated iPhone is listed,
// selected and read, a folder is chosen as the target, All Media and every row are
// selected and Transfer is pressed. The copy queue and the copy engine do the rest; the
// panel slides in and back, the copies are byte-identical, copied rows grey, failed ones
// red, the summary written and the sleep inhibition released.
//
// FERRYLARK_E2E_DEVICE (a simulated device folder) and FERRYLARK_E2E_TARGET (an empty
// folder, kept afterwards) replace the generated device and the temporary target.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "core/AppController.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "devices/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/ModelBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/power/PowerInhibitor.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/FormControls.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferPanel.h"

namespace {

QString logSince(qint64 from) {
    QFile f(TestEnv::constants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from);
    return QString::fromUtf8(f.readAll());
}
bool hasLine(const QString& log, const QString& message) {
    return log.contains(QRegularExpression(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(message) + '$',
                                           QRegularExpression::MultilineOption));
}
int filesBelow(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

class TransferEndToEnd : public mainwindowtest::DeviceLayerFixture {
protected:
    void SetUp() override {
        mainwindowtest::DeviceLayerFixture::SetUp();
        power = std::make_shared<FakePowerInhibitor>();
        PowerInhibitor::setCurrent(power);
    }
    void TearDown() override {
        MainWindow::setFolderChooser([] { return QString(); });
        PowerInhibitor::setCurrent(nullptr);
        mainwindowtest::DeviceLayerFixture::TearDown();
    }

    // The device folder: the given one, or a generated phone whose files are written once
    // it has been read (all but the first, which then fails).
    QString deviceFolder(const QString& root) {
        const QString given = qEnvironmentVariable("FERRYLARK_E2E_DEVICE");
        if (!given.isEmpty()) return QFileInfo(given).absoluteFilePath();
        const QString dir = MediaLibraryFixture::writeDevice(root, QStringLiteral("phone"), QStringLiteral("SIM-E2E"),
                                                             QStringLiteral("8.4"), {});
        MediaLibraryFixture::GenOptions options;
        options.items = 12;
        options.playlists = 2;
        options.entriesPerPlaylist = 4;
        MediaLibraryFixture::generate(dir + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath, options);
        generated = true;
        return dir;
    }
    static QString sourceFile(const QString& deviceDir, const MediaItem& item) {
        return QDir::cleanPath(deviceDir + QStringLiteral("/afc/") + item.sourcePath);
    }

    std::shared_ptr<FakePowerInhibitor> power;
    bool generated = false;
};

TEST_F(TransferEndToEnd, FolderTransferOfAllMedia) {
    QTemporaryDir root, tempTarget;
    ASSERT_TRUE(root.isValid() && tempTarget.isValid());
    const QString deviceDir = deviceFolder(root.path());
    const QString targetDir = qEnvironmentVariableIsEmpty("FERRYLARK_E2E_TARGET")
                                  ? tempTarget.path()
                                  : QFileInfo(qEnvironmentVariable("FERRYLARK_E2E_TARGET")).absoluteFilePath();
    ASSERT_TRUE(QDir().mkpath(targetDir));
    ASSERT_EQ(filesBelow(targetDir), 0) << "the target folder must be empty";
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(QFileInfo(deviceDir).path());
    MobileDevice::setCurrentProvider(sim);

    MainWindow w;
    controller.window = &w;
    w.show();
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
    ASSERT_TRUE(MobileDeviceLink::Load_DLL_Functions());
    MobileDeviceLink::MyIPhoneConnectionListener();
    sim->rescan();
    controller.RequestScan(QStringLiteral("test"));

    // Selected (the only device) and read.
    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() != nullptr, 15000);
    auto device = Globals::SelectedDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!device->ReadingF.load() && w.SidebarRootCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff, 10000);
    ASSERT_FALSE(device->MediaItems.empty());

    std::shared_ptr<MediaItem> missing;
    if (generated) {
        int n = 0;
        for (const auto& item : device->MediaItems) {
            if (item->sourcePath.isEmpty()) continue;
            if (!missing) {
                missing = item;  // no file on the device: this one fails
                continue;
            }
            const QString path = sourceFile(deviceDir, *item);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            QByteArray bytes(3000 + 97 * ++n, Qt::Uninitialized);
            for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 31 + n * 7) % 251);
            f.write(bytes);
        }
    }

    // The folder, through the chooser.
    MainWindow::setFolderChooser([&] { return Paths::posixToColon(targetDir, true); });
    w.TransferTarget()->setListIndex(2);
    ASSERT_EQ(w.TransferTarget()->Text(), UIText::TargetFolder());
    ASSERT_EQ(prefs->syncMode(), UIText::TargetFolder());

    // All Media and every row.
    SidebarModel* model = w.sidebarModel();
    int allMedia = -1;
    for (int r = 0; r < model->rowCount(); ++r)
        if (const SidebarRow* row = model->rowAt(r); row->playlist && row->playlist->itemKey.endsWith("All Media"))
            allMedia = r;
    ASSERT_GE(allMedia, 0);
    w.CategoryView()->selectionModel()->select(model->index(allMedia),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto shown = w.SelectedSidebarPlaylists();
    ASSERT_EQ(shown.size(), 1u);
    const auto allItems = shown.front()->items;
    QTRY_COMPARE_WITH_TIMEOUT(w.ContentView()->gridModel().rows(), static_cast<int>(allItems.size()), 10000);
    w.ContentView()->selectAll();
    ASSERT_TRUE(w.TransferButton()->isEnabled());

    const qint64 mark = QFile(TestEnv::constants().logFile.posixPath()).size();
    QTest::mouseClick(w.TransferButton(), Qt::LeftButton);

    // The panel slides in, the copying runs, the panel slides back.
    QTRY_VERIFY_WITH_TIMEOUT(!w.TransferStatusGroup()->isHidden(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(logSince(mark), QStringLiteral("Transfering...")), 20000);
    EXPECT_EQ(w.Left(w.TransferStatusGroup()), w.contentSize().width() - w.TransferStatusGroup()->width());
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(logSince(mark), QStringLiteral("Transfer finished")), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(w.TransferDoneTimer()->mode() == AppTimer::ModeOff, 10000);
    EXPECT_FALSE(device->TransferringF.load());
    EXPECT_TRUE(w.TransferStatusGroup()->isHidden());
    EXPECT_TRUE(w.TransferTarget()->isEnabled());
    EXPECT_TRUE(w.PlaylistPrefix()->isEnabled());
    EXPECT_TRUE(w.ButtonTurnOffiTunesSync()->isEnabled());
    EXPECT_EQ(w.TransferProgress()->value(), 0);
    EXPECT_EQ(w.transferPanel()->heldInhibitions(), 0);
    EXPECT_FALSE(power->types.isEmpty());
    EXPECT_TRUE(power->held.empty());

    // Each item with a file on the device: copied, byte-identical, grey; the others: red, no file.
    int copied = 0, failed = 0;
    const GridModel& grid = w.ContentView()->gridModel();
    for (const auto& item : allItems) {
        SCOPED_TRACE(item->name.toStdString());
        const GridRow* row = grid.RowByItem(item.get());
        ASSERT_NE(row, nullptr);
        const QString source = item->sourcePath.isEmpty() ? QString() : sourceFile(deviceDir, *item);
        if (!source.isEmpty() && QFileInfo::exists(source)) {
            ++copied;
            const QString target = Paths::colonToPosix(item->targetPath.get());
            ASSERT_FALSE(target.isEmpty());
            EXPECT_TRUE(target.startsWith(targetDir + '/'));
            QFile a(source), b(target);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_TRUE(a.readAll() == b.readAll());
            EXPECT_EQ(row->style, RowStyle::Grey);
        } else {
            ++failed;
            EXPECT_TRUE(item->targetPath.get().isEmpty());
            EXPECT_EQ(row->style, RowStyle::Red);
        }
    }
    if (generated) {
        ASSERT_TRUE(missing);
        EXPECT_EQ(failed, 1);
    }
    EXPECT_GT(copied, 0);
    EXPECT_EQ(filesBelow(targetDir), copied);
    const QString log = logSince(mark);
    if (copied > 0) {
        EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files copied: ") + QString::number(copied)));
    }
    if (failed > 0) {
        EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files failed: ") + QString::number(failed)));
    }
}

}  // namespace
