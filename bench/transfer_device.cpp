// Copies every item of a device folder through the transfer engine, as the program's
// transfer does with default options:
//   transfer_device DEVICE_FOLDER --to TARGET_FOLDER
//   transfer_device DEVICE_FOLDER --itunes
// DEVICE_FOLDER is what read_device takes (an iPod volume folder or a simulated iOS device
// folder). The job lists are the All Media clone (with --itunes also one per device
// playlist the window lists with default options: not the smart ones), queued through the device's copy queue and copied by its worker while the
// monitor runs with the headless display. Deliberate pauses are counted and slept, as the
// user waits them.
// User messages go to stderr. Before the last two lines, the peak memory of the run:
//   peak_rss_kib=M
// The last two lines:
//   pauses=K paused_seconds=P
//   copied=N skipped=S failed=F bytes=B seconds=T
// N, F: the summary's item counts; S: All Media items neither copied nor failed; B: bytes
// of the copies kept; T: the worker's run. Exit 0 when the transfer ran to its end, 1 when
// the device cannot be read or the target is refused (the target folder must exist), or
// when the run found it unusable ("Cannot write to the target folder") or its drive could
// not keep the copies (they count as failed; the lines above are still printed).
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/FolderItem.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/MessageViews.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "compare/LibraryDifferences.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "../tools/ToolArguments.h"
#include "platform/memory/HeapTuning.h"
#include "settings/Prefs.h"
#include "transfer/CopyQueue.h"
#include "transfer/TransferDisplay.h"
#include "core/TransferPause.h"

namespace {

// The user's message lines, on stderr.
class StderrGrid : public MessageGrid {
public:
    int rowCount() const override { return rows_; }
    void clearRows() override {}
    unsigned cellOddColor() const override { return 0xFFFFFF; }
    int columnWidth() const override { return 400; }
    int defaultRowHeight() const override { return 16; }
    int appendRow(const QString& text, const LineStyle&, int, unsigned) override {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return ++rows_;
    }
    void fadeRow(int, const QList<unsigned>&, double, unsigned) override {}
    void setRowColor(int, unsigned) override {}

private:
    int rows_ = 0;
};

// The headless display, which ends the wait when the run's last step clears the progress bar.
class ToolDisplay : public HeadlessTransferDisplay {
public:
    std::function<void()> progressCleared;
    void setTransferProgress(int value) override {
        HeadlessTransferDisplay::setTransferProgress(value);
        if (value == 0 && progressCleared) progressCleared();
    }
};

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    DeviceLayer::program().setChosenDevice(Globals::SelectedDevice);  // the device it works on, as the window's
    ToolArguments args(argc, argv, "usage: transfer_device DEVICE_FOLDER --to TARGET_FOLDER\n"
                                   "       transfer_device DEVICE_FOLDER --itunes");
    args.expect(2, 3);
    const QString folder = args.existingFolder(1, "DEVICE_FOLDER");
    const bool toITunes = args.choice(2, "target", {"--to", "--itunes"}) == QStringLiteral("--itunes");
    const bool toFolder = !toITunes && args.given(2);
    if (toITunes) args.expect(2, 2);
    // A missing target folder is the transfer's to refuse (exit 1), as the window refuses it.
    const QString targetPath = toFolder ? args.text(3, "TARGET_FOLDER") : QString();
    if (!args.ok()) return args.refuse();
    // Not re-started for huge pages as the program is: the program starts once, while
    // this tool's wait is one transfer, which a second process start would only lengthen.
    // Its heaps grow as the program's do.
    HeapTuning::growInLargeSteps();
    QCoreApplication app(argc, argv);

    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fprintf(stderr, "Could not make the temporary folder: %s\n", qPrintable(temp.errorString()));
        return 1;
    }
    int rc = 1;
    {
        QString error;
        std::shared_ptr<MediaDevice> device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
        if (!device) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            DeviceFolderSetup::release();
            return 1;
        }
        const DeviceFolderSetup::ReadResult read = DeviceFolderSetup::read(device, FolderItem(temp.path()));
        if (!read.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(read.failure));
            device.reset();
            DeviceFolderSetup::release();
            return 1;
        }

        App::requireConstants().logGrid = new StderrGrid;  // lives as long as the tool
        // Default settings in a settings file of this run: the user's own stay untouched.
        // Made in memory-backed storage where there is some: the program's transfer finds
        // its settings file made long before, it does not wait for a new one to be synced.
        QTemporaryDir memoryTemp(QStringLiteral("/dev/shm/transfer_device-XXXXXX"));
        const QString prefsFolder = memoryTemp.isValid() ? memoryTemp.path() : temp.path();
        auto prefs = std::make_shared<Prefs>();
        AppConstants& constants = App::requireConstants();
        const FolderItem userPrefs = constants.prefsFile;
        constants.prefsFile = FolderItem(prefsFolder).child(QStringLiteral("transfer_device.pref"));
        prefs->PrefsRead(constants.prefsFile, constants.prefsVersion);
        constants.prefsFile = userPrefs;
        if (toFolder) {
            const FolderItem target(QFileInfo(targetPath).absoluteFilePath());
            prefs->setSyncMode(UIText::TargetFolder());
            prefs->setTargetFolderPath(target.absolutePath());
        } else {
            prefs->setSyncMode(UIText::TargetITunesLibrary());
        }
        App::setPrefs(prefs);
        Globals::setSelectedDevice(device);
        TransferPause::recordAndSleep();

        bool refused = false;
        if (toITunes) {
            if (!Globals::iTunes()) Globals::setITunes(std::make_shared<ITunesBridge>(DeviceLayer::program()));  // as the program's start
            const auto it = device->LibraryDifferences->CopyQueue->iTunes();
            if (!it) {
                std::fprintf(stderr, "There is no iTunes bridge.\n");
                refused = true;
            } else if (!it->iTunes_isRunning() && !it->iTunes_launch()) {
                std::fprintf(stderr, "iTunes could not be started.\n");
                refused = true;
            } else if (auto bridge = Globals::iTunes()) {
                // What iTunes holds already is not copied again.
                bridge->LibraryData_get();
                device->LibraryDifferences->CompareWithLibrary();
                // Without the library what it holds is not known: nothing is copied.
                if (bridge->libraryUnknown()) {
                    std::fprintf(stderr, "The iTunes library could not be read: %s\n",
                                 qPrintable(bridge->libraryFailure()));
                    refused = true;
                }
            }
        }

        const auto queue = device->LibraryDifferences->CopyQueue;
        const auto allMedia = device->CategoryPlaylist(QStringLiteral("200 categoryPlaylist: All Media"));
        const auto sizeOf = [](const MediaItem& item) {
            return QFileInfo(FolderItem::fromPath(item.targetPath.get(), 0).posixPath()).size();
        };
        qint64 bytes = 0;
        const auto display = std::make_shared<ToolDisplay>();
        const auto ended = [&] { return !device->TransferringF.load() && !queue->workerRunning(); };
        display->progressCleared = [&] {
            if (ended()) app.quit();
        };
        TransferDisplay::install(display);
        struct Unhook {
            ToolDisplay& d;
            ~Unhook() { d.progressCleared = nullptr; }  // it names this scope's objects
        } unhook{*display};
        if (!refused && queue && allMedia) {
            queue->AddJobList(allMedia->Clone({}, prefs->syncTarget()), QStringLiteral("Button"));
            // The playlists the window lists: smart ones only when they are shown.
            if (toITunes)
                for (const auto& p : device->PlaylistsSnapshot())
                    if (!p->isSmart || prefs->showSmartPlaylists())
                        queue->AddJobList(p->Clone({}, prefs->syncTarget()), QStringLiteral("Button"));
            refused = !device->TransferringF.load();
        }
        if (!refused) {
            const QString copiedText = QStringLiteral("copied");
            const QString failedText = QStringLiteral("failed");
            const auto& items = allMedia->items;
            // The run's last step ends the wait; the look every 100 ms is only a safety net.
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (ended()) app.quit();
            });
            poll.start(100);
            app.exec();
            // The user lines still queued, the run's last ones among them.
            while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();

            const TransferSession::Counts c = queue->lastSummary();
            // A folder copy counts the bytes it placed; the files iTunes took are looked at.
            if (toFolder) bytes = queue->lastBytesPlaced();
            qint64 skipped = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                const QString status = items[i]->transferStatus.get();
                if (status == copiedText) {
                    if (!toFolder) bytes += sizeOf(*items[i]);
                } else if (status != failedText) {
                    ++skipped;
                }
            }
            struct rusage usage {};
            getrusage(RUSAGE_SELF, &usage);  // ru_maxrss in KiB
            std::printf("peak_rss_kib=%ld\n", usage.ru_maxrss);
            const TransferPause::Tally pauses = TransferPause::tally();
            std::printf("pauses=%lld paused_seconds=%.3f\n", pauses.pauses, pauses.milliseconds / 1000.0);
            std::printf("copied=%d skipped=%lld failed=%d bytes=%lld seconds=%.3f\n", c.itemsCopied,
                        static_cast<long long>(skipped), c.itemsFailed, static_cast<long long>(bytes),
                        queue->lastWorkerSeconds());
            std::fflush(stdout);
            rc = queue->targetRefused() || queue->flushFailed() ? 1 : 0;
            if (toFolder) {
                // The wait ends with the copy: the model of a large device is not freed piece
                // by piece on the way out (nothing else runs: no iTunes stand-in to stop).
                temp.remove();
                memoryTemp.remove();
                std::fflush(stderr);
                std::_Exit(rc);
            }
        }
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        device.reset();
    }
    DeviceFolderSetup::release();
    return rc;
}
