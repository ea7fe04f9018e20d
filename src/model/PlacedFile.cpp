#include "model/PlacedFile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/blockdevices/VolumeUuid.h"

namespace {
// The kernel's question for a file system's UUID (Linux 6.9 on; older kernels refuse it).
struct FsUuid {
    __u8 len;
    __u8 uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

// What the drive says of the file at `path` below `dirFd` (a link itself, not followed), asked
// of the drive itself: a FUSE or network drive's kernel may still keep an older answer.
bool freshStat(int dirFd, const char* path, struct statx& st) {
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
    return ::statx(dirFd, path, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, kWanted, &st) == 0;
}

quint64 deviceOf(const struct statx& st) { return quint64(makedev(st.stx_dev_major, st.stx_dev_minor)); }

qint64 modifiedNsOf(const struct statx& st) { return qint64(st.stx_mtime.tv_sec) * 1000000000 + st.stx_mtime.tv_nsec; }

// Drives whose inode numbers are made up when a file is read in, not kept on the drive.
bool keepsInodeNumbers(unsigned long type) {
    switch (type) {
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x65735546UL:  // FUSE (ntfs-3g, exfat-fuse, sshfs, encrypted folders)
    case 0x5346544eUL:  // NTFS (ntfs3)
        return false;
    default:
        return true;
    }
}

quint64 fnv1a(quint64 hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k) hash = (hash ^ bytes[k]) * 1099511628211ULL;
    return hash;
}

// The volume's UUID as udev or the superblock write it ("1b4e28ba-2fa1-..."), as the bytes
// the kernel's question gives: hex digits in pairs. Empty where it is not such a text (FAT's
// "ABCD-1234" gives its four bytes too).
QByteArray volumeUuidBytes(quint64 device) {
    const QByteArray text = VolumeUuid::of(device);
    QByteArray hex;
    for (const char c : text)
        if (c != '-') hex += c;
    const QByteArray bytes = QByteArray::fromHex(hex);
    if (bytes.isEmpty() || bytes.size() * 2 != hex.size() || bytes.size() > 16) return {};
    for (const char c : bytes)
        if (c != 0) return bytes;
    return {};
}

bool allZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k)
        if (bytes[k] != 0) return false;
    return true;
}

// The drive `fd` (a folder) is on, its device `device`. Its name is the file system's fsid
// where the kernel takes it from the volume (ext4, btrfs, tmpfs), else the volume's UUID (xfs
// and others give the device number as fsid): the kernel's answer, else udev's record or the
// superblock (kernels before 6.9 lack the question), else, where a drive has neither, the
// device. `path`: a file in that folder, asked by name where no folder could be opened.
PlacedFile::Drives::Drive driveThrough(quint64 device, int fd, const QByteArray& path) {
    PlacedFile::Drives::Drive drive;
    struct statfs fs {};
    const bool haveFs = fd >= 0 ? ::fstatfs(fd, &fs) == 0 : ::statfs(path.constData(), &fs) == 0;
    quint64 name = 14695981039346656037ULL;
    if (haveFs) {
        const auto type = static_cast<unsigned long>(fs.f_type);
        drive.inodeKept = keepsInodeNumbers(type);
        name = fnv1a(name, &type, sizeof type);
    }
    FsUuid uuid {};
    quint32 fsid[2] = {};
    if (haveFs) std::memcpy(fsid, &fs.f_fsid, sizeof fsid);
    const bool fsidIsDevice = fsid[0] == quint32(device) && fsid[1] == quint32(device >> 32);
    if (haveFs && !allZero(fsid, sizeof fsid) && !fsidIsDevice) {
        name = fnv1a(fnv1a(name, "fsid", 4), fsid, sizeof fsid);
    } else if (fd >= 0 && ::ioctl(fd, kGetFsUuid, &uuid) == 0 && uuid.len > 0 && uuid.len <= sizeof uuid.uuid &&
               !allZero(uuid.uuid, uuid.len)) {
        name = fnv1a(fnv1a(name, "uuid", 4), uuid.uuid, uuid.len);
    } else if (const QByteArray recorded = volumeUuidBytes(device); !recorded.isEmpty()) {
        // The same bytes the kernel's answer gives, so a mark made on one kernel holds on another.
        name = fnv1a(fnv1a(name, "uuid", 4), recorded.constData(), size_t(recorded.size()));
    } else {
        name = fnv1a(fnv1a(name, "dev", 3), &device, sizeof device);
    }
    drive.fileSystem = name;
    return drive;
}

// The drive of the folder holding `path`.
PlacedFile::Drives::Drive driveOf(quint64 device, const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    const PlacedFile::Drives::Drive drive = driveThrough(device, fd, path);
    if (fd >= 0) ::close(fd);
    return drive;
}
}  // namespace

template <class Ask>
PlacedFile::Drives::Drive PlacedFile::Drives::known(quint64 device, Ask ask) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = known_.find(device); found != known_.end()) return found->second;
    }
    const Drive drive = ask();  // outside the lock: a FUSE drive may be slow to answer
    std::lock_guard<std::mutex> lock(mutex_);
    return known_.emplace(device, drive).first->second;
}

PlacedFile::Drives::Drive PlacedFile::Drives::of(quint64 device, const QByteArray& path) {
    return known(device, [&] { return driveOf(device, path); });
}

PlacedFile::Drives::Drive PlacedFile::Drives::through(quint64 device, int folderFd) {
    return known(device, [&] { return driveThrough(device, folderFd, QByteArray()); });
}

std::shared_ptr<const QList<MountRecord>> PlacedFile::Drives::mountsOf(quint64 device, quint64 inode, int folderFd) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mounts_ && mountsDevice_ == device && mountsInode_ == inode) return mounts_;
    }
    // Where the held folder is now, as the kernel names it: no word to its drive, and the
    // folder a link leads to rather than the link.
    char where[PATH_MAX + 1] = {};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folderFd);
    const ssize_t n = ::readlink(link.constData(), where, PATH_MAX);
    const QString path = n > 0 && where[0] == '/' ? QFile::decodeName(QByteArray(where, int(n))) : QString();
    auto mounts = std::make_shared<const QList<MountRecord>>(
        path.isEmpty() ? QList<MountRecord>() : MountTable::mountsOf(path, MountTable::current()->mounts()));
    std::lock_guard<std::mutex> lock(mutex_);
    mountsDevice_ = device;
    mountsInode_ = inode;
    mounts_ = std::move(mounts);
    where_ = path;
    inside_.clear();  // the drives met inside the folder before this one
    return mounts_;
}

std::shared_ptr<const QList<MountRecord>> PlacedFile::Drives::mountsThrough(quint64 device, quint64 inode,
                                                                            int folderFd, quint64 belowDevice,
                                                                            const QByteArray& below) {
    const auto held = mountsOf(device, inode, folderFd);
    QString folder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (where_.isEmpty() || mounts_ != held) return held;
        folder = QDir::cleanPath(where_ + QLatin1Char('/') + QFile::decodeName(below));
        for (const Inside& inside : inside_) {
            const bool holds = folder == inside.point || folder.startsWith(inside.point + QLatin1Char('/'));
            if (inside.device == belowDevice && holds) return inside.mounts;
        }
    }
    const QList<MountRecord> own = MountTable::mountsOf(folder, MountTable::current()->mounts());
    if (own.isEmpty()) return held;
    QList<MountRecord> all = *held;
    for (const MountRecord& m : own)
        if (!all.contains(m)) all.append(m);
    // No drive of its own in the table (a subvolume): the held folder's record, shared.
    auto mounts = all.size() == held->size() ? held : std::make_shared<const QList<MountRecord>>(std::move(all));
    std::lock_guard<std::mutex> lock(mutex_);
    if (mounts_ == held) inside_.push_back({belowDevice, own.first().mountPoint, mounts});
    return mounts;
}

void PlacedFile::Drives::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    known_.clear();
    mounts_.reset();
    where_.clear();
    inside_.clear();
}

std::shared_ptr<const PlacedFile> PlacedFile::at(const QString& path, Drives& drives) {
    QByteArray encoded = QFile::encodeName(path);
    struct statx st {};
    if (encoded.isEmpty() || !freshStat(AT_FDCWD, encoded.constData(), st)) return nullptr;
    auto file = std::make_shared<PlacedFile>();
    encoded.squeeze();  // kept for every copied item of a large device
    file->path = std::move(encoded);
    file->inode = quint64(st.stx_ino);
    file->size = qint64(st.stx_size);
    file->modifiedNs = modifiedNsOf(st);
    const Drives::Drive drive = drives.of(deviceOf(st), file->path);
    file->fileSystem = drive.fileSystem;
    file->inodeKept = drive.inodeKept;
    return file;
}

std::shared_ptr<const PlacedFile> PlacedFile::placed(int folderFd, const QByteArray& relative, const QString& path,
                                                     qint64 bytes, Drives& drives) {
    if (folderFd < 0 || relative.isEmpty()) return at(path, drives);
    struct statx st {};
    struct statx folder {};
    if (!freshStat(folderFd, relative.constData(), st) ||
        ::statx(folderFd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &folder) != 0)
        return nullptr;
    auto file = std::make_shared<PlacedFile>();
    QByteArray encoded = QFile::encodeName(path);
    encoded.squeeze();  // kept for every copied item of a large device
    file->path = std::move(encoded);
    file->inode = quint64(st.stx_ino);
    // What the copy wrote is what the file holds; the drive's own word may lag behind it.
    file->size = bytes > 0 ? bytes : qint64(st.stx_size);
    file->modifiedNs = modifiedNsOf(st);
    Drives::Drive drive = drives.through(deviceOf(folder), folderFd);
    if (deviceOf(st) == deviceOf(folder)) {
        file->targetMounts = drives.mountsOf(deviceOf(folder), quint64(folder.stx_ino), folderFd);
    } else {
        // A drive mounted below the target folder: its mount is recorded too, so that once it is
        // unmounted its bare mount point is not taken for it. Asked through the file's own folder.
        const int slash = relative.lastIndexOf('/');
        file->targetMounts = drives.mountsThrough(deviceOf(folder), quint64(folder.stx_ino), folderFd, deviceOf(st),
                                                  slash > 0 ? relative.left(slash) : QByteArray());
        const int fd = slash > 0 ? ::openat(folderFd, relative.left(slash).constData(),
                                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)
                                 : -1;
        drive = fd >= 0 ? drives.through(deviceOf(st), fd) : drives.of(deviceOf(st), file->path);
        if (fd >= 0) ::close(fd);
    }
    file->fileSystem = drive.fileSystem;
    file->inodeKept = drive.inodeKept;
    return file;
}

std::shared_ptr<const PlacedFile> PlacedFile::at(const QString& path) {
    Drives drives;
    return at(path, drives);
}

PlacedFile::Presence PlacedFile::presence(Drives& drives, int* error) const {
    struct statx st {};
    if (path.isEmpty()) return Presence::Gone;
    if (!freshStat(AT_FDCWD, path.constData(), st)) {
        const int err = errno;
        if (error) *error = err;
        // Only a drive that answers says a file is not there; anything else says nothing of it.
        return err == ENOENT || err == ENOTDIR ? Presence::Gone : Presence::NoAnswer;
    }
    if (!S_ISREG(st.stx_mode) || qint64(st.stx_size) != size) return Presence::Gone;
    // Where the drive makes its inode numbers up, a number met again may be another file's.
    if (!inodeKept) return modifiedNsOf(st) == modifiedNs ? Presence::There : Presence::Gone;
    return quint64(st.stx_ino) == inode && drives.of(deviceOf(st), path).fileSystem == fileSystem
               ? Presence::There
               : Presence::Gone;
}

bool PlacedFile::stillThere(Drives& drives) const { return presence(drives) == Presence::There; }

bool PlacedFile::stillThere() const {
    Drives drives;
    return stillThere(drives);
}
