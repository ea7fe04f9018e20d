/*
 * Keeps the progress and results of a device's copy run for the thread that writes them and the
 * thread that shows them. Recording a result changes the object's status and appends it to the
 * pending queues; its address also goes into a PointerSet, except for folder entries. counts()
 * reads the sizes of the sets, while drainInto() empties the queues. Lookups that need the
 * device's ModelLock finish before mutex_ is taken, so no function here takes both at once. Files
 * have their own path: noteAttemptFile stores an identity, which deleteAttemptFile uses up after a
 * failure unless a success or forgetAttemptFile removed it first.
 */
#include "transfer/TransferSession.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/CIDictionary.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Paths.h"
#include "core/TextCI.h"
#include "devices/MediaDevice.h"

namespace {
const QString AllMediaKey = QStringLiteral("200 categoryPlaylist: All Media");

template <class T>
void append(std::deque<T>& queue, const T& value) {
    queue.push_back(value);
}
}  // namespace

// Linear probing from a hashed start until the key or an empty slot turns up. The table must not
// be empty, its size must be a power of two for the mask to work (16 slots give mask 15), and at
// least one slot must be 0 or the loop would not end. insert() keeps this by growing early;
// erase() and contains() check for an empty table first.
size_t PointerSet::find(const void* p) const {
    const quintptr key = quintptr(p);
    const size_t mask = slots_.size() - 1;
    size_t at = size_t((quint64(key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    size_t firstRemoved = SIZE_MAX;
    for (;;) {
        const quintptr s = slots_[at];
        if (s == key) return at;
        if (s == 0) return firstRemoved != SIZE_MAX ? firstRemoved : at;
        // A removed slot can take a new member, but the search has to go on: the key may sit
        // further along, and stopping here would let insert() store it twice.
        if (s == 1 && firstRemoved == SIZE_MAX) firstRemoved = at;
        at = (at + 1) & mask;
    }
}

// Rebuilds the table from its live members, which also drops the removed marks. With 16 slots and
// 11 used, the next insert gives 12 * 10 >= 16 * 7 and comes here; if all 11 are members, 12 * 4 =
// 48 leads to 64 slots. If most were removed marks, the new table can stay at 16. The inserts
// below cannot grow it again, since it has at least four slots per member.
void PointerSet::grow() {
    std::vector<quintptr> old;
    old.swap(slots_);
    // Room for twice the members, at least 16 slots, a power of two.
    size_t capacity = 16;
    while (capacity < (count_ + 1) * 4) capacity *= 2;
    slots_.assign(capacity, 0);
    count_ = 0;
    used_ = 0;
    for (const quintptr s : old)
        if (s > 1) insert(reinterpret_cast<const void*>(s));
}

bool PointerSet::insert(const void* p) {
    if (!p) return false;
    // This must come before find(): on an empty table 10 >= 0 holds, so the first insert allocates
    // the slots. Removed slots count towards the limit because they lengthen probes just as
    // members do.
    if ((used_ + 1) * 10 >= slots_.size() * 7) grow();
    const size_t at = find(p);
    if (slots_[at] == quintptr(p)) return false;
    // A reused removed slot is already part of used_, so only a slot that was empty raises it.
    if (slots_[at] == 0) ++used_;
    slots_[at] = quintptr(p);
    ++count_;
    return true;
}

bool PointerSet::erase(const void* p) {
    if (!p || slots_.empty()) return false;
    const size_t at = find(p);
    if (slots_[at] != quintptr(p)) return false;
    // The slot becomes 1 and not 0, because a 0 would end the search for members that were placed
    // beyond it. used_ therefore stays as it is until grow() or clear().
    slots_[at] = 1;
    --count_;
    return true;
}

bool PointerSet::contains(const void* p) const {
    if (!p || slots_.empty()) return false;
    return slots_[find(p)] == quintptr(p);
}

void PointerSet::clear() {
    // Swapping with an empty vector gives the memory back; clearing the vector would keep its
    // capacity.
    std::vector<quintptr>().swap(slots_);
    count_ = 0;
    used_ = 0;
}

TransferSession::TransferSession(MediaDevice* deviceIn) : device(deviceIn) {}

// Callers must not hold mutex_ here, as this takes the device's ModelLock. The result has at least
// two elements, with All Media last: either the category playlists whose itemKeys contain the
// item's key, or the single one for its media kind. An item with an empty key goes straight to the
// media kind.
std::vector<std::shared_ptr<Playlist>> TransferSession::filingPlaylists(const MediaItem& item) const {
    requireObject(device, "TransferSession.device");
    std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
    std::vector<std::shared_ptr<Playlist>> out;
    auto all = device->CategoryPlaylist(AllMediaKey);
    requireObject(all, "category playlist All Media");
    // The readers file kinds their own way: the category playlists that hold the item
    // decide, the kind table only when none does.
    if (!item.itemKey.isEmpty()) {
        const CIKey key(item.itemKey);  // looked up in each of them
        for (const auto& p : device->CategoryPlaylistsSnapshot()) {
            if (!p || p == all) continue;
            if (p->itemKeys.contains(key)) out.push_back(p);
        }
    }
    if (out.empty()) {
        auto own = device->CategoryPlaylist(MediaItem::categoryKeyFor(item.mediaKind));
        requireObject(own, "category playlist");
        out.push_back(own);
    }
    out.push_back(all);
    return out;
}

void TransferSession::RecordItemCopied(const std::shared_ptr<Playlist>&, const std::shared_ptr<MediaItem>& item) {
    requireObject(item, "MediaItem");
    // Done before mutex_ is locked, to keep ModelLock and mutex_ apart.
    const auto playlists = filingPlaylists(*item);
    std::lock_guard<std::mutex> lock(mutex_);
    item->transferStatus = QStringLiteral("copied");
    copiedItemSet_.insert(item.get());
    // The latest result wins: an item that failed before and is copied now leaves the failed set,
    // so the summary counts it once.
    failedItemSet_.erase(item.get());
    append(pending_.copiedItems, item);
    for (const auto& p : playlists) {
        p->copiedItems.insert(item);
        append(pending_.changedPlaylists, p);
    }
    // With the note gone, a later failure of the same item finds nothing to delete, and the copied
    // file stays.
    attempts_.erase(item.get());
}

void TransferSession::RecordItemFailed(const std::shared_ptr<Playlist>& playlist,
                                       const std::shared_ptr<MediaItem>& item) {
    requireObject(item, "MediaItem");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        item->transferStatus = QStringLiteral("failed");
        failedItemSet_.insert(item.get());
        append(pending_.failedItems, item);
        copiedItemSet_.erase(item.get());
        if (playlist && playlist->copiedItems.remove(item.get())) append(pending_.changedPlaylists, playlist);
    }
    // Called after the block has released mutex_, because deleteAttemptFile locks that same
    // non-recursive mutex itself. It also keeps the disk work out of the lock.
    deleteAttemptFile(item.get());
}

void TransferSession::RecordEntryCopied(const std::shared_ptr<Playlist>& playlist,
                                        const std::shared_ptr<PlaylistEntry>& entry) {
    requireObject(entry, "PlaylistEntry");
    requireObject(playlist, "Playlist");
    std::lock_guard<std::mutex> lock(mutex_);
    entry->inITunes = true;
    entry->transferStatus = QStringLiteral("copied");
    copiedEntrySet_.insert(entry.get());
    failedEntrySet_.erase(entry.get());
    append(pending_.copiedEntries, entry);
    playlist->copiedEntries.insert(entry);
    append(pending_.changedPlaylists, playlist);
}

// Marks copyStatus only and leaves inITunes, transferStatus and the entry sets alone, which is
// what keeps these entries out of counts(). Pairs with a null half are skipped.
void TransferSession::RecordEntriesInFolder(const std::vector<EntryOfPlaylist>& entries) {
    const QString copied = QStringLiteral("copied");
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [playlist, entry] : entries) {
        if (!playlist || !entry) continue;
        entry->copyStatus = copied;
        // An entry already listed in its playlist is not queued again, so reporting the same
        // folder content twice gives the window no second round of marks.
        if (playlist->copiedEntries.contains(entry.get())) continue;
        playlist->copiedEntries.insert(entry);
        append(pending_.copiedEntries, entry);
        append(pending_.changedPlaylists, playlist);
    }
}

// Works in two phases: first it collects the items, their playlists and the folder entries, taking
// ModelLock and mutex_ in turn, then it changes everything under one hold of mutex_. A drain thus
// sees either none of the reversal or all of it.
void TransferSession::RecordCopiedItemsFailed() {
    requireObject(device, "TransferSession.device");
    // The set holds addresses only: the device's list gives the items themselves.
    std::vector<std::shared_ptr<MediaItem>> items;
    {
        const MediaDevice::MediaItemList all = device->MediaItemsSnapshot();
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& item : all)
            if (item && copiedItemSet_.contains(item.get())) items.push_back(item);
    }
    if (items.empty()) return;
    // Gives the scan over every playlist entry a quick test for whether its item is among the
    // failing ones.
    PointerSet failing;
    std::vector<std::vector<std::shared_ptr<Playlist>>> filedUnder;
    filedUnder.reserve(items.size());
    for (const auto& item : items) {
        failing.insert(item.get());
        // filedUnder[n] belongs to items[n]; the loop below relies on both having the same order
        // and length.
        filedUnder.push_back(filingPlaylists(*item));
    }
    const QString copied = QStringLiteral("copied");
    std::vector<EntryOfPlaylist> inFolder;
    {
        std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
        for (const auto& p : device->PlaylistsSnapshot()) {
            if (!p) continue;
            for (const auto& e : p->entries)
                if (e && e->item && failing.contains(e->item.get()) && e->copyStatus.equals(copied))
                    inFolder.emplace_back(p, e);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t n = 0; n < items.size(); ++n) {
        const auto& item = items[n];
        item->transferStatus = QStringLiteral("failed");
        item->copyStatus = QString();
        item->placedFile.set(nullptr);
        copiedItemSet_.erase(item.get());
        failedItemSet_.insert(item.get());
        append(pending_.failedItems, item);
        for (const auto& p : filedUnder[n])
            if (p->copiedItems.remove(item.get())) append(pending_.changedPlaylists, p);
    }
    for (const auto& [playlist, entry] : inFolder) {
        entry->copyStatus = QString();
        // The status is cleared in any case, but only an entry the playlist really listed as
        // copied is queued for the window.
        if (!playlist->copiedEntries.remove(entry.get())) continue;
        append(pending_.failedEntries, entry);
        append(pending_.changedPlaylists, playlist);
    }
}

void TransferSession::RecordEntryFailed(const std::shared_ptr<PlaylistEntry>& entry) {
    requireObject(entry, "PlaylistEntry");
    std::lock_guard<std::mutex> lock(mutex_);
    entry->transferStatus = QStringLiteral("failed");
    failedEntrySet_.insert(entry.get());
    append(pending_.failedEntries, entry);
}

void TransferSession::RecordPlaylistCreated(const std::shared_ptr<Playlist>& playlist) {
    requireObject(playlist, "Playlist");
    std::lock_guard<std::mutex> lock(mutex_);
    playlist->transferStatus = QStringLiteral("copied");
    createdPlaylistSet_.insert(playlist.get());
    failedPlaylistSet_.erase(playlist.get());
    append(pending_.createdPlaylists, playlist);
}

void TransferSession::RecordPlaylistFailed(const std::shared_ptr<Playlist>& playlist) {
    requireObject(playlist, "Playlist");
    std::lock_guard<std::mutex> lock(mutex_);
    playlist->transferStatus = QStringLiteral("failed");
    failedPlaylistSet_.insert(playlist.get());
    append(pending_.failedPlaylists, playlist);
}

// The attempt notes in attempts_ are kept as well, so a file noted before a reset can still be
// deleted for a failure recorded after it.
void TransferSession::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    itemPercent = 0;
    statusText_.clear();
    doneCount_ = 0;
    totalCount_ = 0;
    copiedItemSet_.clear();
    failedItemSet_.clear();
    copiedEntrySet_.clear();
    failedEntrySet_.clear();
    createdPlaylistSet_.clear();
    failedPlaylistSet_.clear();
}

qint32 TransferSession::progressPercent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (totalCount_ == 0) return 0;
    // Multiplying in 64 bits avoids overflow: 30,000,000 * 100 no longer fits a qint32. The
    // division rounds down, so 2 of 3 gives 66.
    return qint32((qint64(doneCount_) * 100) / totalCount_);
}

QString TransferSession::basePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return basePath_;
}

void TransferSession::appendJob(const std::shared_ptr<Playlist>& jobList) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobQueue_.push_back(jobList);
}

std::shared_ptr<Playlist> TransferSession::takeJob() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (jobQueue_.empty()) return nullptr;
    auto job = std::move(jobQueue_.front());
    jobQueue_.pop_front();
    return job;
}

void TransferSession::dropJobs() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobQueue_.clear();
}

size_t TransferSession::jobCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobQueue_.size();
}

void TransferSession::addTotal(qint32 n) {
    std::lock_guard<std::mutex> lock(mutex_);
    totalCount_ += n;
}

qint32 TransferSession::totalCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return totalCount_;
}

void TransferSession::addDone(qint32 n) {
    std::lock_guard<std::mutex> lock(mutex_);
    doneCount_ += n;
}

qint32 TransferSession::doneCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return doneCount_;
}

QString TransferSession::statusText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statusText_;
}

std::shared_ptr<Playlist> TransferSession::currentJob() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentJob_;
}

// These are distinct objects, not events: an item recorded as failed twice counts once here,
// though it stands twice in the pending queue.
TransferSession::Counts TransferSession::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts c;
    c.itemsCopied = qint32(copiedItemSet_.size());
    c.itemsFailed = qint32(failedItemSet_.size());
    c.entriesCopied = qint32(copiedEntrySet_.size());
    c.entriesFailed = qint32(failedEntrySet_.size());
    c.playlistsCreated = qint32(createdPlaylistSet_.size());
    c.playlistsFailed = qint32(failedPlaylistSet_.size());
    return c;
}

bool TransferSession::Pending::empty() const {
    return copiedItems.empty() && failedItems.empty() && copiedEntries.empty() && failedEntries.empty() &&
           createdPlaylists.empty() && failedPlaylists.empty() && changedPlaylists.empty();
}

namespace {
template <class T>
void moveAll(std::deque<T>& from, std::deque<T>& to) {
    // An empty target takes the whole queue by a swap, without touching the elements. Otherwise
    // they are appended behind those still waiting, which keeps the order of recording.
    if (to.empty()) {
        to.swap(from);
        return;
    }
    for (auto& v : from) to.push_back(std::move(v));
    from.clear();
}
}  // namespace

// The caller must guard `into` itself, as mutex_ covers only the session's side. Whatever it still
// holds from an earlier drain stays in front.
TransferSession::Progress TransferSession::drainInto(Pending& into) {
    std::lock_guard<std::mutex> lock(mutex_);
    moveAll(pending_.copiedItems, into.copiedItems);
    moveAll(pending_.failedItems, into.failedItems);
    moveAll(pending_.copiedEntries, into.copiedEntries);
    moveAll(pending_.failedEntries, into.failedEntries);
    moveAll(pending_.createdPlaylists, into.createdPlaylists);
    moveAll(pending_.failedPlaylists, into.failedPlaylists);
    moveAll(pending_.changedPlaylists, into.changedPlaylists);
    Progress p;
    p.statusText = statusText_;
    p.currentJob = currentJob_;
    // Computed in place because progressPercent() would lock mutex_ a second time.
    p.progressPercent = totalCount_ == 0 ? 0 : qint32((qint64(doneCount_) * 100) / totalCount_);
    p.itemPercent = itemPercent.load();
    return p;
}

void TransferSession::noteAttemptFile(const MediaItem* item, const FolderItem& file) {
    if (!item || file.isNull()) return;
    struct stat st {};
    // The file must already exist when it is noted. lstat describes a link itself and not its
    // target, matching the check made before deletion. If it fails, nothing is stored and an
    // earlier note for the item remains.
    if (::lstat(QFile::encodeName(file.posixPath()).constData(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_[item] = AttemptFile{file.posixPath(), quint64(st.st_dev), quint64(st.st_ino)};
}

void TransferSession::noteAttemptFile(const MediaItem* item, int folderFd, const QByteArray& fileBelow,
                                      const QString& filePosix) {
    if (!item || folderFd < 0) return;
    struct stat st {};
    // Looks the file up relative to the open folder, so the identity comes from that folder even
    // if its path has since come to mean another one. filePosix is only stored here;
    // deleteAttemptFile compares it with the identity later.
    if (::fstatat(folderFd, fileBelow.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_[item] = AttemptFile{filePosix, quint64(st.st_dev), quint64(st.st_ino)};
}

void TransferSession::forgetAttemptFile(const MediaItem* item) {
    std::lock_guard<std::mutex> lock(mutex_);
    attempts_.erase(item);
}

bool TransferSession::deleteAttemptFile(const MediaItem* item) {
    AttemptFile file;
    QString base;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = attempts_.find(item);
        if (it == attempts_.end()) return false;
        file = it->second;
        // The note is used up before any check, so a refused or failed deletion is not tried
        // again. Path and base are copied out, and the disk calls below run without the lock.
        attempts_.erase(it);
        base = basePath_;
    }
    const QByteArray native = QFile::encodeName(file.path);
    struct stat st {};
    // Only the very file this attempt made: a regular file (never a link), same identity.
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Another file put under the same path has a different inode or device and is left alone.
    if (quint64(st.st_dev) != file.dev || quint64(st.st_ino) != file.ino) return false;
    // And only below the base folder, links of its folders resolved.
    const FolderItem baseFolder = FolderItem::fromPath(base, 0);
    // Without a usable base folder nothing is deleted.
    if (baseFolder.isNull()) return false;
    const QString realBase = QFileInfo(baseFolder.posixPath()).canonicalFilePath();
    // Resolves the file's folder, not the file. With base /Volumes/A and a noted
    // /Volumes/A/x/s.mp3 where x links to /Users/b, the folder resolves to /Users/b, lies outside
    // and the file stays. canonicalFilePath is empty for a path that does not exist, which also
    // ends in false.
    const QString realFolder = QFileInfo(QFileInfo(file.path).path()).canonicalFilePath();
    if (realBase.isEmpty() || realFolder.isEmpty() || !Paths::isInside(realFolder, realBase)) return false;
    return ::unlink(native.constData()) == 0;
}
