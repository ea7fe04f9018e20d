/*
 * Runs the transfers of one device: job lists are queued, copied by a background worker and
 * reported by a monitor timer. AddJobList settles the base folder, then either appends the list to
 * the session, starting a worker if none runs, or keeps it for the next run. The worker takes
 * lists until none is left or a cancel is pending, then flushes the target and closes the base
 * folder. Meanwhile the monitor's tick drains results from the session into the display. Once the
 * worker is gone, that tick sums up, resets the session and flags, and starts a run for the lists
 * that were kept.
 */
#include "transfer/CopyQueue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unordered_set>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Services.h"
#include "core/Logger.h"
#include "core/Stopwatch.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "devices/MediaFileCopy.h"
#include "itunes/ITunesBridge.h"
#include "model/Playlist.h"
#include "settings/Prefs.h"
#include "transfer/TransferDisplay.h"
#include "core/TransferPause.h"
#include "transfer/TransferSession.h"

namespace {
constexpr int BarMax = 65000;
// Scales a percentage to the bar's range at 650 steps per percent: 37 gives 24050 and 100 gives
// 65000. Anything outside is clamped, so 120 also gives 65000 and -5 gives 0. The product is
// formed in 64 bits and clamped before it is narrowed to int.
int bar(qint64 percent) { return int(std::clamp<qint64>(percent * 650, 0, BarMax)); }
}  // namespace

CopyQueue::CopyQueue(MediaDevice* device, Services& services) : Device(device), services_(services) {
    Session.set(std::make_shared<TransferSession>(device));
}

CopyQueue::~CopyQueue() {
    // The worker holds the device while it runs; this only waits when the record was not
    // shared (tests), after the device has raised its cancel flag.
    std::unique_lock<std::mutex> lock(workerEndMutex_);
    // The worker clears the flag under this mutex before it notifies, so its end cannot slip
    // between the test of the condition and the sleep.
    workerEnded_.wait(lock, [this] { return !workerRunning_.load(); });
}

void CopyQueue::replaceSession() { Session.set(std::make_shared<TransferSession>(Device)); }

std::shared_ptr<ITunesBridge> CopyQueue::iTunes() const { return services_.iTunes(); }

QString CopyQueue::syncModeNow() const {
    const auto prefs = services_.prefs();
    return prefs ? prefs->syncMode() : QString();
}

int CopyQueue::debugLevel() const { return services_.debug().transfer.load(); }

TransferSession::Counts CopyQueue::lastSummary() const {
    std::lock_guard<std::mutex> lock(summaryMutex_);
    return lastSummary_;
}

// Narrows the answer in stages, and the caller can tell from the fields where it stopped. No
// folder or a recorded mount that is away leaves `known` false, the latter with `unmounted`
// filled. A folder that is not there has `known` and its paths but no `exists`. Just a folder that
// is there gets `canonical` and `mounts`.
CopyQueue::FolderTarget CopyQueue::checkFolderTarget(const QString& storedPath, const QString& mountRecord) {
    FolderTarget out;
    const FolderItem folder = SystemUtils::folderItem_fromPath(storedPath, 0);
    if (folder.isNull()) return out;
    // Read from the kernel's table, without a word to any drive.
    const QList<MountEntry> table = MountTable::current()->mounts();
    // This test comes before the folder's own existence is asked, because the bare mount point
    // left by a drive that is away would pass as an existing folder.
    if (const auto away = MountTable::notMounted(mountsRecordedFor(storedPath, mountRecord), table)) {
        out.unmounted = away->mountPoint;
        return out;
    }
    out.known = true;
    out.absolute = folder.absolutePath();
    out.posix = folder.posixPath();
    // The drive asked afresh: a FUSE drive's kernel may still answer for a daemon that stopped.
    struct statx st {};
    const QByteArray posix = QFile::encodeName(out.posix);
    // The call's success is all that counts; the contents of `st` are not read. If it fails, the
    // folder item's own check still decides.
    const bool answered = ::statx(AT_FDCWD, posix.constData(), AT_STATX_FORCE_SYNC, STATX_TYPE, &st) == 0;
    out.exists = answered || folder.exists();
    if (!out.exists) return out;
    // Has to be set before the next line: leadsTo() falls back to the plain path while this is
    // empty, and the mounts of a linked folder would then be looked up for the link instead of its
    // destination.
    out.canonical = QFileInfo(out.posix).canonicalFilePath();
    out.mounts = MountTable::mountsOf(out.leadsTo(), table);
    return out;
}

// The path is percent-encoded so that it holds no space itself, which makes the first space of the
// text the separator. A stored path "Disk:My Music" becomes "Disk%3AMy%20Music", then a space,
// then the mount records. No mounts give an empty text, not a path without records.
QString CopyQueue::mountRecordOf(const QString& storedPath, const QList<MountRecord>& mounts) {
    if (mounts.isEmpty()) return {};
    return QString::fromLatin1(QUrl::toPercentEncoding(storedPath)) + QLatin1Char(' ') + MountTable::recordsText(mounts);
}

QList<MountRecord> CopyQueue::mountsRecordedFor(const QString& storedPath, const QString& mountRecord) {
    const qsizetype space = mountRecord.indexOf(QLatin1Char(' '));
    // A missing separator gives -1 and a text that starts with the space gives 0; both count as no
    // record. The decoded path must equal the stored one exactly, so a record is not applied after
    // the user picks another folder.
    if (space <= 0 || QUrl::fromPercentEncoding(mountRecord.left(space).toLatin1()) != storedPath) return {};
    return MountTable::recordsFromText(mountRecord.mid(space + 1));
}

bool CopyQueue::keepsNewMountRecord(const QString& storedPath, const QString& mountRecord, const FolderTarget& found) {
    if (!found.exists || found.mounts.isEmpty()) return false;
    const QList<MountRecord> recorded = mountsRecordedFor(storedPath, mountRecord);
    if (recorded.isEmpty()) return true;
    const QString before = recorded.first().mountPoint, now = found.mounts.first().mountPoint;
    // The slash is added so that whole path parts are compared: with "/media" recorded,
    // "/media/stick" counts as inside it but "/media2" does not. The root is tested apart because
    // appending a slash would give "//", which no ordinary mount point starts with. A mount point
    // that is equal, further out or elsewhere leaves the old record in force.
    return now != before && (before == QLatin1String("/") || now.startsWith(before + QLatin1Char('/')));
}

// A folder refused because its recorded mount is away has `known` false, so it gets the first
// message, the one without a path. For an existing folder nothing is said, so this may be called
// with any result.
void CopyQueue::tellFolderTarget(const FolderTarget& target) {
    if (!target.known) {
        Logger::lg(QStringLiteral("The target folder does not exist (1). Please use the popup menu at the bottom "
                                  "to choose another folder."),
                   QStringLiteral("toUser FontRed"));
        return;
    }
    if (target.exists) return;
    Logger::lg(QStringLiteral("The target folder does not exist (2): \"") + target.absolute + QLatin1Char('"'),
               QStringLiteral("toUser FontRed"));
    Logger::lg(QStringLiteral("Please use the popup menu at the bottom to choose another folder."),
               QStringLiteral("toUser FontBlue"));
}

// The path is cleared first and filled just before success, so after a refusal the caller holds an
// empty one.
bool CopyQueue::resolveBasePath(QString* basePath) {
    const QString mode = syncModeNow();
    basePath->clear();
    const SyncTarget target = Prefs::syncTargetOf(mode);
    if (target == SyncTarget::ITunesLibrary) {
        const auto it = iTunes();
        // No bridge to iTunes yields a null folder item, which ends in the same refusal as a media
        // folder that is not there.
        const FolderItem folder = it ? SystemUtils::folderItem_fromPath(it->MediaFolder_get(), 0) : FolderItem();
        if (folder.isNull() || !folder.exists()) {
            Logger::lg(QStringLiteral("Could not find the iTunes Media folder (14)."), QStringLiteral("toUser FontRed"));
            Logger::lg(QStringLiteral("In iTunes, open Preferences-->Advanced and make sure a valid folder is set for "
                                      "the \"iTunes Media folder location\"."),
                       QStringLiteral("toUser FontBlue"));
            return false;
        }
        *basePath = folder.absolutePath();
    } else if (target == SyncTarget::Folder) {
        const auto prefs = services_.prefs();
        const FolderTarget folder = prefs ? checkFolderTarget(prefs->targetFolderPath(), prefs->targetFolderMount())
                                          : checkFolderTarget(QString());
        if (!folder.exists) {
            tellFolderTarget(folder);
            return false;
        }
        *basePath = folder.absolute;
    } else {
        // Only the two targets of the list can be copied to; anything else is refused aloud.
        Logger::lg(QStringLiteral("The transfer target \"") + mode +
                       QStringLiteral("\" is not known. Please use the popup menu at the bottom to choose another "
                                      "target."),
                   QStringLiteral("toUser FontRed"));
        return false;
    }
    return true;
}

// The list is handled in one of three ways: refused when no base folder can be had, kept in
// deferred_ when the current run can no longer take it, or appended to the session. The device's
// transferring flag is raised before the folder is resolved and put back if the list is refused.
void CopyQueue::AddJobList(const std::shared_ptr<Playlist>& jobList, const QString& from,
                           const QString& checkedFolder) {
    requireObject(jobList, "job list");
    requireObject(Device, "CopyQueue.Device");
    TransferDisplay::current();  // a headless display is made here, on the main thread
    // Made once, at the first job list, and before the tests below and the worker use it; both
    // reach through the pointer without checking it.
    if (!MonitorTimer) {
        MonitorTimer = std::make_unique<AppTimer>(QStringLiteral("CopyQueue.MonitorTimer"), 0,
                                                  [this](AppTimer& t) { MonitorTimer_Action(t); });
    }
    // The former value is kept because a refusal must not switch the flag off for a run that is
    // already under way.
    const bool wasTransferring = Device->TransferringF.exchange(true);

    const qint32 items = qint32(jobList->items.size());
    const qint32 entries = qint32(jobList->entries.size());
    const QString line = QStringLiteral("CQ add joblist from ") + from + QLatin1Char(':') + jobList->name.get() +
                         QStringLiteral("(Media items: ") + QString::number(items) +
                         QStringLiteral(")(Playlist entries: ") + QString::number(entries) + QLatin1Char(')');
    Logger::lg(line);
    Logger::sendStatMsg(line);

    QString base;
    // The caller's folder counts only if the mode is still a folder target at this moment;
    // otherwise the base is worked out afresh for the mode now set.
    const bool checked = !checkedFolder.isEmpty() && Prefs::syncTargetOf(syncModeNow()) == SyncTarget::Folder;
    if (checked) base = checkedFolder;
    else if (!resolveBasePath(&base)) {
        // Only this job list is refused while a run goes on; an idle queue starts afresh.
        if (workerRunning_.load() || MonitorTimer->mode() != AppTimer::ModeOff || !deferred_.empty()) {
            Device->TransferringF = wasTransferring || workerRunning_.load();
            return;
        }
        replaceSession();
        Device->TransferringF = false;
        return;
    }

    const bool monitorOn = MonitorTimer->mode() != AppTimer::ModeOff;
    // A stopped worker with a ticking monitor means the final tick is still to come. That tick
    // resets the session, so a list appended to it now would be lost.
    const bool finishing = !workerRunning_.load() && monitorOn;
    // Waiting lists are a reason to wait as well: a new list goes behind them and the order of
    // arrival is kept.
    if (finishing || Device->syncCancelPleaseF.load() || !deferred_.empty()) {
        // The run ending now (or being cancelled) would drop it: the final tick starts it.
        deferred_.push_back(Deferred{jobList, base});
        return;
    }
    const auto session = Session.get();
    session->appendJob(jobList);
    // Items and entries both count as units of progress: a list with 12 items and 30 entries adds
    // 42 to the total.
    session->addTotal(items + entries);
    if (!base.isEmpty()) session->setBasePath(base);
    if (!workerRunning_.load() && !monitorOn) startWorker();
}

void CopyQueue::startWorker() {
    // Both flags are set before the thread is launched. If workerRunning_ were raised by the
    // worker itself, a tick or a second job list in between would take the queue for idle.
    workerEnding_ = false;
    workerRunning_ = true;
    // The worker keeps the device record alive while it runs.
    std::shared_ptr<MediaDevice> keep = Device->weak_from_this().lock();
    // The device reference is given up before workerRunning_ falls. Should that release lead to
    // the queue's destruction, the destructor still finds the flag up and waits until the worker
    // has finished with the members.
    QFuture<bool> worker = Work::runLong(QStringLiteral("copyQueueThread_Run"), [this, keep]() mutable {
        copyQueueThread_Run();
        MediaDevice::releaseOnMain(std::move(keep));
        // The last act: the monitor's final tick may follow, and a waiting destructor.
        std::lock_guard<std::mutex> lock(workerEndMutex_);
        // Clearing the flag and notifying both happen under the lock. A waiting destructor needs
        // that lock to return, so it cannot destroy the condition variable while notify_all is
        // still using it.
        workerRunning_ = false;
        workerEnded_.notify_all();
    });
    Device->AdoptWorker(std::move(worker));
}

// The body of a run: start the monitor, open the target base, copy list after list, then flush and
// close. `step` names the stage reached, so that a reported exception shows where the run stood.
void CopyQueue::copyQueueThread_Run() {
    MediaDevice::WorkerScope scope(*Device);
    const QString name = QStringLiteral("copyQueueThread_Run");
    QString step = QStringLiteral("start");
    QElapsedTimer clock;
    clock.start();
    try {
        if (debugLevel() >= 1) ExceptionReporter::logEntered(name, debugLevel());
        const auto display = TransferDisplay::current();
        if (AppTimer* start = display ? display->transferStartTimer() : nullptr) {
            start->setMode(AppTimer::ModeMultiple);
            // The copy starts as soon as the panel is in (its timer switches itself off).
            TransferPause::waitOn([start] { start->waitUntilOff(); });
        }
        // Period zero brings the first tick without delay; that tick then sets the regular period
        // of 100 itself.
        MonitorTimer->setPeriod(0);
        MonitorTimer->setMode(AppTimer::ModeMultiple);
        Stopwatch watch;

        // The target is opened once per run and held: an unusable one is one message, and
        // every item the run would copy fails with it, nothing being written.
        targetRefused_ = false;
        // These results are cleared at the start of a run, not at its end, so that their accessors
        // can still be asked about the last run until the next one begins.
        flushFailed_ = false;
        bytesPlaced_ = 0;
        placedDrives_.forget();
        if (const auto session = Session.get(); session) {
            const QString base = session->basePath();
            if (!base.isEmpty() && !FileStringUtils::startsWith(base, QStringLiteral("Error"), false)) {
                const QString problem = folders_.openBase(base);
                if (!problem.isEmpty()) {
                    Logger::lg(problem, QStringLiteral("toUser FontRed"));
                    targetRefused_ = true;
                }
            }
        }

        // The device folder the copies read from, opened once for the run.
        MediaFileCopy::SourceRootScope sourceRoot;
        for (;;) {
            // Fetched anew in each round, since the main thread may replace the session during a
            // copy. The local pointer keeps the one in use alive for the rest of the round.
            const auto session = Session.get();
            if (session->jobCount() == 0) break;
            step = QStringLiteral("loop");
            if (Device->syncCancelPleaseF.load()) {
                // The waiting job lists go; what this run did stays in its summary.
                session->dropJobs();
                break;
            }
            step = QStringLiteral("loop1");
            const auto job = session->takeJob();
            step = QStringLiteral("loop2");
            // The sync mode is read for each list, so a change of the setting takes effect from
            // the next list on, not in the middle of one.
            copyJobList(job, syncModeNow());
        }
        if (debugLevel() >= 1)
            watch.elapsedSeconds_restart(Device->DeviceName() + QStringLiteral(": entire CopyQueue copied."));
    } catch (const RuntimeException& e) {
        // Exceptions end the copying but not the function: the flush, the closing of the base and
        // the monitor's wake-up below must happen after a failed run too.
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    // Must come before closeBase(), because the flush works on the tree whose base is still held
    // open. It also has to precede the worker's end, so that the final tick counts copies the
    // drive could not keep as failed.
    flushTarget(step);
    folders_.closeBase();  // an idle program holds no target folder (it may be unmounted)
    lastWorkerSeconds_ = clock.nsecsElapsed() / 1e9;
    // Whatever ended the run, the monitor finishes it, now rather than at its next step.
    workerEnding_ = true;
    // The period drops to zero again for a prompt finish. workerEnding_ is set first because a
    // tick that found it false would put the period back to 100.
    MonitorTimer->setPeriod(0);
    MonitorTimer->setMode(AppTimer::ModeMultiple);
}

// An empty error means the drive kept everything and nothing changes. Otherwise the whole run is
// taken as not kept: the placed bytes go to zero and the session turns its copied items into
// failed ones. Exceptions are reported here, so the caller still gets to close the base.
void CopyQueue::flushTarget(QString& step) {
    // A file is in the cache when its copy returns: a drive pulled or failing before the
    // cache is written out would hold empty files under the names "copied" promised.
    step = QStringLiteral("flush");
    try {
        const TargetFolderTree::NotKept k = folders_.flush();
        if (k.error.isEmpty()) return;
        if (!k.toUser.isEmpty()) Logger::lg(k.toUser, QStringLiteral("toUser FontRed"));
        flushFailed_ = true;
        bytesPlaced_ = 0;
        Session->RecordCopiedItemsFailed();
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("copyQueueThread_Run"), step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("copyQueueThread_Run"), step, true,
                                           true, true);
    }
}

// Called on ordinary ticks and again at the run's end. It moves new results from the session into
// pending_, then passes them to the display.
void CopyQueue::ShowProgress() {
    const auto display = TransferDisplay::current();
    const auto session = Session.get();
    // New results join what the window left (leftovers first); the lock is released
    // before the window is touched, so the worker never waits for it.
    const TransferSession::Progress p = session->drainInto(pending_);
    // One playlist can be reported as changed many times between ticks, but its badge needs one
    // update. The first occurrence is kept and the order stays: A, B, A becomes A, B.
    if (pending_.changedPlaylists.size() > 1) {
        std::unordered_set<const Playlist*> seen;
        std::deque<std::shared_ptr<Playlist>> unique;
        for (auto& pl : pending_.changedPlaylists)
            if (seen.insert(pl.get()).second) unique.push_back(std::move(pl));
        pending_.changedPlaylists.swap(unique);
    }
    // Without a display the drained results stay in pending_, so they are still there when a later
    // call finds one.
    if (!display) return;

    // While iTunes is being waited for, the item text in the window is left as it is; a different
    // status text then hides the notice and replaces it.
    if (FileStringUtils::contains(p.statusText, QStringLiteral("Waiting for iTunes..."))) {
        display->setWaitingVisible(true);
    } else if (display->currentItemText() != p.statusText) {
        display->setWaitingVisible(false);
        display->setCurrentItemText(p.statusText);
    }
    display->MarkTransferResult(p.currentJob, QStringLiteral("copied"), pending_.copiedItems, pending_.copiedEntries);
    display->MarkTransferResult(p.currentJob, QStringLiteral("failed"), pending_.failedItems, pending_.failedEntries);
    display->MarkPlaylistResult(QStringLiteral("copied"), pending_.createdPlaylists);
    display->MarkPlaylistResult(QStringLiteral("failed"), pending_.failedPlaylists);
    display->UpdateBadges(pending_.changedPlaylists);

    const int overall = bar(p.progressPercent);
    const int file = bar(p.itemPercent);
    if (display->transferProgress() != overall) display->setTransferProgress(overall);
    if (display->itemProgress() != file) display->setItemProgress(file);
}

// With 3 items copied and 1 failed, 5 entries and 1 playlist copied, the text reads "CQ
// Finished(): MiTransfer(c:3 f:1) PleTransfer(c:5 f:0) PlTransfer(c:1 f:0)".
QString CopyQueue::finishedReport(const TransferSession::Counts& c) {
    return QStringLiteral("CQ Finished():") + QStringLiteral(" MiTransfer(c:") + QString::number(c.itemsCopied) +
           QStringLiteral(" f:") + QString::number(c.itemsFailed) + QStringLiteral(") PleTransfer(c:") +
           QString::number(c.entriesCopied) + QStringLiteral(" f:") + QString::number(c.entriesFailed) +
           QStringLiteral(") PlTransfer(c:") + QString::number(c.playlistsCreated) + QStringLiteral(" f:") +
           QString::number(c.playlistsFailed) + QLatin1Char(')');
}

// While the worker runs, a tick just shows progress. The first tick that finds it gone carries out
// the end sequence once, since it switches the timer off, and may start the next run.
void CopyQueue::MonitorTimer_Action(AppTimer& timer) {
    QElapsedTimer clock;
    clock.start();
    // A destructor does the measuring so that the early return and the full end sequence are both
    // timed.
    struct Measure {
        QElapsedTimer& clock;
        std::atomic<double>& max;
        ~Measure() {
            const double ms = clock.nsecsElapsed() / 1e6;
            if (ms > max.load()) max = ms;
        }
    } measure{clock, maxTickMs_};
    if (!workerEnding_.load() && timer.period() != 100) timer.setPeriod(100);
    ShowProgress();
    if (workerRunning_.load()) return;
    workerEnding_ = false;

    // Drains a second time: the worker may have recorded results after the call above and ended
    // before its flag was read. Now that it is gone, this call gets the rest before the counts are
    // taken.
    ShowProgress();
    const auto session = Session.get();
    const TransferSession::Counts c = session->counts();
    struct Line {
        qint32 count;
        const char* text;
        const char* flags;
    };
    for (const Line& l : {Line{c.itemsCopied, "Media Files copied: ", "toUser"},
                          Line{c.itemsFailed, "Media Files failed: ", "toUser FontRed"},
                          Line{c.playlistsCreated, "Playlists created: ", "toUser"},
                          Line{c.playlistsFailed, "Playlists failed: ", "toUser FontRed"},
                          Line{c.entriesCopied, "Playlist Entries created: ", "toUser"},
                          Line{c.entriesFailed, "Playlist Entries failed: ", "toUser FontRed"}}) {
        if (l.count > 0)
            Logger::lg(QString::fromLatin1(l.text) + QString::number(l.count), QString::fromLatin1(l.flags));
    }
    Logger::sendStatMsg(finishedReport(c));
    TransferTotals& totals = services_.totals();
    totals.itemsCopied += c.itemsCopied;
    totals.itemsFailed += c.itemsFailed;
    totals.playlistsCopied += c.playlistsCreated;
    totals.playlistsFailed += c.playlistsFailed;
    totals.entriesCopied += c.entriesCopied;
    totals.entriesFailed += c.entriesFailed;
    {
        // lastSummary() reads the counts under the same mutex, so a caller on another thread gets
        // a complete set and not a half-written one.
        std::lock_guard<std::mutex> lock(summaryMutex_);
        lastSummary_ = c;
    }
    // The counts were copied into `c` beforehand; from here on the session starts again from
    // nothing for the next run.
    session->Reset();

    const auto display = TransferDisplay::current();
    if (display && display->transferDoneTimer()) display->transferDoneTimer()->setMode(AppTimer::ModeMultiple);
    // Must be cleared before a kept list starts a run below, or the new worker would see the old
    // cancel in its first round and drop its lists.
    Device->syncCancelPleaseF = false;
    Device->TransferringF = false;
    // Switched off before startWorker() can be reached, because the new worker turns this same
    // timer on; doing it afterwards could silence the monitor of the new run.
    timer.setMode(AppTimer::ModeOff);
    if (display) display->setTransferProgress(0);
    const auto prefs = services_.prefs();
    if (prefs && prefs->appToForegroundAfterCopyF()) {
        if (AppConstants* constants = services_.constants()) SystemUtils::process_bringToFront(constants->bundleIdentifier);
    }

    // Job lists kept while the run ended or was cancelled start the next run.
    if (!deferred_.empty()) {
        std::vector<Deferred> kept;
        // The member is emptied before the new run starts. If entries stayed in it, AddJobList
        // would go on deferring new lists although a worker is there to take them.
        kept.swap(deferred_);
        const auto next = Session.get();
        for (const Deferred& d : kept) {
            next->appendJob(d.jobList);
            next->addTotal(qint32(d.jobList->items.size() + d.jobList->entries.size()));
            if (!d.basePath.isEmpty()) next->setBasePath(d.basePath);
        }
        // The end sequence above has just lowered this flag, so it is raised again for the run
        // that follows directly.
        Device->TransferringF = true;
        startWorker();
    }
}
