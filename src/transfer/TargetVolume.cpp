#include "transfer/TargetVolume.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devices/MediaFileCopy.h"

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

}  // namespace

NamePolicy probeNames(int folderFd) {
    // Temporaries' names: a run sweeps what a killed one left of them.
    NamePolicy policy;
    if (!creates(folderFd, MediaFileCopy::temporaryName() + MediaFileCopy::NamesProbeTail))
        policy.sanitize = creates(folderFd, MediaFileCopy::temporaryName());
    return policy;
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
