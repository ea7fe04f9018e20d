/*
 * Turns a socket's path into bytes short enough for a socket address. A path that fits goes
 * through unchanged; a longer one is rewritten to lead through a descriptor of its folder, which
 * is first checked to be that folder. The constructor leaves either an address or a reason, not
 * both.
 */
#include "platform/applescript/SocketPath.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SocketPath::SocketPath(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (native.size() <= MaxBytes) {
        address_ = native;
        return;
    }
    const qsizetype slash = native.lastIndexOf('/');
    // A slash at index 0 is the root, where left(0) would be empty: "/s" splits into "/" and "s".
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
    const QByteArray name = native.mid(slash + 1);
    const auto refuse = [&](const QString& reason) {
        why_ = QStringLiteral("the socket %1 has a path of %2 bytes, more than a socket's %3, and cannot be reached "
                              "through its folder: %4")
                   .arg(path)
                   .arg(native.size())
                   .arg(MaxBytes)
                   .arg(reason);
    };
    folderFd_ = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const QByteArray held = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folderFd_);
    // The process's own view of its descriptors must lead to that very folder.
    struct stat mine {}, there {};
    if (::fstat(folderFd_, &mine) != 0 || ::stat(held.constData(), &there) != 0 || mine.st_dev != there.st_dev ||
        mine.st_ino != there.st_ino) {
        refuse(QStringLiteral("/proc is not this process's"));
        return;
    }
    // With descriptor 7 the prefix takes 16 bytes, leaving 90 for the name.
    const QByteArray through = held + '/' + name;
    if (through.size() > MaxBytes) {
        refuse(QStringLiteral("its name is too long"));
        return;
    }
    address_ = through;
}

SocketPath::~SocketPath() {
    // Ends an address that goes through /proc, so the object must outlive its use.
    if (folderFd_ >= 0) ::close(folderFd_);
}

QString SocketPath::addressText() const { return QFile::decodeName(address_); }
