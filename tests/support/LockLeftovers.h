#pragma once
// What may lie in a lock's place when no live process holds the lock: what a copy that
// ended hard left, or what else came to lie there. Laid out for the tests of the instance
// lock itself and of the start's check, which must both take such a place over.
#include <QByteArray>
#include <QString>

namespace LockLeftovers {

enum class Kind {
    OwnPid,  // names the process that looks (a PID namespace of its own hands a dead copy's PID on)
    DeadPid,
    Empty,
    Damaged,
    UnreadableOwn,
    UnreadableOthers,
    EmptyFolder,
    FolderWithFile,
    DanglingLink,
    LinkToFile,
    Fifo,
};

struct Row {
    const char* what;
    Kind kind;
};

inline constexpr Row kRows[] = {
    {"a lock naming the process that looks", Kind::OwnPid},
    {"a dead copy's lock", Kind::DeadPid},
    {"an empty file", Kind::Empty},
    {"damaged text", Kind::Damaged},
    {"our own file that no one may read", Kind::UnreadableOwn},
    {"another user's file that no one may read", Kind::UnreadableOthers},
    {"an empty folder", Kind::EmptyFolder},
    {"a folder with a file in it", Kind::FolderWithFile},
    {"a link that leads nowhere", Kind::DanglingLink},
    {"a link to another file", Kind::LinkToFile},
    {"a FIFO", Kind::Fifo},
};

// Only readable by passing over file permissions: root must lower its capabilities to
// meet it as a user would.
inline bool unreadable(Kind kind) { return kind == Kind::UnreadableOwn || kind == Kind::UnreadableOthers; }

// The file a LinkToFile link leads to, beside the lock, and what it holds.
QString linkTarget(const QString& lockPath);
inline const QByteArray kTargetBytes = QByteArrayLiteral("not a lock\n");

// Lays `kind` at `lockPath` (whose folder exists). A lock's text names a process as a lock
// of the program `program` would: `ownPid` for OwnPid, a process that has ended for
// DeadPid. Empty when laid, else why this machine cannot (only root gives a file away).
QString lay(Kind kind, const QString& lockPath, qint64 ownPid, const QString& program);

}  // namespace LockLeftovers
