#include "model/PlacedFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

bool statOf(const QByteArray& path, struct stat& st) { return !path.isEmpty() && ::lstat(path.constData(), &st) == 0; }

qint64 modifiedNsOf(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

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

// The drive of the folder holding `path`. Its name is the file system's fsid where the
// kernel takes it from the volume (ext4, btrfs, tmpfs), else the volume's UUID (xfs and
// others give the device number as fsid): the kernel's answer, else udev's record or the
// superblock (kernels before 6.9 lack the question), else, where a drive has neither, the
// device.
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
    } else if (const QByteArray recorded = volumeUuidBytes(device); !recorded.isEmpty()) {
        // The same bytes the kernel's answer gives, so a mark made on one kernel holds on another.
        name = fnv1a(fnv1a(name, "uuid", 4), recorded.constData(), size_t(recorded.size()));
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

PlacedFile::Presence PlacedFile::presence(Drives& drives, int* error) const {
    struct stat st {};
    if (path.isEmpty()) return Presence::Gone;
    if (::lstat(path.constData(), &st) != 0) {
        const int err = errno;
        if (error) *error = err;
        // Only a drive that answers says a file is not there; anything else says nothing of it.
        return err == ENOENT || err == ENOTDIR ? Presence::Gone : Presence::NoAnswer;
    }
    if (!S_ISREG(st.st_mode) || qint64(st.st_size) != size) return Presence::Gone;
    // Where the drive makes its inode numbers up, a number met again may be another file's.
    if (!inodeKept) return modifiedNsOf(st) == modifiedNs ? Presence::There : Presence::Gone;
    return quint64(st.st_ino) == inode && drives.of(quint64(st.st_dev), path).fileSystem == fileSystem
               ? Presence::There
               : Presence::Gone;
}

bool PlacedFile::stillThere(Drives& drives) const { return presence(drives) == Presence::There; }

bool PlacedFile::stillThere() const {
    Drives drives;
    return stillThere(drives);
}
