#include "platform/instance/InstanceLock.h"

#include <QDir>
#include <QStandardPaths>

namespace {
QString lockPath(const QString& name, const QString& folder) {
    QString safe = name;
    safe.replace('/', '_');
    return (folder.isEmpty() ? InstanceLock::runtimeFolder() : folder) + '/' + safe + QStringLiteral(".lock");
}
}  // namespace

InstanceLock::InstanceLock(const QString& name, const QString& folder) {
    path_ = lockPath(name, folder);
    lock_ = std::make_unique<QLockFile>(path_);
    // Stale only when its owner is gone, never by age: the first copy may run for weeks.
    lock_->setStaleLockTime(0);
}

InstanceLock::Result InstanceLock::tryAcquire() {
    if (lock_->isLocked()) return Result::Acquired;
    if (lock_->tryLock(0)) return Result::Acquired;
    return lock_->error() == QLockFile::LockFailedError ? Result::HeldElsewhere : Result::CannotCreate;
}

bool InstanceLock::held() const { return lock_->isLocked(); }

QString InstanceLock::runtimeFolder() {
    const QString env = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!env.isEmpty() && QDir(env).exists()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

qint64 InstanceLock::holder(const QString& name) {
    QLockFile lock(lockPath(name, QString()));
    qint64 pid = 0;
    QString host, app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}
