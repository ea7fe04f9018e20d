#include "model/PlacedFile.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace {
// The kernel's question for a file system's UUID (Linux 6.5 on; older kernels refuse it).
struct FsUuid {
    __u8 len;
    __u8 uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);

bool statOf(const QByteArray& path, struct stat& st) { return !path.isEmpty() && ::lstat(path.constData(), &st) == 0; }

qint64 modifiedNsOf(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Drives whose inode numbers are made up when a file is read in, not kept on the drive.
bool keepsInodeNumbers(unsigned long type) {
    switch (type) {
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x65735546UL:  // FUSE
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

bool allZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k)
        if (bytes[k] != 0) return false;
    return true;
}

// The drive of the folder holding `path`. Its name is the file system's fsid where the
// kernel takes it from the volume (ext4, btrfs, tmpfs), else the volume's UUID (xfs and
// others give the device number as fsid), else, where a drive has neither, the device.
PlacedFile::Drives::Drive driveOf(quint64 device, const QByteArray& path) {
    PlacedFile::Drives::Drive drive;
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : slash == 0 ? QByteArray("/") : QByteArray(".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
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
    } else {
        name = fnv1a(fnv1a(name, "dev", 3), &device, sizeof device);
    }
    if (fd >= 0) ::close(fd);
    drive.fileSystem = name;
    return drive;
}
}  // namespace

PlacedFile::Drives::Drive PlacedFile::Drives::of(quint64 device, const QByteArray& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = known_.find(device); found != known_.end()) return found->second;
    }
    const Drive drive = driveOf(device, path);  // outside the lock: a FUSE drive may be slow to answer
    std::lock_guard<std::mutex> lock(mutex_);
    return known_.emplace(device, drive).first->second;
}

void PlacedFile::Drives::forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    known_.clear();
}

std::shared_ptr<const PlacedFile> PlacedFile::at(const QString& path, Drives& drives) {
    QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (!statOf(encoded, st)) return nullptr;
    auto file = std::make_shared<PlacedFile>();
    encoded.squeeze();  // kept for every copied item of a large device
    file->path = std::move(encoded);
    file->inode = quint64(st.st_ino);
    file->size = qint64(st.st_size);
    file->modifiedNs = modifiedNsOf(st);
    const Drives::Drive drive = drives.of(quint64(st.st_dev), file->path);
    file->fileSystem = drive.fileSystem;
    file->inodeKept = drive.inodeKept;
    return file;
}

std::shared_ptr<const PlacedFile> PlacedFile::at(const QString& path) {
    Drives drives;
    return at(path, drives);
}

bool PlacedFile::stillThere(Drives& drives) const {
    struct stat st {};
    if (!statOf(path, st) || !S_ISREG(st.st_mode) || qint64(st.st_size) != size) return false;
    if (quint64(st.st_ino) == inode && drives.of(quint64(st.st_dev), path).fileSystem == fileSystem) return true;
    return !inodeKept && modifiedNsOf(st) == modifiedNs;
}

bool PlacedFile::stillThere() const {
    Drives drives;
    return stillThere(drives);
}
