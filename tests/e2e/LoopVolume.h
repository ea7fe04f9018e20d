#pragma once
// A file system of a kind people carry on USB sticks (exFAT, FAT32, NTFS), made in an image
// file, attached to a loop device and mounted in this process's own mount table: with the
// kernel's driver, else with the FUSE one (exfat-fuse, fusefat, ntfs-3g). `skipReason` says why not
// where it cannot be made or mounted here. Unmounted and detached on every path.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "RoadSupport.h"

struct LoopVolume {
    QString point;
    QString how;         // "kernel exfat", "mount.exfat-fuse", "kernel vfat", "fusefat", "ntfs-3g", ...
    QString skipReason;  // empty when mounted

    // kind: "exfat", "vfat" (FAT32) or "ntfs" (mounted with Windows' name rules, as desktop
    // automounters do). `fuseOnly`: the FUSE driver even where the kernel has one.
    LoopVolume(const QString& kind, const QString& folder, bool fuseOnly = false) : point(folder + QStringLiteral("/mnt")) {
        if (!Road::privateMountTable()) {
            skipReason = QStringLiteral("no mount table of this test's own (unshare refused)");
            return;
        }
        const QString image = folder + QStringLiteral("/volume.img");
        QDir().mkpath(point);
        {
            QFile f(image);  // sparse: above the copy's 500 MB of free space kept
            if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 30)) {
                skipReason = QStringLiteral("cannot make the image file");
                return;
            }
        }
        const bool fat = kind == QLatin1String("vfat");
        const bool ntfs = kind == QLatin1String("ntfs");
        QString out;
        const QString mkfs = fat ? QStringLiteral("mkfs.vfat") : ntfs ? QStringLiteral("mkntfs") : QStringLiteral("mkfs.exfat");
        const QStringList mkfsArgs = fat    ? QStringList{QStringLiteral("-F"), QStringLiteral("32"), image}
                                     : ntfs ? QStringList{QStringLiteral("-F"), QStringLiteral("-Q"), image}
                                            : QStringList{image};
        if (!run(mkfs, mkfsArgs, &out)) {
            skipReason = QStringLiteral("mkfs for ") + kind + QStringLiteral(" is missing or failed: ") + out;
            return;
        }
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return;
        }
        loop_ = out.trimmed();
        const QString kernelKind = ntfs ? QStringLiteral("ntfs3") : kind;
        if (!fuseOnly && ::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point).constData(),
                                 kernelKind.toLatin1().constData(), 0, ntfs ? "windows_names" : nullptr) == 0) {
            how = QStringLiteral("kernel ") + kernelKind;
            return;
        }
        const QString kernelRefusal = fuseOnly ? QStringLiteral("not tried") : QString::fromLocal8Bit(std::strerror(errno));
        const QString fuse = fat ? QStringLiteral("fusefat") : ntfs ? QStringLiteral("ntfs-3g") : QStringLiteral("mount.exfat-fuse");
        const QStringList fuseArgs = fat    ? QStringList{QStringLiteral("-o"), QStringLiteral("rw+"), loop_, point}
                                     : ntfs ? QStringList{QStringLiteral("-o"), QStringLiteral("windows_names"), loop_, point}
                                            : QStringList{loop_, point};
        if (run(fuse, fuseArgs, &out) && Road::mountPoints().contains(point)) {
            how = fuse;
            return;
        }
        skipReason = QStringLiteral("neither the kernel (") + kernelRefusal + QStringLiteral(") nor FUSE mounts ") + kind +
                     QStringLiteral(" here: ") + out;
    }
    ~LoopVolume() {
        if (Road::mountPoints().contains(point)) {
            E2E::waitUntil([&] { return ::umount2(QFile::encodeName(point).constData(), 0) == 0; }, 10000);
            if (Road::mountPoints().contains(point)) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
        if (!loop_.isEmpty()) run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_}, nullptr);
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    static bool run(const QString& program, const QStringList& args, QString* out) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out) *out = QString::fromLocal8Bit(p.readAll());
        return ok;
    }

private:
    QString loop_;
};

// An ext4 drive that fails once the copies are in the file cache, as a drive pulled or with
// blocks it can no longer write does: its image (1 GiB, sparse, every table written by mkfs,
// its journal's blocks taken) lies in a tmpfs of its own with `room` bytes left (or, room
// < 0, the room leaveRoom leaves later), so what the cache writes back beyond that fails.
// Mounted in this process's own mount table with ext4's `options`; `skipReason` says why not.
struct ShortDrive {
    QString point;
    QString loop;
    QString image;       // what the drive holds, read as a whole
    QString skipReason;  // empty when mounted

    ShortDrive(const QString& folder, qint64 room, const char* options = nullptr)
        : point(folder + QStringLiteral("/mnt")), backing_(folder + QStringLiteral("/backing")) {
        if (!Road::privateMountTable()) {
            skipReason = QStringLiteral("no mount table of this test's own (unshare refused)");
            return;
        }
        QDir().mkpath(point);
        QDir().mkpath(backing_);
        const QByteArray backing = QFile::encodeName(backing_);
        if (::mount("ferrylark-short-drive", backing.constData(), "tmpfs", 0, "size=256m") != 0) {
            skipReason = QStringLiteral("tmpfs refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        backingMounted_ = true;
        image = backing_ + QStringLiteral("/drive.img");
        {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 30)) {
                skipReason = QStringLiteral("cannot make the image file");
                return;
            }
        }
        QString out;
        if (!LoopVolume::run(QStringLiteral("mkfs.ext4"),
                             {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-E"),
                              QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"), image},
                             &out)) {
            skipReason = QStringLiteral("mkfs.ext4 is missing or failed: ") + out;
            return;
        }
        if (!takeJournalBlocks()) return;
        if (room >= 0 && !shrink(room)) return;
        if (!LoopVolume::run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return;
        }
        loop = out.trimmed();
        if (::mount(QFile::encodeName(loop).constData(), QFile::encodeName(point).constData(), "ext4", 0, options) != 0)
            skipReason = QStringLiteral("ext4 refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ShortDrive() {
        if (Road::mountPoints().contains(point)) {
            E2E::waitUntil([&] { return ::umount2(QFile::encodeName(point).constData(), 0) == 0; }, 10000);
            if (Road::mountPoints().contains(point)) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
        if (!loop.isEmpty()) LoopVolume::run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop}, nullptr);
        if (backingMounted_) ::umount2(QFile::encodeName(backing_).constData(), MNT_DETACH);
    }
    ShortDrive(const ShortDrive&) = delete;
    ShortDrive& operator=(const ShortDrive&) = delete;

    // For a drive made with room < 0: from now on it can write back `room` bytes beyond what
    // it holds, that written out first (a sync by other work then fails nothing made so far).
    bool leaveRoom(qint64 room) {
        const int fd = ::open(QFile::encodeName(point).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        const int err = errno;
        if (fd >= 0) ::close(fd);
        if (!synced) {
            skipReason = QStringLiteral("the drive could not be synced: ") + QString::fromLocal8Bit(std::strerror(err));
            return false;
        }
        return shrink(room);
    }

private:
    // mkfs leaves the journal unwritten in a tmpfs: each commit would then take room of the
    // test's, sooner the more often other work syncs, and a commit that finds none aborts the
    // journal. Its blocks are taken now (as listed by debugfs: "(0-8191):131072-139263",
    // blocks of 4 KiB).
    bool takeJournalBlocks() {
        QString out;
        if (!LoopVolume::run(QStringLiteral("debugfs"), {QStringLiteral("-R"), QStringLiteral("stat <8>"), image}, &out)) {
            skipReason = QStringLiteral("debugfs is missing or failed: ") + out;
            return false;
        }
        const int fd = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            skipReason = QStringLiteral("cannot open the image file");
            return false;
        }
        static const QRegularExpression extent(QStringLiteral("\\(\\d+(?:-\\d+)?\\):(\\d+)(?:-(\\d+))?"));
        const qsizetype listed = out.indexOf(QStringLiteral("EXTENTS:"));
        qint64 taken = 0;
        bool ok = listed >= 0;
        for (auto it = extent.globalMatch(out.mid(listed)); ok && it.hasNext();) {
            const auto m = it.next();
            const qint64 first = m.captured(1).toLongLong();
            const qint64 last = m.captured(2).isEmpty() ? first : m.captured(2).toLongLong();
            ok = ::fallocate(fd, 0, off_t(first) * 4096, off_t(last - first + 1) * 4096) == 0;
            taken += last - first + 1;
        }
        ::close(fd);
        if (!ok || taken == 0) skipReason = QStringLiteral("the journal's blocks could not be taken: ") + out;
        return ok && taken > 0;
    }

    bool shrink(qint64 room) {
        const QByteArray backing = QFile::encodeName(backing_);
        struct statfs st {};
        if (::statfs(backing.constData(), &st) != 0) {
            skipReason = QStringLiteral("statfs of the tmpfs failed");
            return false;
        }
        const qint64 used = qint64(st.f_blocks - st.f_bfree) * qint64(st.f_bsize);
        const QByteArray size = "size=" + QByteArray::number(used + room);
        if (::mount(nullptr, backing.constData(), nullptr, MS_REMOUNT, size.constData()) != 0) {
            skipReason = QStringLiteral("the tmpfs cannot be made smaller: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    QString backing_;
    bool backingMounted_ = false;
};
