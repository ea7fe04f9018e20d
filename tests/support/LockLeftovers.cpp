/*
 * Puts one chosen kind of leftover on disk with direct file calls. lay() picks the case;
 * lockText() builds the text for the kinds that look like a real lock, and endedProcess() supplies
 * a PID for the dead one. The lock path should be free beforehand, since mkdir, symlink and mkfifo
 * refuse a name that exists.
 */
#include "support/LockLeftovers.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestEnv.h"

namespace LockLeftovers {
namespace {

QByteArray lockText(qint64 pid, const QString& program) {
    return QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() + '\n';
}

// The child exits at once and is reaped by waitpid; unreaped it would stay a zombie, whose PID
// still counts as existing. _exit skips the exit handlers and stream buffers the child inherited
// from the test program. Gives -1 when fork fails.
qint64 endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return child;
}

}  // namespace

// For "/tmp/a/lock" this gives "/tmp/a/another-file".
QString linkTarget(const QString& lockPath) { return QFileInfo(lockPath).path() + QStringLiteral("/another-file"); }

QString lay(Kind kind, const QString& lockPath, qint64 ownPid, const QString& program) {
    const QByteArray native = QFile::encodeName(lockPath);
    const auto put = [&](const QByteArray& bytes) {
        return TestEnv::putFile(lockPath, bytes) ? QString() : QStringLiteral("cannot write ") + lockPath;
    };
    switch (kind) {
    case Kind::OwnPid: return put(lockText(ownPid, program));
    case Kind::DeadPid: return put(lockText(endedProcess(), program));
    case Kind::Empty: return put({});
    // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
    // and E is one.
    case Kind::Damaged: return put(QByteArrayLiteral("\x7f" "ELF\x02\x01\n-12x\n\n"));
    case Kind::UnreadableOwn:
    case Kind::UnreadableOthers:
        if (kind == Kind::UnreadableOthers && ::geteuid() != 0) return QStringLiteral("only root gives a file away");
        // The text goes in first, while the file still has its normal owner and mode; the mode
        // drops to 0 last.
        if (const QString why = put(lockText(ownPid, program)); !why.isEmpty()) return why;
        if (kind == Kind::UnreadableOthers && ::chown(native.constData(), 65534, 65534) != 0)
            return QStringLiteral("chown refused");
        ::chmod(native.constData(), 0);
        return QString();
    case Kind::EmptyFolder: return ::mkdir(native.constData(), 0700) == 0 ? QString() : QStringLiteral("mkdir refused");
    case Kind::FolderWithFile:
        if (::mkdir(native.constData(), 0700) != 0) return QStringLiteral("mkdir refused");
        return TestEnv::putFile(lockPath + QStringLiteral("/inside"), "x") ? QString() : QStringLiteral("cannot write");
    case Kind::DanglingLink:
        return ::symlink("/nonexistent/ferrylark-lock", native.constData()) == 0 ? QString()
                                                                                : QStringLiteral("symlink refused");
    case Kind::LinkToFile:
        if (!TestEnv::putFile(linkTarget(lockPath), kTargetBytes)) return QStringLiteral("cannot write the target");
        return ::symlink(QFile::encodeName(linkTarget(lockPath)).constData(), native.constData()) == 0
                   ? QString()
                   : QStringLiteral("symlink refused");
    case Kind::Fifo: return ::mkfifo(native.constData(), 0600) == 0 ? QString() : QStringLiteral("mkfifo refused");
    }
    // Reached only by a value outside the enumerators, as each listed kind returns from its own
    // case.
    return QStringLiteral("unknown kind");
}

}  // namespace LockLeftovers
