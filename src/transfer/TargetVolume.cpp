#include "transfer/TargetVolume.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "devices/MediaFileCopy.h"
#include "platform/volumes/MountTable.h"

namespace TargetVolume {
namespace {

// Whether a file of this name can be made in the folder; made files are removed.
bool creates(int dir, const QByteArray& name) {
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;  // one of ours a killed run left: the name is taken
    ::close(fd);
    ::unlinkat(dir, name.constData(), 0);
    return true;
}

// The kernel's FAT, exFAT and NTFS drivers: Windows reads what they hold.
bool windowsVolume(int dir) {
    struct statfs st {};
    if (::fstatfs(dir, &st) != 0) return false;
    switch (quint32(st.f_type)) {
    case 0x4d44u:      // vfat, msdos
    case 0x2011BAB0u:  // exfat
    case 0x7366746eu:  // ntfs3
    case 0x5346544eu:  // ntfs
        return true;
    default: return false;
    }
}

// Whether one of Windows' device names, alone or with an extension, is refused.
bool refusesADeviceName(int dir) {
    for (const char* device : {"CON", "PRN", "AUX", "NUL"})
        for (const char* tail : {"", ".txt"})
            if (!creates(dir, QByteArray(device) + tail)) return true;
    for (const char* device : {"COM", "LPT"})
        for (char n = '1'; n <= '9'; ++n)
            for (const char* tail : {"", ".txt"})
                if (!creates(dir, QByteArray(device) + n + tail)) return true;
    return false;
}

}  // namespace

NamePolicy probeNames(int folderFd) {
    // Temporaries' names: a run sweeps what a killed one left of them.
    NamePolicy policy;
    if (!creates(folderFd, MediaFileCopy::temporaryName() + MediaFileCopy::NamesProbeTail))
        policy.sanitize = creates(folderFd, MediaFileCopy::temporaryName());
    // Names beyond ASCII and device names are tried in a folder of ours made for them (a
    // device name is no name of ours), removed with what it holds. It takes a plain name.
    // The folder is held while it is there, so a sweep of another run (which removes what
    // a killed probe left) never takes it from under the probe.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray probes = MediaFileCopy::temporaryName();
        if (::mkdirat(folderFd, probes.constData(), 0700) != 0) break;
        const int fd = ::openat(folderFd, probes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            ::unlinkat(folderFd, probes.constData(), AT_REMOVEDIR);
            break;
        }
        if (MediaFileCopy::holdOwnFolder(folderFd, probes.constData(), fd) == EAGAIN) {
            ::close(fd);  // a sweep has it: it goes, and a new one is made
            continue;
        }
        // An accented letter, a CJK letter and an emoji.
        policy.asciiOnly = !creates(fd, QByteArrayLiteral("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5"));
        policy.deviceNames = policy.sanitize || windowsVolume(fd) || refusesADeviceName(fd);
        ::unlinkat(folderFd, probes.constData(), AT_REMOVEDIR);
        ::close(fd);
        return policy;
    }
    policy.deviceNames = policy.sanitize || windowsVolume(folderFd);
    return policy;
}

bool syncsEachFile(int fd) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &fs) != 0) return false;
    // A block device's FUSE (fuseblk) has that device's number; the others an anonymous one.
    if (fs.f_type == FuseMagic && major(st.st_dev) == 0) return true;
    const QByteArray type = mountedType(quint64(st.st_dev));
    return type == "fuse" || type.startsWith("fuse.");
}

namespace {

// Where the file system of an open file or folder is mounted and what from, by the mount
// table of this process; empty where the table does not say.
struct Mounted {
    QString point, source;
};
Mounted mountOf(int fd, const QString& folder) {
    struct stat st {};
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (::fstat(fd, &st) != 0 || !table.open(QIODevice::ReadOnly)) return {};
    const QByteArray dev = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    Mounted m;
    bool pointHolds = false;  // the folder is below `point`
    // Of the places the file system is mounted (bind mounts show it more than once), the
    // nearest the folder is below; else the first.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArrayLiteral("-"));
        if (fields.size() < 5 || fields[2] != dev || dash < 0 || dash + 2 >= fields.size()) continue;
        const QString at = MountTable::unescape(fields[4]);
        const bool holds = folder == at || folder.startsWith(at.endsWith(QLatin1Char('/')) ? at : at + QLatin1Char('/'));
        const bool better = m.point.isEmpty() || (holds && (!pointHolds || at.size() > m.point.size()));
        if (!better) continue;
        m.point = at;
        pointHolds = holds;
        m.source = MountTable::unescape(fields[dash + 2]);
    }
    return m;
}

}  // namespace

QString driveOf(int folderFd, const QString& folder) {
    const Mounted m = mountOf(folderFd, folder);
    if (m.point.isEmpty()) return folder;
    return m.source.isEmpty() ? m.point : m.source + QStringLiteral(" at ") + m.point;
}

int openDriveBelow(int fd) {
    struct stat mine {}, st {};
    if (::fstat(fd, &mine) != 0) return -1;
    const QString source = mountOf(fd, {}).source;
    if (!source.startsWith(QLatin1Char('/'))) return -1;  // "host:/path", "none", ...
    const QByteArray path = QFile::encodeName(source);
    // Looked at first: a device or a pipe is not opened.
    if (::stat(path.constData(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return -1;
    const int below = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (below < 0) return -1;
    // The mount's own folder (mounted over its source), or FUSE again: no drive of the kernel's.
    if (::fstat(below, &st) != 0 || st.st_dev == mine.st_dev || syncsEachFile(below)) {
        ::close(below);
        return -1;
    }
    return below;
}

NamePolicy probeNames(const QString& folder) {
    const QString dir = nearestFolder(folder);
    if (dir.isEmpty()) return {};
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    const NamePolicy policy = probeNames(fd);
    ::close(fd);
    return policy;
}

}  // namespace TargetVolume
