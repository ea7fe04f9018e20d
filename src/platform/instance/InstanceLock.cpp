#include "platform/instance/InstanceLock.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/instance/UserFolders.h"

namespace {
std::unique_ptr<QLockFile> makeLock(const QString& path) {
    auto lock = std::make_unique<QLockFile>(path);
    // Stale only when its owner is gone, never by age: the first copy may run for weeks.
    lock->setStaleLockTime(0);
    return lock;
}

// Why a lock file cannot be written in `folder` (QLockFile keeps the system's reason to
// itself): a probe file made and removed the same way.
QString probe(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/.ferrylark-lock-probe-") +
                                              QString::number(::getpid()));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return QString::fromLocal8Bit(std::strerror(errno));
    const bool wrote = ::write(fd, "0\n", 2) == 2;
    const int e = errno;
    ::close(fd);
    ::unlink(path.constData());
    return wrote ? QStringLiteral("the lock file cannot be written") : QString::fromLocal8Bit(std::strerror(e));
}
}  // namespace

QString InstanceLock::fileName(const QString& name) {
    QString safe = name;
    safe.replace('/', '_');
    return safe + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(const QString& name, const QString& folder) : name_(name), folder_(folder) {
    const QString first = folder.isEmpty() ? runtimeFolder() : folder;
    path_ = (first.isEmpty() ? QStringLiteral("/nonexistent") : first) + '/' + fileName(name);
}

InstanceLock::Result InstanceLock::tryAcquire() {
    if (lock_ && lock_->isLocked()) return Result::Acquired;
    QStringList why;
    QStringList tried;
    // The later places are made only when the earlier ones cannot hold the lock.
    for (const bool all : {false, true}) {
        QList<UserFolders::Place> places;
        if (!folder_.isEmpty()) places.append({folder_, QString()});
        else places = UserFolders::runtimePlaces(all);
        for (const UserFolders::Place& place : places) {
            if (tried.contains(place.folder)) continue;
            tried << place.folder;
            if (!place.why.isEmpty()) {
                why << place.folder + QStringLiteral(": ") + place.why;
                continue;
            }
            const QString path = place.folder + '/' + fileName(name_);
            auto lock = makeLock(path);
            if (lock->tryLock(0)) {
                path_ = path;
                lock_ = std::move(lock);
                whyNot_.clear();
                return Result::Acquired;
            }
            if (lock->error() == QLockFile::LockFailedError) {
                path_ = path;
                return Result::HeldElsewhere;
            }
            why << place.folder + QStringLiteral(": ") + probe(place.folder);
        }
        if (!folder_.isEmpty()) break;
    }
    whyNot_ = why.isEmpty() ? QStringLiteral("no runtime folder") : why.join(QStringLiteral("; "));
    return Result::CannotCreate;
}

bool InstanceLock::held() const { return lock_ && lock_->isLocked(); }

QString InstanceLock::runtimeFolder() { return UserFolders::runtimeFolder(); }

qint64 InstanceLock::holder(const QString& name) {
    for (const bool all : {false, true}) {
        for (const UserFolders::Place& place : UserFolders::runtimePlaces(all)) {
            if (!place.why.isEmpty()) continue;
            const QString path = place.folder + '/' + fileName(name);
            if (!QFile::exists(path)) continue;
            QLockFile lock(path);
            qint64 pid = 0;
            QString host, app;
            if (lock.getLockInfo(&pid, &host, &app)) return pid;
        }
    }
    return 0;
}
