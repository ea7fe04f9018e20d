#pragma once
// A named lock that other processes of this user see: a file in the user's runtime folder
// that the holder keeps open with flock(2) on it. Held until released or until the process
// ends. The file's own lock is what counts: a file no live process locks is taken over,
// whatever it says (a dead holder's PID, this process's own PID, nothing, garbage), and
// whatever lies in the lock's place that is not a plain file (a folder, a link, a FIFO) is
// set aside; nothing there is ever opened in a way that waits. Where the runtime folder
// cannot hold it (not this user's, not writable, full), the next place of this user's own
// is tried (UserFolders::runtimePlaces), so copies started with the same environment meet
// at the same file.
#include <QString>

class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, CannotCreate };

    // `folder` empty: the user's runtime places, in turn; else that folder only.
    explicit InstanceLock(const QString& name, const QString& folder = QString());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Result tryAcquire();  // does not wait
    // Where the lock is held; before that, where it is tried first.
    QString path() const { return path_; }
    bool held() const { return fd_ >= 0; }
    // After CannotCreate: each place tried and why it could not hold the lock.
    QString whyNot() const { return whyNot_; }

    // The file name of the lock of `name` (in whichever folder).
    static QString fileName(const QString& name);
    // The first usable runtime place of this user (UserFolders::runtimeFolder).
    static QString runtimeFolder();
    // The process a live lock of `name` names on its first line (the first such lock in the
    // user's runtime places), 0 when no live process holds one. Only looks: it makes no
    // folder and takes no lock, so it never stands in a starting holder's way.
    static qint64 holder(const QString& name);
    // Clears a place only the holder of a lock uses (the stand-in's socket beside its lock):
    // whatever lies at `path` is moved away, never opened, and deleted (a folder with
    // something in it stays beside under another name). Why it cannot, empty when done.
    static QString clearPlace(const QString& path);

private:
    void release();

    QString name_;
    QString folder_;
    QString path_;
    QString whyNot_;
    int fd_ = -1;
};
