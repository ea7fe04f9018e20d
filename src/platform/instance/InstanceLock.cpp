#include "platform/instance/InstanceLock.h"

#include <QDir>
#include <QStandardPaths>

InstanceLock::InstanceLock(const QString& name, const QString& folder) {
    QString safe = name;
    safe.replace('/', '_');
    const QString dir = folder.isEmpty() ? runtimeFolder() : folder;
    path_ = dir + '/' + safe + QStringLiteral(".lock");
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
