#pragma once
// A folder run's file work on two threads, its booking in the list's order on one.
//
// The run's elements come folder by folder (a FolderPlan); each folder's consecutive
// elements are a group. An element's work has two steps: its folder (made or found, by the
// target tree) and its file (copied to a temporary and named). The run's own thread (the
// booking thread) does the folder steps, group by group in order, and hands each group's
// file steps over whole to the helper thread this object starts, which does them in order:
// the folders stay one thread's, and same-named songs of one folder are named one after
// another as ever. Meanwhile the booking thread takes the results in the list's order (take)
// and books them: session records, status, log lines (held with each result,
// Logger::HoldLines), the cancel and device checks. An element's result and file step are
// freed once it is booked: the run holds the work of the elements between booking and
// folder steps only.
//
// No file step starts after the cancel flag is up or after stop(); one in flight ends
// through that flag. Folder steps run at most Ahead elements before the helper. A serial
// group (large files, whose progress the window shows, or elements the run must see one
// after another) is never handed over: the booking thread copies it itself in its turn,
// the helper idle meanwhile. The helper is a long worker's job (Work::runLong); stop() and
// the destructor wait for it.
#include <QByteArray>
#include <QFuture>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Logger.h"

// What the work of one element left for its booking.
struct ItemCopy {
    QString answer;          // "copied", "error" or "cancelling"; empty: nothing was to be done
    QString transferStatus;  // the item's status after the work
    QString targetPath;      // copied: the file's colon path
    qint64 placedBytes = 0;
    int folderFd = -1;          // copied: the held folder the file lies below,
    QByteArray placedRelative;  // its path below that folder
    QString placedPosix;        // and its path
    int percent = -1;           // the copy's last percent; -1: none reported
    bool keepStatus = false;    // the work threw: the item's status stays as it was
    bool ends = false;          // no file step follows this one (cancelled)
    Logger::HeldLines lines;
};

class FolderRunAhead {
public:
    static constexpr size_t Ahead = 32;
    struct Group {
        size_t begin = 0, end = 0;  // elements in taking order
        bool serial = false;
    };
    // The file step of an element (on the helper); never throws.
    using FileStep = std::function<void()>;
    // The folder step of element k: its file step, or none when the element is finished
    // (failed, or nothing to do). Never throws.
    using FolderStep = std::function<FileStep(size_t k, ItemCopy& out)>;

    // Starts the helper. `cancel`: the device's transfer-cancel flag.
    FolderRunAhead(std::vector<Group> groups, const std::atomic<bool>& cancel, FolderStep folderStep);
    ~FolderRunAhead();
    FolderRunAhead(const FolderRunAhead&) = delete;
    FolderRunAhead& operator=(const FolderRunAhead&) = delete;

    enum class Turn { Done, Yours, Stopped };
    // Element k, asked in increasing order by the booking thread: Done (its result in *out,
    // to be booked), Yours (a serial group's: the caller copies and books it itself) or
    // Stopped (it will not be done: the run ends here). Does folder steps while it waits.
    // Asking for k says the elements before it are booked: their results and file steps
    // are freed (a large run would otherwise keep every one of them to its end).
    Turn take(size_t k, ItemCopy** out);
    // No file step starts any more; returns once the helper has ended.
    void stop();
    // After stop, asked in increasing order: element k's result when its work was done,
    // else nullptr. Frees what the elements before k left, as take does.
    ItemCopy* finished(size_t k);

private:
    enum State : std::uint8_t { Pending, Done, Never };
    void helperBody();
    // The folder steps of the next group, handed to the helper; called with the lock held
    // (released while the steps run).
    void prepareNext(std::unique_lock<std::mutex>& lock);
    // The file steps of group g on this thread, in order; called without the lock.
    void copyGroup(size_t g);
    bool stopped() const { return stopping_.load() || cancel_.load(); }
    // Marks the pending elements of group g from `from` on as never done; the lock held.
    void drop(size_t g, size_t from);

    std::vector<Group> groups_;
    std::vector<std::uint32_t> groupOf_;
    const std::atomic<bool>& cancel_;
    FolderStep folderStep_;
    // What one element's work holds from its folder step until it is booked.
    struct Slot {
        ItemCopy result;
        FileStep fileStep;
    };
    // Frees the slots of the elements before k; the booking thread's, without the lock.
    void release(size_t k);
    // By element: made by its folder step, before its group is handed over; freed once booked.
    std::vector<std::unique_ptr<Slot>> slots_;
    // By element: it has a file step. Set with its slot and kept: the helper looks at it for
    // the elements of a group it was handed, some of which may be booked and freed meanwhile.
    std::vector<std::uint8_t> hasFileStep_;
    size_t released_ = 0;  // the slots before it are freed

    // Each thread is woken only when the other has a batch for it (about half of Ahead),
    // or nothing else to give: a wake-up per element would cost more than it saves.
    bool canPrepare() const;
    void wakeBooker();
    std::mutex mutex_;
    std::condition_variable bookerCv_, helperCv_;
    bool bookerWaits_ = false, helperWaits_ = false;  // under mutex_
    size_t waitK_ = 0;                                // the element the booking thread waits for
    std::vector<State> state_;  // under mutex_
    size_t nextGroup_ = 0;      // the first group not prepared or copied by the booking thread
    size_t inFlight_ = 0;       // file steps handed over and not yet ended
    std::deque<size_t> queue_;  // groups handed over, not yet taken by the helper
    bool helperGone_ = false;   // the helper ended (stop, or it threw)
    std::atomic<bool> stopping_{false};
    QFuture<bool> helper_;  // the helper's job on the long workers' pool (Work::runLong)
};
