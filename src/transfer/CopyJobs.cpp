// The copy steps: one job list at a time, one element at a time, every outcome recorded in
// the session. They run on the copy thread; a folder run from a device of local files
// copies its files on a helper thread too (FolderRunAhead), booked here in the list's order.
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "devices/MediaFileCopy.h"
#include "model/MediaItem.h"
#include "model/PlacedFile.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "itunes/ITunesBridge.h"
#include "settings/Prefs.h"
#include "transfer/CopyQueue.h"
#include "transfer/FolderRunAhead.h"
#include "transfer/TargetFolderTree.h"
#include "transfer/TransferSession.h"

namespace {

const QString Copied = QStringLiteral("copied");
const QString Error = QStringLiteral("error");
const QString Cancelling = QStringLiteral("cancelling");
const QString Red = QStringLiteral("toUser FontRed");

bool startsWith(const QString& text, const char* prefix) {
    return FileStringUtils::startsWith(text, QString::fromLatin1(prefix), false);
}

// The item as its failure line names it: its name, else its place on the device, else its
// persistent id.
QString failedItemText(const MediaItem& item) {
    if (const QString name = item.name; !name.trimmed().isEmpty()) return name;
    if (!item.sourcePath.isEmpty()) return item.sourcePath;
    return QStringLiteral("persistent ID ") + QString::number(quint64(item.persistentID), 16).toUpper();
}
QString failedItemTail(const MediaItem& item) {
    return QStringLiteral(" (Media Item: ") + failedItemText(item) + QLatin1Char(')');
}

QString waitingText(const QString& name) { return name + QStringLiteral("\nWaiting for iTunes..."); }
QString copyingText(const QString& name) { return name + QStringLiteral("\n "); }

// Erases the taken part of a job list once, on every way out: a cancel leaves the rest,
// in the list's order.
template <class T>
class Cursor {
public:
    // `order`: the list's positions in the order they are taken; empty: the list's own.
    explicit Cursor(std::vector<T>& list, std::vector<size_t> order = {})
        : list_(list), order_(std::move(order)), count_(list.size()) {}
    ~Cursor() {
        if (order_.empty()) {
            list_.erase(list_.begin(), list_.begin() + std::ptrdiff_t(taken_));
            return;
        }
        std::vector<bool> taken(list_.size(), false);
        for (size_t n = 0; n < taken_; ++n) taken[order_[n]] = true;
        for (const size_t n : left_) taken[n] = false;
        size_t kept = 0;
        for (size_t n = 0; n < list_.size(); ++n)
            if (!taken[n]) list_[kept++] = std::move(list_[n]);
        list_.resize(kept);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    size_t count() const { return count_; }
    const T& take() {
        last_ = order_.empty() ? taken_ : order_[taken_];
        ++taken_;
        return list_[last_];
    }
    // Passes over the next element, which stays in the list (a list in an order only).
    void leave() {
        left_.push_back(order_[taken_]);
        ++taken_;
    }
    // The list position of the element taken last.
    size_t lastPosition() const { return last_; }

private:
    std::vector<T>& list_;
    std::vector<size_t> order_;
    std::vector<size_t> left_;
    size_t count_;
    size_t taken_ = 0;
    size_t last_ = 0;
};

// A folder job list taken folder by folder: the list's positions grouped by the folder each
// item goes to, the list's order kept within a folder. Each folder is made once and its
// files follow each other, and of two items wanting one name the earlier in the list still
// gets it. Folders differing only in letter case are one group: some file systems make
// them one folder.
struct FolderPlan {
    std::vector<size_t> order;
    std::vector<QString> folderOf;  // by list position: each item's folder, worked out once
    std::vector<size_t> groupStarts;  // in `order`: where each folder's run of items begins
};
template <class T, class ItemOf>
FolderPlan byFolder(const std::vector<T>& list, const TargetFolderTree& folders, ItemOf itemOf) {
    FolderPlan plan;
    plan.folderOf.reserve(list.size());
    for (const T& element : list) {
        const auto item = itemOf(element);
        plan.folderOf.push_back(item ? folders.folderOf(*item) : QString());
    }
    plan.order.resize(list.size());
    for (size_t n = 0; n < list.size(); ++n) plan.order[n] = n;
    const std::vector<QString>& key = plan.folderOf;
    // A folder all in ASCII is compared by its bytes with the letters lowered, which orders
    // it as QString::compare without case does, at a fraction of the cost; others by Qt.
    std::vector<std::string> lowered(list.size());
    std::vector<char> ascii(list.size(), 0);
    for (size_t n = 0; n < list.size(); ++n) {
        const QString& k = key[n];
        std::string& out = lowered[n];
        out.resize(size_t(k.size()));
        bool plain = true;
        for (qsizetype i = 0; i < k.size() && plain; ++i) {
            const char16_t c = k[i].unicode();
            plain = c < 0x80;
            out[size_t(i)] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        ascii[n] = plain;
        if (!plain) out.clear();
    }
    const auto compare = [&](size_t a, size_t b) {
        return ascii[a] && ascii[b] ? lowered[a].compare(lowered[b])
                                    : QString::compare(key[a], key[b], Qt::CaseInsensitive);
    };
    std::sort(plan.order.begin(), plan.order.end(), [&](size_t a, size_t b) {
        const int c = compare(a, b);
        return c < 0 || (c == 0 && a < b);
    });
    for (size_t k = 0; k < plan.order.size(); ++k)
        if (k == 0 || compare(plan.order[k - 1], plan.order[k]) != 0) plan.groupStarts.push_back(k);
    return plan;
}

// Files above this go one at a time on the run's own thread, each with its progress: two
// threads gain nothing on them.
constexpr quint64 LargeBytes = 16 * 1000 * 1000;

// The plan's folder groups for a run on two threads. A group is serial (left to the run's
// own thread, in turn) when one of its files is large, an element has no item (the run ends
// there), or an item comes twice (the second sees the first's booking).
std::vector<FolderRunAhead::Group> aheadGroups(const FolderPlan& plan, const std::vector<const MediaItem*>& itemAt) {
    std::vector<FolderRunAhead::Group> groups;
    std::vector<const MediaItem*> seen;
    for (size_t g = 0; g < plan.groupStarts.size(); ++g) {
        FolderRunAhead::Group group;
        group.begin = plan.groupStarts[g];
        group.end = g + 1 < plan.groupStarts.size() ? plan.groupStarts[g + 1] : plan.order.size();
        seen.assign(itemAt.begin() + std::ptrdiff_t(group.begin), itemAt.begin() + std::ptrdiff_t(group.end));
        std::sort(seen.begin(), seen.end());
        group.serial = std::adjacent_find(seen.begin(), seen.end()) != seen.end() ||
                       std::any_of(seen.begin(), seen.end(), [](const MediaItem* item) {
                           return !item || item->size > LargeBytes;
                       });
        groups.push_back(group);
    }
    return groups;
}

// Runs a job-list operation, handing any exception to the reporter (send, verbose, show).
template <class F>
void reported(const QString& name, QString& step, int debugLevel, F&& body) {
    if (debugLevel >= 1) ExceptionReporter::logEntered(name, debugLevel);
    try {
        body();
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
}

// Runs one element's copy work, handing any exception to the reporter (verbose, show; not
// sent) as the step it was at: false when the work threw.
template <class F>
bool itemReported(const QString& step, F&& body) {
    const QString name = QStringLiteral("MediaItem_copy");
    try {
        body();
        return true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, false, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, false, true, true);
    }
    return false;
}

}  // namespace

std::shared_ptr<Playlist> CopyQueue::devicePlaylist(const QString& key) const {
    requireObject(Device, "CopyQueue.Device");
    std::lock_guard<std::recursive_mutex> lock(Device->ModelLock);
    return Device->PlaylistByKey(key);
}

bool CopyQueue::deviceGone() {
    const DeviceLayer& layer = Device->layer();
    std::shared_ptr<MediaDevice> selected = layer.chosenDevice();
    // Without a window that chooses (tools), the copy's own device is the chosen one.
    if (!selected && layer.anyDeviceChosen()) selected = Device->weak_from_this().lock();
    if (selected && selected->IsConnected()) return false;
    Device->syncCancelPleaseF = true;
    return true;
}

bool CopyQueue::ITunesStillRunning() {
    const auto it = iTunes();
    if (it && it->iTunes_isRunning()) return true;
    Logger::lg(QStringLiteral("iTunes is no longer running. Cancelling..."), Red);
    Device->syncCancelPleaseF = true;
    return false;
}

void CopyQueue::copyJobList(const std::shared_ptr<Playlist>& jobList, const QString& syncMode) {
    requireObject(jobList, "job list");
    const SyncTarget target = Prefs::syncTargetOf(syncMode);
    if (target == SyncTarget::ITunesLibrary) {
        if (Playlist::isCategoryKey(jobList->itemKey)) JoblistCategory_copyToiTunes(jobList);
        else JoblistPlaylist_copyToiTunes(jobList);
    } else if (target == SyncTarget::Folder) {
        Joblist_copyToFolder(jobList);
    } else {
        // The target changed to one that cannot be copied to after the list was queued.
        Logger::lg(QStringLiteral("Not copied, the transfer target is not known: ") + jobList->name.get(), Red);
    }
}

QString CopyQueue::MediaItem_copy(const std::shared_ptr<MediaItem>& item, const QString* folder) {
    const QString step = QStringLiteral("start");
    if (debugLevel() >= 1) ExceptionReporter::logEntered(QStringLiteral("MediaItem_copy"), debugLevel());
    QString answer = Error;
    itemReported(step, [&] {
        requireObject(item, "MediaItem");
        requireObject(Device, "CopyQueue.Device");
        const auto session = Session.get();
        requireObject(session, "CopyQueue.Session");
        session->setStatusText(copyingText(item->name));
        session->forgetAttemptFile(item.get());
        // The copy reports through the session without knowing it.
        const MediaCopyProgress progress{[session] { return session->statusText(); },
                                         [session](int percent) { session->itemPercent = percent; }};
        ItemCopy done;
        copyFile(*item, session->basePath(), folder, &progress, done);
        answer = bookCopy(*item, done, *session);
    });
    return answer;
}

void CopyQueue::copyFile(const MediaItem& item, const QString& base, const QString* folder,
                         const MediaCopyProgress* progress, ItemCopy& out) {
    if (const std::function<void()> fileStep = placeFile(item, base, folder, progress, out)) fileStep();
}

std::function<void()> CopyQueue::placeFile(const MediaItem& item, const QString& base, const QString* folder,
                                           const MediaCopyProgress* progress, ItemCopy& out) {
    out.answer = Error;
    std::function<void()> fileStep;
    const QString start = QStringLiteral("start");
    const bool placed = itemReported(start, [&] {
        if (startsWith(base, "Error")) {
            out.transferStatus = QStringLiteral("Error: basePath");
            Logger::lg(QStringLiteral("Error: basePath"), Red);
            return;
        }
        if (item.sourcePath.isEmpty() && !item.cloudOnly) {
            // None, or one the reader refused (its log line names it): nothing to open.
            out.transferStatus = QStringLiteral("Error: Refused path: the device gives no usable location");
            Logger::lg(out.transferStatus + failedItemTail(item), Red);
            return;
        }
        // The item's folder, made from the held base without following links.
        TargetFolderTree::Place place = folders_.place(item, base, folder);
        if (!place.error.isEmpty()) {
            out.transferStatus = place.error;
            if (!place.toUser.isEmpty()) Logger::lg(place.toUser, Red);
            return;
        }
        fileStep = [this, &item, base, progress, &out, place = std::move(place)] {
            QString step = QStringLiteral("define target file");
            const bool copied = itemReported(step, [&] {
                // Written to a temporary in that folder, then named: a taken name gets the date stamp.
                MediaFileCopy::Placement placement;
                placement.folderFd = place.folderFd;
                placement.folderRelative = place.folderRelative;
                placement.makeFolderAgain = [this, &item, &base] {
                    const TargetFolderTree::Place again = folders_.makeFolderAgain(item, base);
                    if (!again.toUser.isEmpty()) Logger::lg(again.toUser, Red);
                    return again.error;
                };
                placement.folderPosix = place.folderPosix;
                placement.name = place.name;
                placement.volumeKey = base;
                // A drive that cannot keep a file synced by itself: told once, as the run's end
                // tells a drive that could not keep its copies, and the run does not end cleanly.
                bool notKept = false;
                placement.syncEachFile = place.syncEachFile;
                placement.notKept = [this, &notKept, &place](int fd, int err) {
                    const TargetFolderTree::NotKept k = folders_.notKept(fd, place.folderPosix, err);
                    if (!k.toUser.isEmpty()) Logger::lg(k.toUser, Red);
                    notKept = true;
                    flushFailed_ = true;
                    return k.error;
                };
                const FolderItem wanted(place.folderPosix + QLatin1Char('/') + place.name);

                step = QStringLiteral("copy");
                QString status;
                {
                    MediaFileCopy::PlacementScope scope(placement);
                    status = Device->MediaFile_copy(item.sourcePath, wanted, false, progress);
                }
                out.transferStatus = status;
                if (status == Copied) {
                    const QString placedName = placement.placedName.isEmpty() ? place.name : placement.placedName;
                    out.folderFd = place.folderFd;
                    out.placedRelative = place.folderRelative + QFile::encodeName(placedName);
                    out.placedPosix = place.folderPosix + QLatin1Char('/') + placedName;
                    out.placedBytes = placement.placedBytes;
                    // Kept for every item of a large device: without the joining's spare room.
                    QString kept = place.folderPath + Paths::swapColonSlash(placedName);
                    kept.squeeze();
                    out.targetPath = kept;
                    out.answer = Copied;
                    return;
                }
                if (notKept) return;
                if (startsWith(status, "Error")) {
                    Logger::lg(status + failedItemTail(item), Red);
                    return;
                }
                if (startsWith(status, "Cancelling")) {
                    out.transferStatus = QString();
                    out.answer = Cancelling;
                    out.ends = true;
                    return;
                }
                // An answer of no known kind is no success.
                Logger::lg(QStringLiteral("Unexpected copy answer: \"") + status + QLatin1Char('"') +
                               failedItemTail(item),
                           Red);
            });
            if (!copied) out.keepStatus = true;
        };
    });
    if (!placed) out.keepStatus = true;
    return fileStep;
}

QString CopyQueue::bookCopy(MediaItem& item, const ItemCopy& done, TransferSession& session) {
    if (!done.keepStatus) item.transferStatus = done.transferStatus;
    if (done.answer == Copied) {
        if (noteAttempts_) {
            session.noteAttemptFile(&item, done.folderFd, done.placedRelative, done.placedPosix);
        } else {
            bytesPlaced_ += done.placedBytes;
            // The file as it stands now, asked through the folder the run holds: the item's
            // copy mark holds while this file does.
            item.placedFile.set(PlacedFile::placed(done.folderFd, done.placedRelative, done.placedPosix,
                                                   done.placedBytes, placedDrives_));
        }
        item.targetPath = done.targetPath;
    }
    return done.answer;
}

QString CopyQueue::bookAhead(const std::shared_ptr<MediaItem>& item, const ItemCopy& done) {
    const auto session = Session.get();
    requireObject(session, "CopyQueue.Session");
    session->setStatusText(copyingText(item->name));
    session->forgetAttemptFile(item.get());
    Logger::writeHeld(done.lines);
    if (done.percent >= 0) session->itemPercent = done.percent;
    return bookCopy(*item, done, *session);
}

void CopyQueue::eachElement(size_t count, QString& step, const std::function<bool()>& one) {
    for (size_t n = 0; n < count; ++n) {
        step = QStringLiteral("loop10");
        if (Device->syncCancelPleaseF.load()) return;
        if (!one()) return;
        Session->addDone();
        if (deviceGone()) return;
    }
}

CopyQueue::IntoITunes CopyQueue::copyIntoITunes(const std::shared_ptr<MediaItem>& item, const QString& waitingName,
                                                ITunesBridge& it, QString& step) {
    step = QStringLiteral("loop40");
    const QString result = MediaItem_copy(item);
    if (result == Cancelling) return IntoITunes::Cancelled;
    if (result == Error) return IntoITunes::Failed;
    Session->setStatusText(waitingText(waitingName));
    step = QStringLiteral("loop60");
    if (!ITunesStillRunning()) return IntoITunes::ITunesGone;
    step = QStringLiteral("loop70");
    bool holdsFile = false;
    if (it.MediaItem_addToiTunes(item, &holdsFile)) return IntoITunes::Added;
    if (holdsFile) Session->forgetAttemptFile(item.get());  // iTunes has it: keep it
    return IntoITunes::Failed;
}

void CopyQueue::JoblistCategory_copyToiTunes(const std::shared_ptr<Playlist>& jobList) {
    QString step = QStringLiteral("start");
    reported(QStringLiteral("JoblistCategory_copyToiTunes"), step, debugLevel(), [&] {
        requireObject(jobList, "job list");
        const auto playlist = devicePlaylist(jobList->itemKey);
        Cursor<std::shared_ptr<MediaItem>> cursor(jobList->items);
        eachElement(cursor.count(), step, [&] {
            const std::shared_ptr<MediaItem> item = cursor.take();
            requireObject(item, "MediaItem");
            Session->setCurrentJob(jobList);

            step = QStringLiteral("loop20");
            if (!ITunesStillRunning()) return false;
            const auto it = iTunes();
            if (!it->iTunes_isResponsive(10, 1)) {
                Logger::lg(QStringLiteral("iTunes has not responded. Media item was not copied: ") + item->name, Red);
                Session->RecordItemFailed(playlist, item);
                return true;
            }
            step = QStringLiteral("loop30");
            if (item->inITunes.load()) return true;
            switch (copyIntoITunes(item, item->name, *it, step)) {
                case IntoITunes::Cancelled: return false;
                case IntoITunes::ITunesGone:
                    Session->RecordItemFailed(playlist, item);  // the copy goes with it
                    return false;
                case IntoITunes::Failed: Session->RecordItemFailed(playlist, item); break;
                case IntoITunes::Added:
                    step = QStringLiteral("loop80");
                    Session->RecordItemCopied(playlist, item);
                    break;
            }
            return true;
        });
    });
}

void CopyQueue::JoblistPlaylist_copyToiTunes(const std::shared_ptr<Playlist>& jobList) {
    QString step = QStringLiteral("start");
    reported(QStringLiteral("JoblistPlaylist_copyToiTunes"), step, debugLevel(), [&] {
        requireObject(jobList, "job list");
        const auto playlist = devicePlaylist(jobList->itemKey);
        requireObject(playlist, "device playlist");
        if (!playlist->inITunes.load()) {
            const auto it = iTunes();
            if (!it || !it->Playlist_create(jobList)) {
                Session->RecordPlaylistFailed(playlist);
                return;
            }
            playlist->inITunes = jobList->inITunes.load();
            playlist->iTunesPlaylistID = jobList->iTunesPlaylistID.get();
            Session->RecordPlaylistCreated(playlist);
        }
        step = QStringLiteral("plas");
        Session->setCurrentJob(jobList);

        Cursor<std::shared_ptr<PlaylistEntry>> cursor(jobList->entries);
        eachElement(cursor.count(), step, [&] {
            Session->itemPercent = 0;
            const std::shared_ptr<PlaylistEntry> entry = cursor.take();
            requireObject(entry, "PlaylistEntry");
            Session->setStatusText(copyingText(entry->name()));

            step = QStringLiteral("loop20");
            if (!ITunesStillRunning()) return false;
            const auto it = iTunes();
            if (!it->iTunes_isResponsive(10, 1)) {
                Logger::lg(QStringLiteral("iTunes has not responded. Playlist entry was not copied: ") + entry->name(),
                           Red);
                Session->RecordEntryFailed(entry);
                return true;
            }
            step = QStringLiteral("loop30");
            const std::shared_ptr<MediaItem> item = entry->item;
            requireObject(item, "MediaItem");
            if (!item->inITunes.load()) {
                switch (copyIntoITunes(item, entry->name(), *it, step)) {
                    case IntoITunes::Cancelled: return false;
                    case IntoITunes::ITunesGone: Session->deleteAttemptFile(item.get()); return false;
                    case IntoITunes::Failed:
                        Session->RecordItemFailed(playlist, item);
                        Session->RecordEntryFailed(entry);
                        return true;
                    case IntoITunes::Added: Session->RecordItemCopied(playlist, item); break;
                }
            }
            step = QStringLiteral("loop80");
            if (entry->inITunes.load()) return true;
            step = QStringLiteral("loop100");
            if (it->PlaylistEntry_add(jobList, item)) {
                Session->itemPercent = 100;
                Session->RecordEntryCopied(playlist, entry);
            } else {
                Session->RecordEntryFailed(entry);
            }
            return true;
        });
    });
}

void CopyQueue::Joblist_copyToFolder(const std::shared_ptr<Playlist>& jobList) {
    const QScopedValueRollback<bool> placedForGood(noteAttempts_, false);
    QString step = QStringLiteral("start");
    reported(QStringLiteral("Joblist_copyToFolder"), step, debugLevel(), [&] {
        requireObject(jobList, "job list");
        const auto playlist = devicePlaylist(jobList->itemKey);
        Session->setCurrentJob(jobList);

        // Every playlist entry of each media item: a file in the folder serves them all.
        std::unordered_map<const MediaItem*, std::vector<TransferSession::EntryOfPlaylist>> entriesOf;
        {
            std::lock_guard<std::recursive_mutex> lock(Device->ModelLock);
            for (const auto& p : Device->PlaylistsSnapshot()) {
                if (!p) continue;
                for (const auto& e : p->entries)
                    if (e && e->item) entriesOf[e->item.get()].emplace_back(p, e);
            }
        }

        // One element: false when the job list ends at it (a cancelled copy). `done`: its file
        // work, done ahead on a folder run's two threads.
        const auto copyOne = [&](const std::shared_ptr<MediaItem>& item, const std::shared_ptr<PlaylistEntry>& entry,
                                 const QString& folder, const ItemCopy* done) -> bool {
            requireObject(item, "MediaItem");
            step = QStringLiteral("loop20");
            if (!item->copyStatus.equals(Copied) && !(done && done->answer.isEmpty())) {
                step = QStringLiteral("loop30");
                const QString result = done ? bookAhead(item, *done) : MediaItem_copy(item, &folder);
                if (result == Cancelling) return false;
                if (result == Error) {
                    Session->RecordItemFailed(playlist, item);
                } else {
                    step = QStringLiteral("loop50");
                    item->copyStatus = Copied;
                    Session->RecordItemCopied(playlist, item);
                }
            }
            if (item->copyStatus.equals(Copied)) {
                if (entry) entry->copyStatus = Copied;
                if (const auto found = entriesOf.find(item.get()); found != entriesOf.end())
                    Session->RecordEntriesInFolder(found->second);
            }
            return true;
        };

        // The list folder by folder. From a device of local files the folders' file work runs
        // on two threads ahead of the booking (FolderRunAhead); everything else goes one
        // element after another on this thread.
        const auto folderRun = [&](auto& list, auto itemOf, auto entryOf) {
            const FolderPlan plan = byFolder(list, folders_, itemOf);
            const std::vector<size_t>& order = plan.order;
            using Element = typename std::decay_t<decltype(list)>::value_type;
            Cursor<Element> cursor(list, order);
            const auto copyElement = [&](const ItemCopy* done) {
                const Element& element = cursor.take();  // the list holds it
                const auto entry = entryOf(element);
                return copyOne(entry ? entry->item : itemOf(element), entry, plan.folderOf[cursor.lastPosition()],
                               done);
            };
            if (!Device->copiesLocalFiles() || list.size() < 2) {
                eachElement(cursor.count(), step, [&] { return copyElement(nullptr); });
                return;
            }
            std::vector<const MediaItem*> itemAt(order.size());
            for (size_t k = 0; k < order.size(); ++k) itemAt[k] = itemOf(list[order[k]]).get();
            const QString base = Session->basePath();
            const int level = debugLevel();
            const FolderRunAhead::FolderStep folderStep = [&](size_t k, ItemCopy& out) -> FolderRunAhead::FileStep {
                const MediaItem& item = *itemAt[k];
                if (item.copyStatus.equals(Copied)) return {};  // copied by an earlier list: nothing to do
                if (level >= 1) ExceptionReporter::logEntered(QStringLiteral("MediaItem_copy"), level);
                // The ahead form's progress: the status text the booking will show, and the
                // percent. The file step holds it: both are freed once the element is booked.
                auto progress = std::make_shared<const MediaCopyProgress>(
                    MediaCopyProgress{[status = copyingText(item.name)] { return status; },
                                      [&out](int percent) { out.percent = percent; }});
                FolderRunAhead::FileStep fileStep =
                    placeFile(item, base, &plan.folderOf[order[k]], progress.get(), out);
                if (!fileStep) return {};
                return [progress = std::move(progress), fileStep = std::move(fileStep)] { fileStep(); };
            };
            FolderRunAhead ahead(aheadGroups(plan, itemAt), Device->syncCancelPleaseF, folderStep);
            size_t k = 0;  // the next element to book
            eachElement(order.size(), step, [&] {
                ItemCopy* done = nullptr;
                if (ahead.take(k, &done) == FolderRunAhead::Turn::Stopped) return false;
                ++k;
                return copyElement(done);
            });
            ahead.stop();
            // What the two threads placed before the stop is booked all the same: every file
            // on disk is counted. Elements not done (or cancelled in flight) stay in the list.
            for (; k < order.size(); ++k) {
                const ItemCopy* done = ahead.finished(k);
                if (!done || done->answer == Cancelling) {
                    cursor.leave();
                    continue;
                }
                if (copyElement(done)) Session->addDone();
            }
        };

        if (Playlist::isCategoryKey(jobList->itemKey) || jobList->entries.empty()) {
            folderRun(
                jobList->items, [](const std::shared_ptr<MediaItem>& item) { return item; },
                [](const std::shared_ptr<MediaItem>&) { return std::shared_ptr<PlaylistEntry>(); });
        } else {
            // A playlist job list: the folder gets its entries' media files.
            folderRun(
                jobList->entries,
                [](const std::shared_ptr<PlaylistEntry>& entry) {
                    return entry ? entry->item : std::shared_ptr<MediaItem>();
                },
                [](const std::shared_ptr<PlaylistEntry>& entry) {
                    requireObject(entry, "PlaylistEntry");
                    return entry;
                });
        }
    });
}
