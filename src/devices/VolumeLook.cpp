#include "devices/VolumeLook.h"

#include <map>
#include <memory>
#include <mutex>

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
    bool told = false;
};

struct Registry {
    std::mutex mutex;  // held for a whole ask: one at a time
    std::map<QString, LeftBehind> left;
};

// Never destroyed: an ask may still run on a worker while the statics go.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Runs on the question's own thread: only the mount point's value is used.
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

}  // namespace

bool Answers::isSilent(const QString& path) const { return silent.contains(Paths::cleanPosix(path)); }

QSet<QString> Answers::holdingDeviceFolder() const {
    QSet<QString> out;
    for (auto it = answered.cbegin(); it != answered.cend(); ++it)
        if (it.value().deviceFolder) out.insert(it.key());
    return out;
}

Answers ask(QuittingFlag& quit, std::chrono::milliseconds bound) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    Answers out;
    out.volumes = mountedVolumes();

    // A volume no longer mounted is forgotten: mounted again, it is asked anew.
    QSet<QString> mounted;
    for (const MountEntry& m : out.volumes) mounted.insert(m.mountPoint);
    std::erase_if(r.left, [&mounted](const auto& entry) { return !mounted.contains(entry.first); });

    std::vector<std::pair<QString, std::shared_ptr<Question>>> asked;
    for (const MountEntry& m : out.volumes) {
        if (!LinuxIPodFramework::mayHoldIPod(m)) continue;
        if (const auto it = r.left.find(m.mountPoint); it != r.left.end()) {
            if (!it->second.question->answered()) {
                out.silent.insert(Paths::cleanPosix(m.mountPoint));
                continue;
            }
            // It answers again; what it held then may have changed since.
            r.left.erase(it);
        }
        asked.emplace_back(m.mountPoint, DriveLook::start<Holds>([mountPoint = m.mountPoint] { return holdsOf(mountPoint); }));
    }

    const auto until = std::chrono::steady_clock::now() + bound;
    for (const auto& [mountPoint, question] : asked) {
        if (question->waitUntil(quit, until)) {
            out.answered.insert(mountPoint, question->answer().value_or(Holds{}));
            continue;
        }
        r.left[mountPoint] = LeftBehind{question, false};
        out.silent.insert(Paths::cleanPosix(mountPoint));
    }

    // Named once while it stays silent; a quit's cut-short wait says nothing of the drive.
    if (!quit.load()) {
        for (auto& [mountPoint, left] : r.left) {
            if (left.told) continue;
            left.told = true;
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
