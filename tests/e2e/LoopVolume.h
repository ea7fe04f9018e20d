#pragma once
// A file system of a kind people carry on USB sticks (exFAT, FAT32, NTFS), made in an image
// file, attached to a loop device and mounted in this process's own mount table: with the
// kernel's driver, else with the FUSE one (exfat-fuse, fusefat, ntfs-3g). `skipReason` says why not
// where it cannot be made or mounted here. Unmounted and detached on every path.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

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

private:
    static bool run(const QString& program, const QStringList& args, QString* out) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out) *out = QString::fromLocal8Bit(p.readAll());
        return ok;
    }
    QString loop_;
};
