#include "devices/VolumeLook.h"

#include <QFile>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/DriveLook.h"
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

struct Round;

struct Registry {
    std::mutex mutex;  // held for a whole ask: one at a time
    std::map<QString, LeftBehind> left;
    // Volumes named in the log as not answering: not named again while they stay silent or
    // keep answering late; forgotten once one answers within the bound or is unmounted.
    std::set<QString> told;
    // Rounds whose lanes still ran when their ask returned: kept until the lanes are gone,
    // as a lane never frees anything (see Round).
    std::vector<std::shared_ptr<Round>> lingering;
};

// Never destroyed: an ask may still run on a worker while the statics go.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The paths a lane asks, in the file system's bytes, made by the asking thread.
struct AskedPaths {
    std::string device;  // MOUNT/iPod_Control/Device
    std::string iTunes;  // MOUNT/iPod_Control/iTunes
};

AskedPaths pathsOf(const QString& mountPoint) {
    const QByteArray control = QFile::encodeName(mountPoint) + QByteArrayLiteral("/iPod_Control/");
    return {(control + QByteArrayLiteral("Device")).toStdString(), (control + QByteArrayLiteral("iTunes")).toStdString()};
}

// Runs on a lane: plain calls only, nothing allocated (see Round). Something named as a
// folder exists when the name is there, a link that leads nowhere included.
Holds holdsAt(const AskedPaths& p) {
    struct stat st {};
    Holds h;
    h.deviceFolder = ::stat(p.device.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    h.device = h.deviceFolder || ::lstat(p.device.c_str(), &st) == 0;
    h.iTunes = ::lstat(p.iTunes.c_str(), &st) == 0;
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
// silent volume holds up no other.
// A lane never allocates or frees: a thread's first allocation (or free) takes a heap of
// the allocator's own for it whenever the heaps there are all held by running threads, and
// with the program's huge pages each such heap keeps 2 MiB or more resident for good. So
// a lane is started with pthread_create (std::thread frees its state on the new thread),
// asks with plain calls on paths the asking thread made, and leaves the round to be freed
// by an ask (`Registry::lingering`).
constexpr std::chrono::milliseconds kLaneStep{20};
// How long the lanes may take for the volumes still waiting, at the pace so far, before a
// lane more starts: drives that each answer in milliseconds are asked a few at once.
constexpr std::chrono::milliseconds kPace{100};

struct Round {
    struct Job {
        QString mountPoint;
        AskedPaths paths;
        std::shared_ptr<Question> question;
    };
    std::vector<Job> jobs;  // set before the first lane starts, then only read
    std::mutex mutex;
    std::condition_variable changed;
    size_t next = 0;      // the next job not taken; under `mutex`
    size_t answered = 0;  // jobs answered; under `mutex`
    std::chrono::steady_clock::time_point lastTaken;  // under `mutex`
    int running = 0;      // lanes running; under `mutex`
};

// A lane's body. It touches the round until it has counted itself out, then nothing of the
// program but the looks' count.
void* lane(void* data) {
    Round& round = *static_cast<Round*>(data);
    for (;;) {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(round.mutex);
            if (round.next >= round.jobs.size()) {
                --round.running;
                round.changed.notify_all();
                break;
            }
            n = round.next++;
            round.lastTaken = std::chrono::steady_clock::now();
        }
        const Round::Job& job = round.jobs[n];
        job.question->give(holdsAt(job.paths));
        std::lock_guard<std::mutex> lock(round.mutex);
        ++round.answered;
        round.changed.notify_all();
    }
    DriveLook::leave();  // the last act
    return nullptr;
}

// A lane that may outlive the ask, blocked on a volume that does not answer, counted for
// the program's end as a look is. False when no thread could be had.
bool startLane(Round& round) {
    DriveLook::enter();
    {
        std::lock_guard<std::mutex> lock(round.mutex);
        ++round.running;
    }
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_t thread;
        started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attributes, lane, &round) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        {
            std::lock_guard<std::mutex> lock(round.mutex);
            --round.running;
        }
        DriveLook::leave();
    }
    return started;
}

// Asks every job on lanes until each has answered, `until` has passed or the quit begins.
// The lanes double when every lane has been held up by its volume for `kLaneStep`, and
// grow to what the pace so far needs when the volumes still waiting would take the lanes
// longer than `kPace` (or half the time left). The jobs no lane took by then are
// taken by none (next = all): their questions stay open. Answers how many jobs lanes took
// (the first ones).
size_t runRound(const std::shared_ptr<Round>& round, QuittingFlag& quit, std::chrono::steady_clock::time_point until) {
    if (round->jobs.empty()) return 0;
    const std::shared_ptr<void> wake = quit.onSet([round] {
        std::lock_guard<std::mutex> lock(round->mutex);
        round->changed.notify_all();
    });
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(round->mutex);
    round->lastTaken = start;
    lock.unlock();
    size_t lanes = startLane(*round) ? 1 : 0;  // started
    lock.lock();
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
            if (now - round->lastTaken >= kLaneStep) more = std::max<size_t>(lanes, 1);
            if (const size_t needed = lanesNeeded(now); needed > lanes) more = std::max(more, needed - lanes);
            more = std::min(more, waiting);
        }
        if (more > 0) {
            round->lastTaken = now;
            lock.unlock();
            for (size_t k = 0; k < more; ++k) lanes += startLane(*round) ? 1 : 0;
            lock.lock();
            continue;
        }
        const auto step = waiting > 0 ? round->lastTaken + kLaneStep : until;
        round->changed.wait_until(lock, std::min(step, until));
    }
    const size_t taken = round->next;
    round->next = round->jobs.size();
    return taken;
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

    std::erase_if(r.lingering, [](const std::shared_ptr<Round>& round) {
        std::lock_guard<std::mutex> lanes(round->mutex);
        return round->running == 0;
    });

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
        round->jobs.push_back({m.mountPoint, pathsOf(m.mountPoint), std::make_shared<Question>()});
    }

    // One bound for the whole scan, however many volumes keep it waiting.
    const size_t taken = runRound(round, quit, std::chrono::steady_clock::now() + bound);
    {
        std::lock_guard<std::mutex> lanes(round->mutex);
        if (round->running > 0) r.lingering.push_back(round);
    }
    for (size_t n = 0; n < round->jobs.size(); ++n) {
        const Round::Job& job = round->jobs[n];
        if (job.question->answered()) {
            out.answered.insert(job.mountPoint, job.question->answer().value_or(Holds{}));
            r.told.erase(job.mountPoint);  // answers in time again: named anew if it stops
            continue;
        }
        out.silent.insert(Paths::cleanPosix(job.mountPoint));
        // A question a lane took waits on its volume; one no lane reached (the quit, or no
        // thread to be had) is asked again by the next scan.
        if (n < taken && !quit.load()) r.left[job.mountPoint] = LeftBehind{job.question};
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
