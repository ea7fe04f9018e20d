#pragma once
// A named lock that other processes of this user see: a QLockFile in the user's runtime
// folder. Held until released or until the process ends; a lock left by a process that
// died is taken over. Where the runtime folder cannot hold it (not this user's, not
// writable, full), the next place of this user's own is tried (UserFolders::runtimePlaces),
// so copies started with the same environment meet at the same file.
#include <QLockFile>
#include <QString>
#include <memory>

class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, CannotCreate };

    // `folder` empty: the user's runtime places, in turn; else that folder only.
    explicit InstanceLock(const QString& name, const QString& folder = QString());
    Result tryAcquire();  // does not wait
    // Where the lock is held; before that, where it is tried first.
    QString path() const { return path_; }
    bool held() const;
    // After CannotCreate: each place tried and why it could not hold the lock.
    QString whyNot() const { return whyNot_; }

    // The file name of the lock of `name` (in whichever folder).
    static QString fileName(const QString& name);
    // The first usable runtime place of this user (UserFolders::runtimeFolder).
    static QString runtimeFolder();
    // The process the lock of `name` names as its holder (the first lock found in the
    // user's runtime places), 0 when none; it may have ended since (a lock a dead process left).
    static qint64 holder(const QString& name);

private:
    QString name_;
    QString folder_;
    QString path_;
    QString whyNot_;
    std::unique_ptr<QLockFile> lock_;
};
