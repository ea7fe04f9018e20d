#include "model/PlacedFile.h"

#include <QFile>
#include <sys/stat.h>

namespace {
bool statOf(const QByteArray& path, struct stat& st) { return !path.isEmpty() && ::lstat(path.constData(), &st) == 0; }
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
    return file;
}

bool PlacedFile::stillThere() const {
    struct stat st {};
    return statOf(path, st) && quint64(st.st_dev) == device && quint64(st.st_ino) == inode && qint64(st.st_size) == size;
}
