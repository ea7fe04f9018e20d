#include "devices/MediaDevice.h"

#include <QCoreApplication>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "devices/MediaFileCopy.h"

std::vector<std::shared_ptr<MediaDevice>> MediaDevice::Devices;
std::atomic<AppTimer*> MediaDevice::DatabaseDoneTimer{nullptr};
std::atomic<AppTimer*> MediaDevice::TransferDoneTimer{nullptr};

namespace {
std::mutex g_readerMutex;
std::mutex g_comparisonMutex;
MediaDevice::Comparison g_comparison;

MediaDevice::Comparison installedComparison() {
    std::lock_guard<std::mutex> lock(g_comparisonMutex);
    return g_comparison;
}

CIDictionary<MediaDevice::ReaderStarter>& readerStarters() {
    static CIDictionary<MediaDevice::ReaderStarter> starters;
    return starters;
}

// Waits until a done timer has run and switched itself off; `pause` lets it run.
void waitTimerOff(const std::atomic<AppTimer*>& timer, const std::function<bool(int ms)>& pause) {
    while (AppTimer* t = timer.load()) {
        if (t->mode() == AppTimer::ModeOff || !pause(1)) break;
    }
}
}  // namespace

void MediaDevice::installPlaceholders() {
    Globals::registerPlaceholder(QStringLiteral("#DeviceType#"), []() -> std::optional<QString> {
        if (auto device = Globals::SelectedDevice()) return device->DeviceClass();
        return std::nullopt;
    });
    Globals::registerPlaceholder(QStringLiteral("#DeviceName#"), []() -> std::optional<QString> {
        if (auto device = Globals::SelectedDevice()) return device->DeviceName();
        return std::nullopt;
    });
}

MediaDevice::MediaDevice() {
    if (const Comparison comparison = installedComparison(); comparison.make) LibraryDifferences = comparison.make(this);
}

void MediaDevice::setComparison(Comparison comparison) {
    std::lock_guard<std::mutex> lock(g_comparisonMutex);
    g_comparison = std::move(comparison);
}

// Never waits: the last reference may go on any thread. Whatever still runs for this
// record sees the cancel flags; adopted threads are let go.
MediaDevice::~MediaDevice() {
    ReadCancelF = true;
    syncCancelPleaseF = true;
    std::lock_guard<std::mutex> lock(workersMutex_);
    // A worker that is done is taken over (no wait) before its future goes; a running one
    // is let go.
    for (const QFuture<bool>& w : workers_)
        if (w.isFinished()) Work::wait(w);
    workers_.clear();
}

void MediaDevice::Record_clear() {
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    MediaItems.clear();
    MediaItemsById.clear();
    Playlists.clear();
    PlaylistsByKey.clear();
    CategoryPlaylists_create();
}

void MediaDevice::Database_read() {
    ReadingF = true;
    Record_clear();
    // The reader of this kind keeps the device and clears ReadingF when its thread ends.
    ReaderStarter starter;
    {
        std::lock_guard<std::mutex> lock(g_readerMutex);
        starter = readerStarters().value(DatabaseKind());
    }
    const auto self = weak_from_this().lock();
    if (starter && self) starter(self);
    else ReadingF = false;  // nothing to read it with: nothing is left reading
}

void MediaDevice::CategoryPlaylists_create() {
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    CategoryPlaylists = CIDictionary<std::shared_ptr<Playlist>>();
    for (const Playlist::Category& c : Playlist::categoryTable()) {
        auto playlist = std::make_shared<Playlist>();
        playlist->name = c.name;
        playlist->itemKey = c.key;
        CategoryPlaylists.insert(c.key, playlist);
        PlaylistsByKey.insert(c.key, playlist);
    }
}

void MediaDevice::TransferMarks_reset() {
    {
        std::lock_guard<std::recursive_mutex> lock(ModelLock);
        for (const auto& item : MediaItems) {
            requireObject(item, "MediaItem");
            item->transferStatus = QString();
            item->inITunes = false;
        }
        for (const auto& playlist : Playlists) {
            requireObject(playlist, "Playlist");
            playlist->inITunes = false;
        }
    }
}

void MediaDevice::CompareWithLibrary() {
    if (!LibraryDifferences) return;
    if (const Comparison comparison = installedComparison(); comparison.run) comparison.run(*LibraryDifferences);
}

QString MediaDevice::MediaFile_copy(const QString& sourcePath, const FolderItem& target, bool,
                                    const MediaCopyProgress* progress) {
    // The device kind answers the copy event; never overwrite, whatever the caller asked.
    return eveMediaItem_copyFromDevice(sourcePath, target, false, progress);
}

// ---------------------------------------------------------------- device-subsystem part


void MediaDevice::setReaderStarter(const QString& databaseKind, ReaderStarter starter) {
    std::lock_guard<std::mutex> lock(g_readerMutex);
    if (starter) readerStarters().insert(databaseKind, std::move(starter));
    else readerStarters().remove(databaseKind);
}

QString MediaDevice::copyFromSource(MediaFileCopy::Source& source, const FolderItem& target, bool overwrite,
                                    const MediaCopyProgress* progress, const QString& logName) {
    MediaFileCopy::Hooks hooks;
    hooks.cancelRequested = [this] { return syncCancelPleaseF.load(); };
    hooks.requestCancel = [this] { syncCancelPleaseF = true; };
    if (progress) {
        hooks.statusText = progress->statusText;
        hooks.setPercent = progress->setPercent;
    }
    return MediaFileCopy::copy(source, target, overwrite, hooks, logName);
}

QString MediaDevice::eveMediaItem_copyFromDevice(const QString&, const FolderItem&, bool, const MediaCopyProgress*) {
    return QString();
}

void MediaDevice::ReadDevice_log() {
    if (App::Quitting.load()) return;
    QString line;
    if (ModelName() == QLatin1String("iPod Shuffle"))
        line = QStringLiteral("Read Device(") + DeviceClass() + QStringLiteral(" Shuffle): ") + DeviceName();
    else
        line = QStringLiteral("Read Device(") + DeviceClass() + QStringLiteral("): ") + DeviceName() + QLatin1Char('(') +
               UniqueDeviceID() + QLatin1Char(')');
    Logger::lg(line);
    Logger::sendMsg(line);
}

void MediaDevice::AdoptWorker(QFuture<bool> worker) {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers_.push_back(std::move(worker));
}

void MediaDevice::Cancel() {
    if (!Threads::isMainThread()) {
        // From a worker the wait would wait for itself.
        ReadCancelF = true;
        syncCancelPleaseF = true;
        return;
    }
    finishCancel(beginCancel());
}

MediaDevice::CancelWait MediaDevice::beginCancel() {
    ReadCancelF = true;
    syncCancelPleaseF = true;
    CancelWait wait;
    // A Cancel already waiting (further up the stack, or on a worker) finishes the job.
    if (cancelling_.exchange(true)) return wait;
    wait.owner = true;
    wait.wasReading = ReadingF.load();
    wait.wasTransferring = TransferringF.load();
    if (wait.wasReading) Logger::lg(QStringLiteral("Cancelling device reading..."), QStringLiteral("toUser"));
    if (TransferringF.load()) Logger::lg(QStringLiteral("Cancelling transfer..."), QStringLiteral("toUser"));
    return wait;
}

bool MediaDevice::finishCancel(const CancelWait& wait, const std::function<bool()>& giveUp) {
    if (!wait.owner) return true;
    // On the main thread the event loop runs meanwhile; a worker only looks again soon.
    const bool main = Threads::isMainThread();
    bool gaveUp = false;
    auto pause = [main, &giveUp, &gaveUp](int mainMs) {
        if (main) {
            SystemUtils::Delay(QStringLiteral("m"), mainMs, true);
            return true;
        }
        gaveUp = gaveUp || (giveUp && giveUp());
        if (!gaveUp) Threads::sleepMs(5);
        return !gaveUp;
    };
    while (ReadingF.load() && pause(500)) {
    }
    while (TransferringF.load() && pause(500)) {
    }
    if (wait.wasReading) waitTimerOff(DatabaseDoneTimer, pause);
    if (wait.wasTransferring) waitTimerOff(TransferDoneTimer, pause);
    // The flags clear before a thread's last steps; wait for the threads themselves.
    while (WorkersAlive.load() > 0 && pause(1)) {
    }
    if (gaveUp) {
        cancelling_ = false;  // a later Cancel waits afresh
        return false;
    }
    std::vector<QFuture<bool>> workers;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        workers.swap(workers_);
    }
    for (const QFuture<bool>& w : workers) Work::wait(w);

    ReadCancelF = false;
    syncCancelPleaseF = false;
    cancelling_ = false;
    return true;
}

void MediaDevice::releaseOnMain(std::shared_ptr<MediaDevice> device) {
    if (!device) return;
    Threads::postTo(QCoreApplication::instance(), [d = std::move(device)]() mutable { d.reset(); });
}
