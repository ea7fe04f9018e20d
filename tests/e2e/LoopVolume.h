#pragma once
// A file system of a kind people carry on USB sticks (exFAT, FAT32), made in an image file,
// attached to a loop device and mounted in this process's own mount table: with the
// kernel's driver, else with the FUSE one (exfat-fuse, fusefat). `skipReason` says why not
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
    QString how;         // "kernel exfat", "exfat-fuse", "kernel vfat", "fusefat"
    QString skipReason;  // empty when mounted

    // kind: "exfat" or "vfat" (FAT32).
    LoopVolume(const QString& kind, const QString& folder) : point(folder + QStringLiteral("/mnt")) {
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
        QString out;
        if (!run(fat ? QStringLiteral("mkfs.vfat") : QStringLiteral("mkfs.exfat"),
                 fat ? QStringList{QStringLiteral("-F"), QStringLiteral("32"), image} : QStringList{image}, &out)) {
            skipReason = QStringLiteral("mkfs for ") + kind + QStringLiteral(" is missing or failed: ") + out;
            return;
        }
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return;
        }
        loop_ = out.trimmed();
        if (::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point).constData(),
                    kind.toLatin1().constData(), 0, nullptr) == 0) {
            how = QStringLiteral("kernel ") + kind;
            return;
        }
        const QString kernelRefusal = QString::fromLocal8Bit(std::strerror(errno));
        const bool fused = fat ? run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), loop_, point}, &out)
                               : run(QStringLiteral("mount.exfat-fuse"), {loop_, point}, &out);
        if (fused && Road::mountPoints().contains(point)) {
            how = fat ? QStringLiteral("fusefat") : QStringLiteral("exfat-fuse");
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
