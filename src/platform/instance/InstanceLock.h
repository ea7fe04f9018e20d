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

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};
