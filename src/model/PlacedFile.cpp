#include "model/PlacedFile.h"

#include <QFile>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {
bool statOf(const QByteArray& path, struct stat& st) { return !path.isEmpty() && ::lstat(path.constData(), &st) == 0; }

qint64 modifiedNsOf(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Drives whose inode numbers are made up when a file is read in, not kept on the drive.
bool keepsInodeNumbers(const QByteArray& path) {
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x65735546UL:  // FUSE
        return false;
    default:
        return true;
    }
}
}  // namespace

std::shared_ptr<const PlacedFile> PlacedFile::at(const QString& path) {
    QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    if (!statOf(encoded, st)) return nullptr;
    auto file = std::make_shared<PlacedFile>();
    encoded.squeeze();  // kept for every copied item of a large device
    file->path = std::move(encoded);
    file->device = quint64(st.st_dev);
    file->inode = quint64(st.st_ino);
    file->size = qint64(st.st_size);
    file->modifiedNs = modifiedNsOf(st);
    // One look at the drive's kind per drive, not per copied file: the last answer is kept.
    thread_local quint64 lastDevice = ~quint64(0);
    thread_local bool lastKept = true;
    if (file->device != lastDevice) {
        lastKept = keepsInodeNumbers(file->path);
        lastDevice = file->device;
    }
    file->inodeKept = lastKept;
    return file;
}

bool PlacedFile::stillThere() const {
    struct stat st {};
    if (!statOf(path, st) || !S_ISREG(st.st_mode) || qint64(st.st_size) != size) return false;
    if (quint64(st.st_dev) == device && quint64(st.st_ino) == inode) return true;
    return !inodeKept && modifiedNsOf(st) == modifiedNs;
}
