/*
 * Reads processes from the text files under a proc root, signals, launches and raises them, and
 * offers an in-memory table for tests. processes() fetches the boot time and tick rate once and
 * passes them with each numeric directory to read(), which feeds the small files to the static
 * parsers and joins the results in a ProcessInfo. The current table and the window raiser share
 * one mutex, held only while they are fetched or replaced, not while they are used.
 */
#include "platform/processes/ProcessTable.h"
#include "platform/processes/Spawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
std::shared_ptr<ProcessTable> g_table;
std::function<void()> g_raiser;

// A file that cannot be opened reads as empty, which the parsers below report as missing or
// unknown. Content past 64 KiB is cut off.
QByteArray readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return {};
    return f.read(64 * 1024);
}
}  // namespace

QString ProcessInfo::programName() const {
    if (!executable.isEmpty()) {
        // A replaced binary reads "/path/prog (deleted)".
        QString exe = executable;
        // The suffix is ten characters with its blank: "/usr/bin/prog (deleted)" becomes
        // "/usr/bin/prog".
        if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
        return QFileInfo(exe).fileName();
    }
    if (!arguments.isEmpty() && !arguments.first().isEmpty()) return QFileInfo(arguments.first()).fileName();
    return name;
}

std::optional<QList<ProcessInfo>> ProcessTable::userProcesses() const {
    auto all = processes();
    if (!all) return std::nullopt;
    QList<ProcessInfo> mine;
    const uint me = ownUid();
    for (const ProcessInfo& p : *all)
        if (p.uid == me) mine.append(p);
    return mine;
}

// Scans the full list, which serves any table; LinuxProcessTable overrides it to read just the one
// directory.
std::optional<ProcessInfo> ProcessTable::process(qint64 pid) const {
    const auto all = processes();
    if (!all) return std::nullopt;
    for (const ProcessInfo& p : *all)
        if (p.pid == pid) return p;
    return std::nullopt;
}

std::shared_ptr<ProcessTable> ProcessTable::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Created on first use, and again on the first call after setCurrent(nullptr).
    if (!g_table) g_table = std::make_shared<LinuxProcessTable>();
    return g_table;
}

void ProcessTable::setCurrent(std::shared_ptr<ProcessTable> table) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_table = std::move(table);
}

void ProcessTable::setOwnWindowRaiser(std::function<void()> raiser) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_raiser = std::move(raiser);
}

std::function<void()> ProcessTable::ownWindowRaiser() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_raiser;
}

// --- Linux ---

bool LinuxProcessTable::parseStatus(const QByteArray& status, QString* name, uint* uid) {
    bool haveName = false, haveUid = false;
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Name:")) {
            // The name is everything after the tab; it may hold blanks.
            QByteArray v = line.mid(5);
            while (!v.isEmpty() && (v[0] == '\t' || v[0] == ' ')) v.remove(0, 1);
            if (name) *name = QString::fromUtf8(v);
            haveName = true;
        } else if (line.startsWith("Uid:")) {
            // The line lists the real, effective, saved and file system ids in that order.
            // "Uid:\t1000\t0\t0\t0" simplifies to "1000 0 0 0" and yields 1000, so a set-uid
            // program still counts as its caller's.
            const QList<QByteArray> f = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint v = f.isEmpty() ? 0 : f.first().toUInt(&ok);
            if (!ok) return false;
            if (uid) *uid = v;
            haveUid = true;
        }
    }
    return haveName && haveUid;
}

QStringList LinuxProcessTable::parseCmdline(const QByteArray& cmdline) {
    QStringList out;
    if (cmdline.isEmpty()) return out;
    QByteArray text = cmdline;
    // The last NUL ends an argument and does not start another: "ls\0-l\0" must give two entries,
    // not three. Only one is dropped, so a genuinely empty last argument survives.
    if (text.endsWith('\0')) text.chop(1);
    for (const QByteArray& a : text.split('\0')) out.append(QString::fromLocal8Bit(a));
    return out;
}

qint64 LinuxProcessTable::parseStartTicks(const QByteArray& stat) {
    // Searched from the end, because the name may contain ')' while the fields after it cannot: in
    // "7 (a) b) S 1" the first ')' would shift every field.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return -1;
    // After the name: state is field 3, so the start time (field 22) is the 20th.
    const QList<QByteArray> f = stat.mid(close + 1).simplified().split(' ');
    if (f.size() < 20) return -1;
    bool ok = false;
    const qint64 ticks = f[19].toLongLong(&ok);
    return ok && ticks >= 0 ? ticks : -1;
}

qint64 LinuxProcessTable::parseBootTime(const QByteArray& stat) {
    for (const QByteArray& line : stat.split('\n')) {
        if (!line.startsWith("btime ")) continue;
        bool ok = false;
        const qint64 v = line.mid(6).trimmed().toLongLong(&ok);
        return ok ? v : -1;
    }
    return -1;
}

// Only an unreadable status or an ended state makes the process absent. A missing cmdline, exe or
// stat just leaves its fields empty or at -1.
std::optional<ProcessInfo> LinuxProcessTable::read(qint64 pid, qint64 bootTime, long ticksPerSecond) const {
    ProcessInfo p;
    p.pid = pid;
    const QString base = root_ + '/' + QString::number(pid);
    // A process may end while it is read: it is then not there.
    if (!parseStatus(readSmall(base + QStringLiteral("/status")), &p.name, &p.uid)) return std::nullopt;
    p.arguments = parseCmdline(readSmall(base + QStringLiteral("/cmdline")));
    p.executable = QFile::symLinkTarget(base + QStringLiteral("/exe"));
    const QByteArray stat = readSmall(base + QStringLiteral("/stat"));
    // A process that has ended and waits for its parent to reap it (a zombie) runs nothing
    // any more: it is not there, as it will not be a moment later.
    const qsizetype close = stat.lastIndexOf(')');
    // The state letter follows the parenthesis and one blank: in "7 (sh) Z 1" they are at 5 and 7.
    // X marks a dead process.
    if (close >= 0 && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X')) return std::nullopt;
    const qint64 ticks = parseStartTicks(stat);
    p.startTicks = ticks;
    // Whole seconds, rounded down: boot at 1700000000 plus 12345 ticks at 100 per second gives
    // 1700000123. If any part is unknown, startTime stays -1.
    if (ticks >= 0 && bootTime >= 0 && ticksPerSecond > 0) p.startTime = bootTime + ticks / ticksPerSecond;
    return p;
}

std::optional<QList<ProcessInfo>> LinuxProcessTable::processes() const {
    QDir dir(root_);
    if (!dir.exists()) return std::nullopt;
    const qint64 bootTime = parseBootTime(readSmall(root_ + QStringLiteral("/stat")));
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QList<ProcessInfo> out;
    bool sawAny = false;
    for (const QString& e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        // Skips the directories that are not processes, such as "sys".
        if (!ok || pid <= 0) continue;
        // Set before the read, so a process that ends meanwhile still shows that the root holds
        // process directories.
        sawAny = true;
        if (auto p = read(pid, bootTime, ticksPerSecond)) out.append(*p);
    }
    // A mounted /proc shows at least the reading process, so no numeric directory at all means
    // unreadable, not an empty list.
    if (!sawAny) return std::nullopt;
    return out;
}

std::optional<ProcessInfo> LinuxProcessTable::process(qint64 pid) const {
    if (pid <= 0) return std::nullopt;
    return read(pid, parseBootTime(readSmall(root_ + QStringLiteral("/stat"))), ::sysconf(_SC_CLK_TCK));
}

bool LinuxProcessTable::parseOpenForWriting(const QByteArray& fdinfo) {
    for (const QByteArray& line : fdinfo.split('\n')) {
        if (!line.startsWith("flags:")) continue;
        bool ok = false;
        const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
        // The access mode is a two-bit value, and O_RDONLY is 0, so it has to be masked and
        // compared. Octal 0100001 leaves 1 (write only) and counts; 0100000 leaves 0 and does not.
        // Read-write counts too.
        return ok && (flags & O_ACCMODE) != O_RDONLY;
    }
    return false;
}

std::optional<QStringList> LinuxProcessTable::filesOpenForWriting(qint64 pid) const {
    if (pid <= 0) return std::nullopt;
    const QString base = root_ + '/' + QString::number(pid);
    QDir fds(base + QStringLiteral("/fd"));
    // Another user's descriptors usually cannot be listed; that gives nullopt, distinct from an
    // empty list for a process that writes nothing.
    if (!fds.exists() || !fds.isReadable()) return std::nullopt;
    // System keeps links whose target does not exist as a path, which QDir would otherwise leave
    // out.
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QStringList out;
    for (const QString& fd : entries) {
        // A descriptor closed since the listing has no fdinfo any more, reads as empty and is
        // skipped.
        if (!parseOpenForWriting(readSmall(base + QStringLiteral("/fdinfo/") + fd))) continue;
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (!target.isEmpty()) out << target;
    }
    return out;
}

bool LinuxProcessTable::terminate(qint64 pid) {
    // kill() takes 0 and negative numbers as process groups, and -1 as every process it may
    // signal, so these must not get through.
    if (pid <= 0) return false;
    return ::kill(pid_t(pid), SIGTERM) == 0;
}

bool LinuxProcessTable::launchDetached(const QString& program, const QStringList& arguments) {
    return Spawn::detached(program, arguments).pid > 0;
}

bool LinuxProcessTable::bringToFront(qint64 pid) {
    if (pid == ownPid()) {
        // ownWindowRaiser() returns a copy and has released the mutex by now, so the raiser may
        // call the static functions here without deadlocking.
        if (auto raiser = ownWindowRaiser()) raiser();
    }
    return true;
}

qint64 LinuxProcessTable::ownPid() const { return qint64(::getpid()); }
uint LinuxProcessTable::ownUid() const { return uint(::getuid()); }

// --- fake ---

std::optional<QList<ProcessInfo>> FakeProcessTable::processes() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!readable) return std::nullopt;
    return list_;
}

std::optional<QStringList> FakeProcessTable::filesOpenForWriting(qint64 pid) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = openForWriting.constFind(pid);
    if (it == openForWriting.cend()) return std::nullopt;
    return *it;
}

bool FakeProcessTable::terminate(qint64 pid) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    terminated.append(pid);
    // The callback runs with the lock held; the recursive mutex lets it call add() or remove() on
    // this thread. Waiting in it for another thread that uses this table would deadlock.
    if (onTerminate)
        onTerminate(*this, pid);
    else
        remove(pid);
    return true;
}

bool FakeProcessTable::launchDetached(const QString& program, const QStringList& arguments) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    launched.append(QStringList{program} + arguments);
    return onLaunch ? onLaunch(*this, program, arguments) : true;
}

bool FakeProcessTable::bringToFront(qint64 pid) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    raised.append(pid);
    return true;
}

void FakeProcessTable::add(ProcessInfo p) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    list_.append(std::move(p));
}

void FakeProcessTable::remove(qint64 pid) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Removes each entry with this pid, as add() does not check for duplicates; an unknown pid
    // changes nothing.
    list_.removeIf([pid](const ProcessInfo& p) { return p.pid == pid; });
}
