// One transfer from start to end through the real window: a simulated iPhone is listed,
// selected and read, a folder is chosen as the target, All Media and every row are
// selected and Transfer is pressed. The copy queue and the copy engine do the rest; the
// panel slides in and back, the copies are byte-identical, copied rows grey, failed ones
// red, the summary written and the sleep inhibition released.
//
// FERRYLARK_E2E_DEVICE (a simulated device folder) and FERRYLARK_E2E_TARGET (an empty
// folder, kept afterwards) replace the generated device and the temporary target.
//
// Beside it: Cancel while the device stalls half way through a file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDeadlineTimer>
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

#include "support/QtTestInGTest.h"
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/AppController.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/ModelBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/power/PowerInhibitor.h"
#include "transfer/RunFolderRecord.h"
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
    // Hidden ones too: a half copy is a temporary of ours until it is complete.
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

// The files a running copy has below `folder`: all but the run's record of its folders in
// the base.
QStringList filesOfTheRun(const QString& folder) {
    QStringList out;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (!QFileInfo(path).fileName().startsWith(QLatin1String(RunFolderRecord::Prefix))) out << path;
    }
    return out;
}

// A simulated phone that stalls in the middle of a file: once armed, the second read of
// the next file it is asked for waits until `release` answers true.
class StallingPhone : public MobileDevice::SimulatedDeviceProvider {
public:
    using SimulatedDeviceProvider::SimulatedDeviceProvider;
    std::function<bool()> release;  // set before arming
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> timedOut{false};

protected:
    std::optional<std::int32_t> adjustRead(int readNumber, std::uint64_t&) override {
        if (readNumber == 2 && armed.exchange(false)) {
            holding = true;
            QDeadlineTimer limit(60000);
            while (!release()) {
                if (limit.hasExpired()) {
                    timedOut = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            holding = false;
        }
        return std::nullopt;
    }
};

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

    // Lists the simulated device, lets the window select and read it; answers the device.
    std::shared_ptr<MediaDevice> listAndRead(MainWindow& w,
                                             const std::shared_ptr<MobileDevice::SimulatedDeviceProvider>& sim) {
        controller.window = &w;
        w.show();
        w.DevicePopup()->DeleteAllRows();
        w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
        EXPECT_TRUE(MobileDeviceLink::Load_DLL_Functions());
        MobileDeviceLink::MyIPhoneConnectionListener();
        sim->rescan();
        controller.RequestScan(QStringLiteral("test"));
        // Selected (the only device) and read.
        if (!QTest::qWaitFor([] { return Globals::SelectedDevice() != nullptr; }, 15000)) return nullptr;
        auto device = Globals::SelectedDevice();
        if (!QTest::qWaitFor([&] { return !device->ReadingF.load() && w.SidebarRootCount() > 0; }, 30000)) return nullptr;
        if (!QTest::qWaitFor([&] { return w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff; }, 10000)) return nullptr;
        return device;
    }

    // Chooses the folder through the chooser, selects All Media and every row; answers
    // All Media's items (empty when a step failed).
    std::vector<std::shared_ptr<MediaItem>> targetFolderAndSelectAll(MainWindow& w, const QString& targetDir) {
        MainWindow::setFolderChooser([targetDir] { return Paths::posixToColon(targetDir, true); });
        w.TransferTarget()->setListIndex(2);
        EXPECT_EQ(w.TransferTarget()->Text(), UIText::TargetFolder());
        EXPECT_EQ(prefs->syncMode(), UIText::TargetFolder());
        // The look at the folder's copy marks holds Transfer until it is done.
        if (!QTest::qWaitFor([&] { return !w.LibraryWorkRunning(); }, 10000)) return {};
        SidebarModel* model = w.sidebarModel();
        int allMedia = -1;
        for (int r = 0; r < model->rowCount(); ++r)
            if (const SidebarRow* row = model->rowAt(r); row->playlist && row->playlist->itemKey.endsWith("All Media"))
                allMedia = r;
        EXPECT_GE(allMedia, 0);
        if (allMedia < 0) return {};
        w.CategoryView()->selectionModel()->select(model->index(allMedia),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const auto shown = w.SelectedSidebarPlaylists();
        EXPECT_EQ(shown.size(), 1u);
        if (shown.size() != 1) return {};
        const auto allItems = shown.front()->items;
        const int rows = static_cast<int>(allItems.size());
        if (!QTest::qWaitFor([&] { return w.ContentView()->gridModel().rows() == rows; }, 10000)) return {};
        w.ContentView()->selectAll();
        EXPECT_TRUE(w.TransferButton()->isEnabled());
        return allItems;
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
    auto device = listAndRead(w, sim);
    ASSERT_TRUE(device);
    ASSERT_GT(device->MediaItemsCount(), 0u);

    std::shared_ptr<MediaItem> missing;
    if (generated) {
        int n = 0;
        for (const auto& item : device->MediaItemsSnapshot()) {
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

    // The folder through the chooser, All Media and every row.
    const auto allItems = targetFolderAndSelectAll(w, targetDir);
    ASSERT_FALSE(allItems.empty());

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
    // The inhibitions end on a worker.
    QTRY_VERIFY_WITH_TIMEOUT(!w.sleepInhibitionWorkRunning(), 10000);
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

// Cancel while a file is half copied: the half file is deleted, nothing is marked as
// copied, the panel slides back.
TEST_F(TransferEndToEnd, CancelWhileAFileIsHalfCopiedLeavesNoFileAndNoMark) {
    QTemporaryDir root, targetRoot;
    ASSERT_TRUE(root.isValid() && targetRoot.isValid());
    const QString targetDir = targetRoot.path();
    const QString deviceDir = MediaLibraryFixture::writeDevice(root.path(), QStringLiteral("phone"),
                                                               QStringLiteral("SIM-CANCEL"), QStringLiteral("8.4"), {});
    MediaLibraryFixture::GenOptions options;
    options.items = 4;
    options.playlists = 1;
    options.entriesPerPlaylist = 2;
    MediaLibraryFixture::generate(deviceDir + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath, options);
    auto sim = std::make_shared<StallingPhone>(QFileInfo(deviceDir).path());
    MobileDevice::setCurrentProvider(sim);

    MainWindow w;
    auto device = listAndRead(w, sim);
    ASSERT_TRUE(device);
    // Files of ten chunks each, so that a copy has more to do after its second read.
    constexpr int kFileSize = 1500000;
    int withFile = 0;
    for (const auto& item : device->MediaItemsSnapshot()) {
        if (item->sourcePath.isEmpty()) continue;
        const QString path = sourceFile(deviceDir, *item);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(kFileSize, char(0x5A))), kFileSize);
        ++withFile;
    }
    ASSERT_GT(withFile, 1);
    const auto allItems = targetFolderAndSelectAll(w, targetDir);
    ASSERT_FALSE(allItems.empty());

    sim->release = [device] { return device->syncCancelPleaseF.load(); };
    sim->armed = true;
    const qint64 mark = QFile(TestEnv::constants().logFile.posixPath()).size();
    QTest::mouseClick(w.TransferButton(), Qt::LeftButton);

    // The device stalls with the first file half written.
    QTRY_VERIFY_WITH_TIMEOUT(sim->holding.load(), 20000);
    const QStringList during = filesOfTheRun(targetDir);
    ASSERT_EQ(during.size(), 1) << qPrintable(during.join(' '));
    const QString half = during.first();
    EXPECT_GT(QFileInfo(half).size(), 0);
    EXPECT_LT(QFileInfo(half).size(), kFileSize);
    ASSERT_TRUE(w.CancelButton()->isVisible() && w.CancelButton()->isEnabled());

    // Cancel returns at once; its wait ends once the transfer has ended and the panel is back.
    QTest::mouseClick(w.CancelButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.cancelRunning(), 10000);
    EXPECT_FALSE(sim->timedOut.load());
    EXPECT_EQ(w.TransferDoneTimer()->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(device->TransferringF.load());
    EXPECT_FALSE(device->syncCancelPleaseF.load());
    EXPECT_FALSE(QFileInfo::exists(half));
    EXPECT_EQ(filesBelow(targetDir), 0);

    const GridModel& grid = w.ContentView()->gridModel();
    for (const auto& item : allItems) {
        SCOPED_TRACE(item->name.toStdString());
        const GridRow* row = grid.RowByItem(item.get());
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->style, RowStyle::Normal);
        EXPECT_TRUE(item->targetPath.get().isEmpty());
        EXPECT_FALSE(item->copyStatus.equals(QStringLiteral("copied")));
    }
    const QString log = logSince(mark);
    EXPECT_TRUE(hasLine(log, QStringLiteral("Cancelling transfer...")));
    EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied:")));
    EXPECT_TRUE(w.TransferStatusGroup()->isHidden());
    EXPECT_TRUE(w.TransferTarget()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isEnabled());
    EXPECT_EQ(w.transferPanel()->heldInhibitions(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.sleepInhibitionWorkRunning(), 10000);
    EXPECT_TRUE(power->held.empty());
}

}  // namespace
