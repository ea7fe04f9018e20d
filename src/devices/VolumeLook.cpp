#include "devices/VolumeLook.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/DriveLook.h"
#include "core/FolderItem.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "platform/ipod/IPodFramework.h"

namespace VolumeLook {
namespace {

using Question = DriveLook::Question<Holds>;

// A volume whose question did not return within a scan's bound, by mount point.
struct LeftBehind {
    std::shared_ptr<Question> question;
};

struct Registry {
    std::mutex mutex;  // held for a whole ask: one at a time
    std::map<QString, LeftBehind> left;
    // Volumes named in the log as not answering: not named again while they stay silent or
    // keep answering late; forgotten once one answers within the bound or is unmounted.
    std::set<QString> told;
};

// Never destroyed: an ask may still run on a worker while the statics go.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Runs on a lane's thread: only the mount point's value is used.
Holds holdsOf(const QString& mountPoint) {
    const FolderItem control = FolderItem(mountPoint).child(QStringLiteral("iPod_Control"));
    Holds h;
    h.deviceFolder = LinuxIPodFramework::holdsDeviceFolder(mountPoint);
    h.device = h.deviceFolder || control.child(QStringLiteral("Device")).exists();
    h.iTunes = control.child(QStringLiteral("iTunes")).exists();
    return h;
}

QList<MountEntry> mountedVolumes() {
    QList<MountEntry> out;
    QSet<QString> seen;
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (MountTable::isPseudoOrNetwork(m.fsType) || seen.contains(m.mountPoint)) continue;
        seen.insert(m.mountPoint);
        out.append(m);
    }
    return out;
}

// One ask's questions, taken in turn by its lanes: threads that each ask one volume after
// another. Most volumes answer in microseconds, so one lane asks them all; a lane whose
// volume keeps it longer than `kLaneStep` gets another lane beside it for the rest, so a
// silent volume holds up no other. A thread per volume would cost each scan as many threads
// (and the memory each new thread's allocations set aside) as there are volumes.
constexpr std::chrono::milliseconds kLaneStep{20};
// How long the lanes may take for the volumes still waiting, at the pace so far, before a
// lane more starts: drives that each answer in milliseconds are asked a few at once.
constexpr std::chrono::milliseconds kPace{100};

struct Round {
    struct Job {
        QString mountPoint;
        std::shared_ptr<Question> question;
    };
    std::vector<Job> jobs;  // set before the first lane starts, then only read
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;      // the next job not taken; under `mutex`
    size_t answered = 0;  // jobs answered; under `mutex`
    std::chrono::steady_clock::time_point lastTaken;  // under `mutex`
};

// A lane holds only the round; it may outlive the ask, blocked on a volume that does not
// answer, and is counted for the program's end as a look is.
void startLane(std::shared_ptr<Round> round) {
    DriveLook::enter();
    std::thread([round = std::move(round)]() mutable {
        for (;;) {
            size_t n;
            {
                std::lock_guard<std::mutex> lock(round->mutex);
                if (round->next >= round->jobs.size()) break;
                n = round->next++;
                round->lastTaken = std::chrono::steady_clock::now();
            }
            const Round::Job& job = round->jobs[n];
            std::optional<Holds> value;
            try {
                value = holdsOf(job.mountPoint);
            } catch (...) {
            }
            job.question->give(std::move(value));
            std::lock_guard<std::mutex> lock(round->mutex);
            ++round->answered;
            round->changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(round->mutex);
            round->changed.notify_all();
        }
        round.reset();
        DriveLook::leave();  // the last act: nothing of the program is touched after it
    }).detach();
}

// Asks every job on lanes until each has answered, `until` has passed or the quit begins.
// The lanes double when every lane has been held up by its volume for `kLaneStep`, and
// grow to what the pace so far needs when the volumes still waiting would take the lanes
// longer than `kPace` (or half the time left). The jobs no lane took by then are
// taken by none (next = all): their questions stay open.
void runRound(const std::shared_ptr<Round>& round, QuittingFlag& quit, std::chrono::steady_clock::time_point until) {
    if (round->jobs.empty()) return;
    const std::shared_ptr<void> wake = quit.onSet([round] {
        std::lock_guard<std::mutex> lock(round->mutex);
        round->changed.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(round->mutex);
    round->lastTaken = start;
    lock.unlock();
    startLane(round);
    lock.lock();
    size_t lanes = 1;
    // The lanes the volumes still waiting need to be asked within `kPace` (or half the time
    // left) at the pace so far; none known before the first answer.
    const auto lanesNeeded = [&](std::chrono::steady_clock::time_point now) -> size_t {
        if (round->answered == 0) return lanes;
        // The lanes so far answer one volume each `every`: the rest take `every` × waiting.
        const auto every = (now - start) / round->answered;
        const auto within = std::min<std::chrono::steady_clock::duration>(kPace, (until - now) / 2);
        const size_t waiting = round->jobs.size() - round->next;
        if (within.count() <= 0) return lanes + waiting;
        return size_t((every * waiting * lanes + within - std::chrono::steady_clock::duration(1)) / within);
    };
    while (!quit.load() && round->answered < round->jobs.size()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        const size_t waiting = round->jobs.size() - round->next;
        size_t more = 0;
        if (waiting > 0) {
            // Every lane is held up by its volume: as many lanes more (a silent drive keeps one,
            // drives answering in milliseconds keep them all).
            if (now - round->lastTaken >= kLaneStep) more = lanes;
            if (const size_t needed = lanesNeeded(now); needed > lanes) more = std::max(more, needed - lanes);
            more = std::min(more, waiting);
        }
        if (more > 0) {
            round->lastTaken = now;
            lanes += more;
            lock.unlock();
            for (size_t k = 0; k < more; ++k) startLane(round);
            lock.lock();
            continue;
        }
        const auto step = waiting > 0 ? round->lastTaken + kLaneStep : until;
        round->changed.wait_until(lock, std::min(step, until));
    }
    round->next = round->jobs.size();
}

}  // namespace

bool Answers::isSilent(const QString& path) const { return silent.contains(Paths::cleanPosix(path)); }

QSet<QString> Answers::holdingDeviceFolder() const {
    QSet<QString> out;
    for (auto it = answered.cbegin(); it != answered.cend(); ++it)
        if (it.value().deviceFolder) out.insert(it.key());
    return out;
}

Answers ask(QuittingFlag& quit, std::chrono::milliseconds bound, bool nameSilent) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Answers out;
    out.volumes = mountedVolumes();

    // A volume no longer mounted is forgotten: mounted again, it is asked anew.
    QSet<QString> mounted;
    for (const MountEntry& m : out.volumes) mounted.insert(m.mountPoint);
    std::erase_if(r.left, [&mounted](const auto& entry) { return !mounted.contains(entry.first); });
    std::erase_if(r.told, [&mounted](const QString& point) { return !mounted.contains(point); });

    const auto round = std::make_shared<Round>();
    for (const MountEntry& m : out.volumes) {
        if (!LinuxIPodFramework::mayHoldIPod(m)) continue;
        if (const auto it = r.left.find(m.mountPoint); it != r.left.end()) {
            if (!it->second.question->answered()) {
                out.silent.insert(Paths::cleanPosix(m.mountPoint));
                continue;
            }
            // A late answer is the volume's answer: this scan takes it, and the volume is
            // asked afresh only by the next one. A drive slower than the bound is listed.
            out.answered.insert(m.mountPoint, it->second.question->answer().value_or(Holds{}));
            r.left.erase(it);
            continue;
        }
        round->jobs.push_back({m.mountPoint, std::make_shared<Question>()});
    }

    // One bound for the whole scan, however many volumes keep it waiting.
    runRound(round, quit, std::chrono::steady_clock::now() + bound);
    for (const Round::Job& job : round->jobs) {
        if (job.question->answered()) {
            out.answered.insert(job.mountPoint, job.question->answer().value_or(Holds{}));
            r.told.erase(job.mountPoint);  // answers in time again: named anew if it stops
            continue;
        }
        out.silent.insert(Paths::cleanPosix(job.mountPoint));
        // A question a lane took waits on its volume; one no lane reached (the quit, or the
        // bound spent on the others) is asked again by the next scan.
        if (!quit.load()) r.left[job.mountPoint] = LeftBehind{job.question};
    }

    // Named once while it stays silent or keeps answering late; a quit's cut-short wait says
    // nothing of the drive.
    if (nameSilent && !quit.load()) {
        for (const auto& [mountPoint, left] : r.left) {
            if (!r.told.insert(mountPoint).second) continue;
            Logger::lg(QStringLiteral("The drive at ") + mountPoint +
                           QStringLiteral(" does not answer: devices on it are looked for once it answers."),
                       QStringLiteral("toUser"));
        }
    }
    return out;
}

bool leftBehindAnswers() {
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (const auto& [mountPoint, left] : r.left)
        if (left.question->answered()) return true;
    return false;
}

}  // namespace VolumeLook
