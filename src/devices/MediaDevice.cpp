#include "devices/MediaDevice.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AppTimer.h"
#include "core/DriveLook.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "devices/MediaFileCopy.h"

std::vector<std::shared_ptr<MediaDevice>> MediaDevice::Devices;
std::atomic<AppTimer*> MediaDevice::DatabaseDoneTimer{nullptr};
std::atomic<AppTimer*> MediaDevice::TransferDoneTimer{nullptr};

namespace {
// Waits until a done timer has run and switched itself off; `pause` lets it run.
void waitTimerOff(const std::atomic<AppTimer*>& timer, const std::function<bool(int ms)>& pause) {
    while (AppTimer* t = timer.load()) {
        if (t->mode() == AppTimer::ModeOff || !pause(1)) break;
    }
}
}  // namespace

void MediaDevice::installPlaceholders(DeviceLayer& layer) {
    layer.services().registerPlaceholder(QStringLiteral("#DeviceType#"), [&layer]() -> std::optional<QString> {
        if (auto device = layer.chosenDevice()) return device->DeviceClass();
        return std::nullopt;
    });
    layer.services().registerPlaceholder(QStringLiteral("#DeviceName#"), [&layer]() -> std::optional<QString> {
        if (auto device = layer.chosenDevice()) return device->DeviceName();
        return std::nullopt;
    });
}

MediaDevice::MediaDevice(DeviceLayer& layer) : layer_(layer) {
    if (const DeviceLayer::Comparison comparison = layer_.comparison(); comparison.make)
        LibraryDifferences = comparison.make(this);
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
    // One step for whoever asks meanwhile: the old lists go and the new category playlists
    // come under one hold of the lists' lock; what goes is released after it.
    CIDictionary<std::shared_ptr<Playlist>> categories = newCategoryPlaylists();
    MediaItemList items;
    CIDictionary<std::shared_ptr<MediaItem>> itemsById;
    PlaylistList playlists;
    CIDictionary<std::shared_ptr<Playlist>> playlistsByKey;
    // A new set of items: the marks put aside belong to the old one.
    std::map<QString, std::shared_ptr<const SavedCopyMarks>> saved;
    saved.swap(savedCopyMarks_);
    std::lock_guard<std::mutex> lists(listsMutex_);
    items.swap(MediaItems);
    itemsById.swap(MediaItemsById);
    playlists.swap(Playlists);
    playlistsByKey.swap(PlaylistsByKey);
    for (const auto& entry : categories) PlaylistsByKey.insert(entry.value->itemKey, entry.value);
    CategoryPlaylists.swap(categories);
}

void MediaDevice::Database_read() {
    ReadingF = true;
    Record_clear();
    // The reader of this kind keeps the device and clears ReadingF when its thread ends.
    const ReaderStarter starter = layer_.readerStarter(DatabaseKind());
    const auto self = weak_from_this().lock();
    if (starter && self) starter(self);
    else ReadingF = false;  // nothing to read it with: nothing is left reading
}

CIDictionary<std::shared_ptr<Playlist>> MediaDevice::newCategoryPlaylists() {
    CIDictionary<std::shared_ptr<Playlist>> categories;
    for (const Playlist::Category& c : Playlist::categoryTable()) {
        auto playlist = std::make_shared<Playlist>();
        playlist->name = c.name;
        playlist->itemKey = c.key;
        categories.insert(c.key, playlist);
    }
    return categories;
}

void MediaDevice::CategoryPlaylists_create() {
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    CIDictionary<std::shared_ptr<Playlist>> categories = newCategoryPlaylists();
    std::lock_guard<std::mutex> lists(listsMutex_);
    for (const auto& entry : categories) PlaylistsByKey.insert(entry.value->itemKey, entry.value);
    CategoryPlaylists.swap(categories);  // the old ones go after the lock
}

void MediaDevice::TransferMarks_reset() {
    {
        std::lock_guard<std::recursive_mutex> lock(ModelLock);
        for (const auto& item : MediaItemsSnapshot()) {
            requireObject(item, "MediaItem");
            item->transferStatus = QString();
            item->inITunes = false;
        }
        for (const auto& playlist : PlaylistsSnapshot()) {
            requireObject(playlist, "Playlist");
            playlist->inITunes = false;
        }
    }
}

void MediaDevice::CopyMarks_reset() {
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    for (const auto& item : MediaItemsSnapshot()) {
        requireObject(item, "MediaItem");
        item->copyStatus = QString();
        item->transferStatus = QString();
        item->placedFile.set(nullptr);
    }
    for (const auto& playlist : PlaylistsByKeySnapshot()) {
        requireObject(playlist, "Playlist");
        playlist->transferStatus = QString();
        for (const auto& entry : playlist->entries) {
            requireObject(entry, "PlaylistEntry");
            entry->copyStatus = QString();
            entry->transferStatus = QString();
        }
    }
}

// The copy marks of the elements that had any when their target was left.
struct MediaDevice::SavedCopyMarks {
    struct Marks {
        QString copy, transfer;
        std::shared_ptr<const PlacedFile> placed;  // items only
        bool isEmpty() const { return copy.isEmpty() && transfer.isEmpty(); }
    };
    std::vector<std::pair<std::shared_ptr<MediaItem>, Marks>> items;
    std::vector<std::pair<std::shared_ptr<PlaylistEntry>, Marks>> entries;
    std::vector<std::pair<std::shared_ptr<Playlist>, QString>> playlists;
};

void MediaDevice::CopyMarks_switch(const QString& from, const QString& to) {
    if (from == to) return;
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    auto kept = std::make_shared<SavedCopyMarks>();
    for (const auto& item : MediaItemsSnapshot()) {
        requireObject(item, "MediaItem");
        SavedCopyMarks::Marks marks{item->copyStatus.get(), item->transferStatus.get(), item->placedFile.get()};
        if (!marks.isEmpty()) kept->items.emplace_back(item, std::move(marks));
    }
    for (const auto& playlist : PlaylistsByKeySnapshot()) {
        requireObject(playlist, "Playlist");
        if (QString status = playlist->transferStatus.get(); !status.isEmpty())
            kept->playlists.emplace_back(playlist, std::move(status));
        for (const auto& entry : playlist->entries) {
            requireObject(entry, "PlaylistEntry");
            SavedCopyMarks::Marks marks{entry->copyStatus.get(), entry->transferStatus.get(), nullptr};
            if (!marks.isEmpty()) kept->entries.emplace_back(entry, std::move(marks));
        }
    }
    CopyMarks_reset();
    std::shared_ptr<const SavedCopyMarks> back;
    if (const auto found = savedCopyMarks_.find(to); found != savedCopyMarks_.end()) {
        back = std::move(found->second);
        savedCopyMarks_.erase(found);  // the marks live on the elements again
    }
    if (!from.isEmpty()) savedCopyMarks_[from] = std::move(kept);
    if (!back) return;
    for (const auto& [item, marks] : back->items) {
        item->copyStatus = marks.copy;
        item->transferStatus = marks.transfer;
        item->placedFile.set(marks.placed);
    }
    for (const auto& [entry, marks] : back->entries) {
        entry->copyStatus = marks.copy;
        entry->transferStatus = marks.transfer;
    }
    for (const auto& [playlist, status] : back->playlists) playlist->transferStatus = status;
}

namespace {
using Folder = MediaDevice::CopyMarksLook::Folder;

// How many stats a look keeps in flight: a share far away answers each after a round trip,
// and answers many at once.
constexpr size_t kStatsInFlight = 16;
// Marks a thread of the look takes at least: a local drive answers a stat in microseconds,
// where a thread more costs more than it saves.
constexpr size_t kMarksPerThread = 64;

// All the stats' threads and their waiter share. The threads may outlive the waiter, blocked
// on a drive that does not answer; the first of them is counted as a drive look (DriveLook)
// and joins the others before it leaves, so the program's end waits for them all and, while
// one is still blocked, ends without destroying the statics they may meet (the volume UUID
// route) once the drive answers.
struct StatRun {
    QByteArray folder;  // the target folder, when known: it must answer for a file to count gone
    // The mounts its marks' copies went through (those known: the target folder's, and those of
    // drives mounted inside it), each record once.
    std::vector<std::shared_ptr<const QList<MountRecord>>> targetMounts;
    std::vector<std::shared_ptr<const PlacedFile>> marks;
    // The order the marks are taken in: folder by folder in turn, one mark of each, so the
    // stats in flight are in different folders (a FUSE drive may look up one name at a time
    // in a folder). Empty: the marks' own order.
    std::vector<size_t> order;
    std::vector<PlacedFile::Presence> presence;  // each slot written by the thread that took its mark
    PlacedFile::Drives drives;  // the drives the folder's checks met, for this look only
    std::atomic<size_t> next{0};
    std::atomic<bool> silent{false};  // a stat said nothing of its file: the rest need not be asked
    // When the last stat came back (steady clock, ns): the waiter gives up only once no
    // single stat has come back for its quiet time, so a slow drive that answers is waited for.
    std::atomic<qint64> lastAnswerNs{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;  // these five under `mutex`
    bool failed = false;
    bool quitting = false;
    Folder verdict = Folder::Answered;
    QString unmounted;  // DriveGone: the mount point nothing is mounted at
};

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the target folder is there: a folder that answers a stat (Answered), one the
// drive says is not there (Missing: a stick pulled and its mount point gone), or none known.
// While a mount its marks' copies went through is not mounted (a share ended, a stick
// unmounted by hand, the share below an encrypted folder gone, a stick mounted inside the
// folder unmounted while the folder stays), what is found at the path is
// only the mount point left behind, or a folder that reads it (DriveGone): it says nothing of
// the files on that drive; `unmounted` gets its mount point. Whatever is mounted there now is
// looked at as it is.
Folder folderVerdict(StatRun& run, QString* unmounted) {
    const QByteArray& folder = run.folder;
    if (folder.isEmpty()) return Folder::Answered;
    struct stat st {};
    const bool answered = ::stat(folder.constData(), &st) == 0;
    if (!answered && (errno == ENOENT || errno == ENOTDIR)) return Folder::Missing;
    if (answered && !S_ISDIR(st.st_mode)) return Folder::Missing;
    if (!run.targetMounts.empty()) {
        const QList<MountEntry> table = MountTable::current()->mounts();
        for (const auto& mounts : run.targetMounts) {
            if (const auto away = MountTable::notMounted(*mounts, table)) {
                *unmounted = away->mountPoint;
                return Folder::DriveGone;
            }
        }
    }
    return answered ? Folder::Answered : Folder::Silent;
}

// One thread's share of the stats: the next mark not taken yet, until none is left or a stat
// said nothing of its file (the drive gone, an I/O error): the drive behind every later mark
// is as likely gone.
void statSome(StatRun& run) {
    PlacedFile::Drives drives;  // this thread's own: no lock shared with the others per stat
    for (size_t n = run.next.fetch_add(1); n < run.marks.size() && !run.silent.load(); n = run.next.fetch_add(1)) {
        const size_t k = run.order.empty() ? n : run.order[n];
        const auto& mark = run.marks[k];
        const PlacedFile::Presence presence = mark ? mark->presence(drives) : PlacedFile::Presence::Gone;
        run.presence[k] = presence;
        run.lastAnswerNs.store(steadyNs());
        if (presence == PlacedFile::Presence::NoAnswer) run.silent.store(true);
    }
}

// The marks' places taken folder by folder in turn: the first mark of each folder, then the
// second of each, and so on.
std::vector<size_t> byFolderInTurn(const std::vector<std::shared_ptr<const PlacedFile>>& marks) {
    std::unordered_map<std::string_view, std::vector<size_t>> folders;
    std::vector<std::vector<size_t>*> inOrder;
    for (size_t k = 0; k < marks.size(); ++k) {
        std::string_view folder;
        if (marks[k]) {
            const std::string_view path(marks[k]->path.constData(), size_t(marks[k]->path.size()));
            folder = path.substr(0, path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/'));
        }
        auto [found, made] = folders.try_emplace(folder);
        if (made) inOrder.push_back(&found->second);
        found->second.push_back(k);
    }
    std::vector<size_t> order;
    order.reserve(marks.size());
    // Each round walks only the folders that still have marks: every mark is met once.
    for (size_t round = 0; !inOrder.empty(); ++round) {
        size_t kept = 0;
        for (std::vector<size_t>* folder : inOrder) {
            order.push_back((*folder)[round]);
            if (round + 1 < folder->size()) inOrder[kept++] = folder;
        }
        inOrder.resize(kept);
    }
    return order;
}

// The folder, the stats (several in flight), the folder again: a stick pulled meanwhile made
// its files "gone" too.
Folder statAll(const std::shared_ptr<StatRun>& run, QString* unmounted) {
    if (const Folder before = folderVerdict(*run, unmounted); before != Folder::Answered) return before;
    run->lastAnswerNs.store(steadyNs());
    const size_t threads = std::min(kStatsInFlight, (run->marks.size() + kMarksPerThread - 1) / kMarksPerThread);
    if (threads > 1) run->order = byFolderInTurn(run->marks);
    std::vector<std::thread> others;
    for (size_t t = 1; t < threads; ++t) {
        try {
            others.emplace_back([run] {
                try {
                    statSome(*run);
                } catch (...) {
                    run->silent.store(true);
                }
            });
        } catch (...) {
            break;  // no thread more to be had: the ones there do the work
        }
    }
    try {
        statSome(*run);
    } catch (...) {
        run->silent.store(true);
    }
    for (std::thread& t : others) t.join();
    if (run->silent.load()) return Folder::Silent;
    return folderVerdict(*run, unmounted);
}

void startStats(const std::shared_ptr<StatRun>& run) {
    run->lastAnswerNs.store(steadyNs());
    DriveLook::enter();
    std::thread([run = run]() mutable {
        bool failed = false;
        auto verdict = Folder::Answered;
        QString unmounted;
        try {
            verdict = statAll(run, &unmounted);
        } catch (...) {
            failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->finished = true;
            run->failed = failed;
            run->verdict = verdict;
            run->unmounted = std::move(unmounted);
        }
        run->changed.notify_all();
        run.reset();
        DriveLook::leave();  // the last act: nothing of the program is touched after it
    }).detach();
}

// Waits for the stats of `run` until they are done (true), no stat has come back for
// `quiet` or the quit begins (false).
bool waitForStats(const std::shared_ptr<StatRun>& run, QuittingFlag& quit, std::chrono::milliseconds quiet) {
    const std::shared_ptr<void> wake = quit.onSet([run] {
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            run->quitting = true;
        }
        run->changed.notify_all();
    });
    if (ExceptionReporter::debugLevelGeneral.load() >= 1) Logger::lg(QStringLiteral("CopyMarks_look waits for the stats"));
    const qint64 quietNs = std::chrono::duration_cast<std::chrono::nanoseconds>(quiet).count();
    std::unique_lock<std::mutex> lock(run->mutex);
    while (!run->finished && !run->quitting) {
        const qint64 left = run->lastAnswerNs.load() + quietNs - steadyNs();
        if (left <= 0) return false;
        run->changed.wait_for(lock, std::chrono::nanoseconds(left));
    }
    if (!run->finished) return false;
    if (run->failed) throw RuntimeException(QStringLiteral("The look at the copied files failed."));
    return true;
}
}  // namespace

MediaDevice::CopyMarksLook MediaDevice::CopyMarks_look(std::chrono::milliseconds quiet) {
    return CopyMarks_look(QString(), quiet);
}

MediaDevice::CopyMarksLook MediaDevice::CopyMarks_look(const QString& folder, std::chrono::milliseconds quiet) {
    const QString copied = QStringLiteral("copied");
    CopyMarksLook look;
    std::vector<std::pair<std::shared_ptr<MediaItem>, std::shared_ptr<const PlacedFile>>> marked;
    {
        std::lock_guard<std::recursive_mutex> lock(ModelLock);
        for (const auto& item : MediaItemsSnapshot())
            if (item && item->copyStatus.equals(copied)) marked.emplace_back(item, item->placedFile.get());
    }
    look.looked = marked.size();
    if (marked.empty()) return look;
    // The stats, outside the lock: the window may switch targets meanwhile (the drop sees it).
    auto run = std::make_shared<StatRun>();
    run->folder = QFile::encodeName(folder);
    run->marks.reserve(marked.size());
    for (const auto& mark : marked) {
        run->marks.push_back(mark.second);
        const auto& mounts = mark.second ? mark.second->targetMounts : nullptr;
        // A run's marks share one record: each is checked once.
        if (mounts && !mounts->isEmpty() &&
            std::find(run->targetMounts.begin(), run->targetMounts.end(), mounts) == run->targetMounts.end())
            run->targetMounts.push_back(mounts);
    }
    run->presence.assign(marked.size(), PlacedFile::Presence::NoAnswer);
    startStats(run);
    if (!waitForStats(run, services().quitting(), quiet)) {
        look.answered = false;
        look.folder = CopyMarksLook::Folder::Silent;
        return look;
    }
    if (run->verdict != CopyMarksLook::Folder::Answered) {
        // Nothing is known gone from a folder that is not there or does not answer.
        look.answered = false;
        look.folder = run->verdict;
        look.unmounted = run->unmounted;
        return look;
    }
    for (size_t k = 0; k < marked.size(); ++k)
        if (run->presence[k] == PlacedFile::Presence::Gone) look.gone.push_back(std::move(marked[k]));
    if (look.gone.empty()) return look;
    std::unordered_set<const MediaItem*> gone;
    gone.reserve(look.gone.size());
    for (const auto& mark : look.gone) gone.insert(mark.first.get());
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    for (const auto& p : PlaylistsByKeySnapshot()) {
        if (!p) continue;
        // Each copied set walked once (or each gone item asked of it, the fewer), under one hold.
        for (const MediaItem* item : p->copiedItems.heldOf(gone)) look.inCopiedItems.emplace_back(p, item);
        for (const auto& e : p->entries)
            if (e && e->item && gone.count(e->item.get()) > 0 && e->copyStatus.equals(copied))
                look.entries.emplace_back(p, e);
    }
    return look;
}

MediaDevice::CopyMarksDropped MediaDevice::CopyMarks_drop(const CopyMarksLook& look) {
    const QString copied = QStringLiteral("copied");
    CopyMarksDropped dropped;
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    std::unordered_set<const MediaItem*> went;
    for (const auto& [item, placed] : look.gone) {
        if (!item || item->placedFile.get() != placed || !item->copyStatus.equals(copied)) continue;
        item->copyStatus = QString();
        item->transferStatus = QString();
        item->placedFile.set(nullptr);
        went.insert(item.get());
        dropped.items.push_back(item);
    }
    if (went.empty()) return dropped;
    // Each playlist's copied sets once, all its elements that went under one hold.
    struct Out {
        std::shared_ptr<Playlist> playlist;
        std::vector<const MediaItem*> items;
        std::vector<const PlaylistEntry*> entries;
    };
    std::unordered_map<const Playlist*, Out> out;
    for (const auto& [playlist, item] : look.inCopiedItems) {
        if (!playlist || went.count(item) == 0) continue;
        Out& o = out[playlist.get()];
        o.playlist = playlist;
        o.items.push_back(item);
    }
    for (const auto& [playlist, entry] : look.entries) {
        if (!playlist || !entry || went.count(entry->item.get()) == 0 || !entry->copyStatus.equals(copied)) continue;
        entry->copyStatus = QString();
        dropped.entries.push_back(entry);
        Out& o = out[playlist.get()];
        o.playlist = playlist;
        o.entries.push_back(entry.get());
    }
    for (auto& [key, o] : out) {
        const size_t items = o.playlist->copiedItems.removeEach(o.items);
        if (items + o.playlist->copiedEntries.removeEach(o.entries) > 0) dropped.playlists.push_back(o.playlist);
    }
    return dropped;
}

// ---------------------------------------------------------------- the lists

size_t MediaDevice::MediaItemsCount() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return MediaItems.size();
}

qsizetype MediaDevice::MediaItemsByIdCount() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return MediaItemsById.count();
}

size_t MediaDevice::PlaylistsCount() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return Playlists.size();
}

qsizetype MediaDevice::PlaylistsByKeyCount() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return PlaylistsByKey.count();
}

MediaDevice::MediaItemList MediaDevice::MediaItemsSnapshot() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return MediaItems;
}

CIDictionary<std::shared_ptr<MediaItem>> MediaDevice::MediaItemsByIdSnapshot() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return MediaItemsById;
}

MediaDevice::PlaylistList MediaDevice::PlaylistsSnapshot() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return Playlists;
}

namespace {
MediaDevice::PlaylistList valuesOf(const CIDictionary<std::shared_ptr<Playlist>>& byKey) {
    MediaDevice::PlaylistList out;
    out.reserve(static_cast<size_t>(byKey.count()));
    for (const auto& entry : byKey) out.push_back(entry.value);
    return out;
}
}  // namespace

MediaDevice::PlaylistList MediaDevice::PlaylistsByKeySnapshot() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return valuesOf(PlaylistsByKey);
}

MediaDevice::PlaylistList MediaDevice::CategoryPlaylistsSnapshot() const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return valuesOf(CategoryPlaylists);
}

std::shared_ptr<MediaItem> MediaDevice::MediaItemAt(size_t index) const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return index < MediaItems.size() ? MediaItems[index] : nullptr;
}

std::shared_ptr<Playlist> MediaDevice::PlaylistAt(size_t index) const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return index < Playlists.size() ? Playlists[index] : nullptr;
}

std::shared_ptr<MediaItem> MediaDevice::MediaItemById(const QString& key) const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return MediaItemsById.value(key);
}

std::shared_ptr<Playlist> MediaDevice::PlaylistByKey(const QString& key) const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return PlaylistsByKey.value(key);
}

std::shared_ptr<Playlist> MediaDevice::CategoryPlaylist(const QString& key) const {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return CategoryPlaylists.value(key);
}

void MediaDevice::addMediaItem(const std::shared_ptr<MediaItem>& item) {
    std::lock_guard<std::mutex> lock(listsMutex_);
    MediaItems.push_back(item);
    MediaItemsById.insert(item->itemKey, item);
}

void MediaDevice::addMediaItems(MediaItemList items) {
    if (items.empty()) return;
    // The new items' index is made before the lock, so a reading's hand-over holds it only
    // to join lists (or, into empty ones, to swap them in).
    CIDictionary<std::shared_ptr<MediaItem>> byId;
    byId.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items) byId.insert(item->itemKey, item);
    std::lock_guard<std::mutex> lock(listsMutex_);
    if (MediaItems.empty()) MediaItems.swap(items);
    else MediaItems.insert(MediaItems.end(), items.begin(), items.end());
    if (MediaItemsById.isEmpty()) {
        MediaItemsById.swap(byId);
        return;
    }
    // Key by key in the new items' order: as if each item had been added in turn.
    MediaItemsById.reserve(MediaItemsById.count() + byId.count());
    for (const auto& entry : byId) MediaItemsById.insert(entry.key, entry.value);
}

qint64 MediaDevice::removeMediaItems(const std::function<bool(const MediaItem&)>& drop) {
    qint64 n = 0;
    MediaItemList gone;  // released after the lock is let go
    std::lock_guard<std::mutex> lock(listsMutex_);
    // One pass that keeps the order of the items that stay.
    auto keep = MediaItems.begin();
    for (auto it = MediaItems.begin(); it != MediaItems.end(); ++it) {
        const std::shared_ptr<MediaItem>& item = *it;
        if (item && drop(*item)) {
            // Only this item's own entry: a later item of the same key keeps its place.
            if (const auto* found = MediaItemsById.find(item->itemKey); found && *found == item)
                MediaItemsById.remove(item->itemKey);
            gone.push_back(item);
            ++n;
            continue;
        }
        if (keep != it) *keep = std::move(*it);
        ++keep;
    }
    MediaItems.erase(keep, MediaItems.end());
    return n;
}

void MediaDevice::clearMedia() {
    MediaItemList items;
    CIDictionary<std::shared_ptr<MediaItem>> itemsById;
    std::lock_guard<std::mutex> lock(listsMutex_);
    items.swap(MediaItems);
    itemsById.swap(MediaItemsById);
}

void MediaDevice::addPlaylist(const std::shared_ptr<Playlist>& playlist) {
    std::lock_guard<std::mutex> lock(listsMutex_);
    PlaylistsByKey.insert(playlist->itemKey, playlist);
    Playlists.push_back(playlist);
}

void MediaDevice::setPlaylistByKey(const std::shared_ptr<Playlist>& playlist) {
    std::lock_guard<std::mutex> lock(listsMutex_);
    PlaylistsByKey.insert(playlist->itemKey, playlist);
}

bool MediaDevice::removePlaylistByKey(const QString& key) {
    std::lock_guard<std::mutex> lock(listsMutex_);
    return PlaylistsByKey.remove(key);
}

void MediaDevice::replacePlaylists(PlaylistList playlists) {
    std::lock_guard<std::mutex> lock(listsMutex_);
    Playlists.swap(playlists);
}

void MediaDevice::CompareWithLibrary() {
    if (!LibraryDifferences) return;
    if (const DeviceLayer::Comparison comparison = layer_.comparison(); comparison.run)
        comparison.run(*LibraryDifferences);
}

QString MediaDevice::MediaFile_copy(const QString& sourcePath, const FolderItem& target, bool,
                                    const MediaCopyProgress* progress) {
    // The device kind answers the copy event; never overwrite, whatever the caller asked.
    return eveMediaItem_copyFromDevice(sourcePath, target, false, progress);
}

// ---------------------------------------------------------------- device-subsystem part

QString MediaDevice::copyFromSource(MediaFileCopy::Source& source, const FolderItem& target, bool overwrite,
                                    const MediaCopyProgress* progress, const QString& logName) {
    MediaFileCopy::Hooks hooks;
    hooks.cancelRequested = [this] { return syncCancelPleaseF.load(); };
    hooks.requestCancel = [this] { syncCancelPleaseF = true; };
    hooks.updateWindowOpen = [this] { return services().updateWindowOpen(); };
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
    if (services().quitting().load()) return;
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

namespace {
// What a cancel on a worker waits on: woken by any change of a device's activity.
struct ActivityBell {
    std::mutex mutex;
    std::condition_variable rang;
};
// Never destroyed: a worker's scope may end while the statics go.
ActivityBell& activityBell() {
    static auto* bell = new ActivityBell;
    return *bell;
}
// How long a cancel waits for the threads of a device that is gone (unplugged) before it
// leaves them behind: they end by themselves once the call they are in returns.
constexpr std::chrono::milliseconds kGoneGrace{1000};

bool timerOff(const std::atomic<AppTimer*>& timer) {
    AppTimer* t = timer.load();
    return !t || t->mode() == AppTimer::ModeOff;
}
}  // namespace

void MediaDevice::activityChanged() {
    ActivityBell& bell = activityBell();
    { std::lock_guard<std::mutex> lock(bell.mutex); }  // a waiter between its look and its wait hears it
    bell.rang.notify_all();
}

bool MediaDevice::finishCancel(const CancelWait& wait, const std::function<bool()>& giveUp) {
    if (Threads::isMainThread()) {
        // Timers and posted events run meanwhile, never the user's input: a key press now
        // would start a handler in the middle of this cancel. Nested, the owner waits further
        // up the stack.
        if (!wait.owner) return true;
        const auto pause = [](int ms) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
            return true;
        };
        while (ReadingF.load()) pause(500);
        while (TransferringF.load()) pause(500);
        if (wait.wasReading) waitTimerOff(DatabaseDoneTimer, pause);
        if (wait.wasTransferring) waitTimerOff(TransferDoneTimer, pause);
        while (WorkersAlive.load() > 0) pause(1);
    } else {
        // A worker sleeps until something it waits for changes: a flag, a thread's end, a
        // done timer, the waiter going (`giveUp`, whose owner rings activityChanged).
        ActivityBell& bell = activityBell();
        std::unique_lock<std::mutex> lock(bell.mutex);
        bool gaveUp = false;
        const auto until = std::chrono::steady_clock::now() + kGoneGrace;
        const auto waitFor = [&](const std::function<bool()>& done) {
            const auto over = [&] { return done() || (gaveUp = gaveUp || (giveUp && giveUp())) || leftBehind_.load(); };
            if (wait.gone) {
                if (!bell.rang.wait_until(lock, until, over) && !leftBehind_.exchange(true)) {
                    Logger::lg(QStringLiteral("The reading or transfer of ") + DeviceName() +
                                   QStringLiteral(", no longer connected, ends by itself: it is not waited for."),
                               QString());
                }
            } else {
                bell.rang.wait(lock, over);
            }
            return done() && !gaveUp && !leftBehind_.load();
        };
        if (!wait.owner) {
            // The owner's wait ends this one.
            waitFor([this] { return !cancelling_.load(); });
            return !gaveUp && !leftBehind_.load();
        }
        const bool ended = waitFor([this] { return !ReadingF.load(); }) && waitFor([this] { return !TransferringF.load(); }) &&
                           (!wait.wasReading || waitFor([] { return timerOff(DatabaseDoneTimer); })) &&
                           (!wait.wasTransferring || waitFor([] { return timerOff(TransferDoneTimer); })) &&
                           waitFor([this] { return WorkersAlive.load() == 0; });
        if (!ended) {
            // Given up: the flags stay raised. A later Cancel waits afresh, unless the device
            // was left behind, which nothing waits for again.
            cancelling_ = false;
            lock.unlock();
            activityChanged();
            return false;
        }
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
    activityChanged();
    return true;
}

QFuture<bool> MediaDevice::cancelOnWorker(std::shared_ptr<MediaDevice> device, std::function<bool()> giveUp) {
    // A device left behind is waited for once: its threads end by themselves.
    if (device->leftBehind()) {
        device->ReadCancelF = true;
        device->syncCancelPleaseF = true;
        return QtFuture::makeReadyFuture(false);
    }
    CancelWait wait = device->beginCancel();
    // The window's next step does not wait on a device that is gone (a phone unplugged while
    // its read waits on the library): its threads are left behind after a moment.
    wait.gone = device->IsGone();
    if (wait.owner && !device->stillRunning()) {
        // Nothing to wait for (workers start on this thread only): no pause is taken.
        device->finishCancel(wait);
        return QtFuture::makeReadyFuture(true);
    }
    return Work::runLong(QStringLiteral("MediaDevice.Cancel"),
                         [device = std::move(device), wait, giveUp = std::move(giveUp)]() mutable {
                             device->finishCancel(wait, giveUp);
                             releaseOnMain(std::move(device));
                         });
}

void MediaDevice::releaseOnMain(std::shared_ptr<MediaDevice> device) {
    if (!device) return;
    Threads::postTo(QCoreApplication::instance(), [d = std::move(device)]() mutable { d.reset(); });
}
