// The memory a device scan's look at the mounted volumes leaves behind, as each plug of a
// device scans once: VOLUMES small volumes (tmpfs) are mounted in a mount table of the
// benchmark's own (root), and the volumes are looked at SCANS times (one scan a plug).
//   volume_look_memory [VOLUMES] [SCANS] [FUSE_FOLDER [DELAY_MS]]
// (defaults 40 and 50; DELAY_MS 5). With FUSE_FOLDER (the tests' FUSE folder, tests/helpers/fuse_folder)
// the volumes are its folders answering each request after DELAY_MS, as drives that answer
// in milliseconds rather than microseconds do, so that looks overlap. Prints, for the scan's
// look and for a look with a thread of its own per volume, as the scan once asked (the
// baseline):
//   volume_look_memory mode=scan|thread_each volumes=V scans=S rss_kb=BEFORE/AFTER grown_kb=G scan_ms=MEDIAN
// where BEFORE is the resident memory after one scan (what any look needs), AFTER after the
// last, and MEDIAN the median time of one look; the scan's `grown_kb` is meant to stay
// within 10 MB.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/DriveLook.h"
#include "core/Services.h"
#include "devices/DeviceLayer.h"
#include "devices/VolumeLook.h"
#include "platform/ipod/IPodFramework.h"
#include "platform/volumes/MountTable.h"

namespace {

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The look as the scan once made it: every volume on a thread of its own, all at once.
void lookThreadEach(QuittingFlag& quit) {
    std::vector<std::shared_ptr<DriveLook::Question<bool>>> asked;
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (!LinuxIPodFramework::mayHoldIPod(m)) continue;
        asked.push_back(DriveLook::start<bool>([point = m.mountPoint] {
            return LinuxIPodFramework::holdsDeviceFolder(point) ||
                   QFileInfo::exists(point + QStringLiteral("/iPod_Control/iTunes"));
        }));
    }
    const auto until = std::chrono::steady_clock::now() + VolumeLook::kBound;
    for (const auto& q : asked) q->waitUntil(quit, until);
}

int run(bool threadEach, int volumes, int scans, const QString& fuseFolder, int delayMs) {
    QTemporaryDir root;
    std::vector<QByteArray> points;
    std::vector<std::unique_ptr<QProcess>> daemons;
    for (int v = 0; v < volumes; ++v) {
        const QString point = root.path() + QStringLiteral("/vol%1").arg(v);
        QDir().mkpath(point);
        points.push_back(QFile::encodeName(point));
        if (!fuseFolder.isEmpty()) {
            const QString below = root.path() + QStringLiteral("/below%1").arg(v);
            QDir().mkpath(below);
            daemons.push_back(std::make_unique<QProcess>());
            daemons.back()->start(fuseFolder, {QStringLiteral("--delay-every"), QString::number(delayMs), below, point,
                                               below + QStringLiteral(".log")});
            continue;
        }
        if (::mount("volume_look_memory", points.back().constData(), "tmpfs", 0, "size=64k") != 0) {
            std::fprintf(stderr, "volume_look_memory: cannot mount a tmpfs (run it as root)\n");
            return 1;
        }
    }
    // The FUSE folders are mounted once the table lists them all.
    for (int waited = 0; !fuseFolder.isEmpty(); waited += 50) {
        int mounted = 0;
        for (const MountEntry& m : MountTable::current()->mounts())
            if (m.mountPoint.startsWith(root.path())) ++mounted;
        if (mounted >= volumes) break;
        if (waited > 20000) {
            std::fprintf(stderr, "volume_look_memory: the FUSE folders did not mount\n");
            return 1;
        }
        QThread::msleep(50);
    }
    QuittingFlag quit;
    const long start = residentKb();
    long before = -1;
    std::vector<qint64> times;
    for (int s = 0; s < scans; ++s) {
        QElapsedTimer clock;
        clock.start();
        if (threadEach) lookThreadEach(quit);
        else (void)VolumeLook::ask(quit);
        times.push_back(clock.elapsed());
        if (s == 0) before = residentKb();
    }
    DriveLook::waitForAll(std::chrono::seconds(30));
    const long after = residentKb();
    std::sort(times.begin(), times.end());
    std::printf("volume_look_memory mode=%s volumes=%d scans=%d rss_kb=%ld/%ld/%ld grown_kb=%ld scan_ms=%lld\n",
                threadEach ? "thread_each" : "scan", volumes, scans, start, before, after, after - start,
                static_cast<long long>(times[times.size() / 2]));
    for (const QByteArray& p : points) ::umount2(p.constData(), MNT_DETACH);
    for (auto& d : daemons) d->waitForFinished(5000);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: volume_look_memory [VOLUMES] [SCANS] [FUSE_FOLDER [DELAY_MS]]";
    ToolArguments args(argc, argv, usage);
    args.expect(0, 4);
    const int volumes = int(args.number(1, "VOLUMES", 40, 1, 500));
    const int scans = int(args.number(2, "SCANS", 50, 1, 10000));
    const QString fuseFolder = args.given(3) ? args.text(3, "FUSE_FOLDER") : QString();
    const int delayMs = args.given(3) ? int(args.number(4, "DELAY_MS", 5, 0, 10000)) : 0;
    if (!args.ok()) return args.refuse();
    if (!fuseFolder.isEmpty() && !QFileInfo(fuseFolder).isExecutable()) {
        std::fprintf(stderr, "FUSE_FOLDER is no program: %s\n%s\n", qPrintable(fuseFolder), usage);
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "volume_look_memory: no mount table of its own here (run it as root)\n");
        return 1;
    }
    ComparisonSetup::install(DeviceLayer::program());
    // Each mode in a process of its own: the memory one leaves does not count for the other.
    if (const pid_t child = ::fork(); child == 0) {
        const int rc = run(true, volumes, scans, fuseFolder, delayMs);
        std::fflush(nullptr);
        ::_exit(rc);
    } else if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    return run(false, volumes, scans, fuseFolder, delayMs);
}
