#pragma once
// A named lock that other processes of this user see: a QLockFile in the user's runtime
// folder. Held until released or until the process ends; a lock left by a process that
// died is taken over.
#include <QLockFile>
#include <QString>
#include <memory>

class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, CannotCreate };

    // `folder` empty: the user's runtime folder.
    explicit InstanceLock(const QString& name, const QString& folder = QString());
    Result tryAcquire();  // does not wait
    QString path() const { return path_; }
    bool held() const;

    // $XDG_RUNTIME_DIR, else Qt's runtime location for this user.
    static QString runtimeFolder();
    // The process the lock of `name` names as its holder (in the runtime folder), 0 when
    // none; it may have ended since (a lock a dead process left).
    static qint64 holder(const QString& name);

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};
