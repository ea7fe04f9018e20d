// The client side of the stand-in's socket. Blocking POSIX calls with poll() time-outs, so
// worker threads can call it without an event loop.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/applescript/AppleScript.h"
#include "platform/applescript/SocketPath.h"
#include "platform/apps/AppRegistry.h"
#include "platform/instance/InstanceLock.h"
#include "platform/processes/Spawn.h"

namespace {

constexpr qsizetype kMaxReplyBytes = 512 * 1024 * 1024;

enum class Connect { Ok, NobodyListens, Failed };

// On Ok the caller owns the descriptor; on other results fdOut is left untouched.
Connect connectTo(const QString& path, int* fdOut) {
    const SocketPath address(path);
    const QByteArray& p = address.address();
    sockaddr_un addr{};
    // The size must stay below that of sun_path, so that the zeroed structure leaves a terminating
    // zero byte after the path.
    if (p.isEmpty() || p.size() >= qsizetype(sizeof(addr.sun_path))) return Connect::Failed;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Connect::Failed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // errno is saved first because close may change it. ENOENT means there is no socket file,
        // ECONNREFUSED that one is there but nobody accepts on it.
        const int e = errno;
        ::close(fd);
        return (e == ENOENT || e == ECONNREFUSED) ? Connect::NobodyListens : Connect::Failed;
    }
    *fdOut = fd;
    return Connect::Ok;
}

// A started program that ended: gone, or a zombie its new parent has not reaped yet.
bool processAlive(qint64 pid) {
    // Signal 0 only tests whether the process exists. Errors other than ESRCH, such as a lack of
    // permission, still mean that it does.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.read(512);
    // The program name stands in parentheses and may itself contain one, so the search runs from
    // the end. In “12 (a) b) Z 1” the state is the character two after the last parenthesis.
    const qsizetype close = text.lastIndexOf(')');
    return !(close >= 0 && close + 2 < text.size() && text[close + 2] == 'Z');
}

// An idle connection whose peer went away shows as readable (EOF) or hung up.
bool stillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Polls without waiting. Unread bytes also make it answer false, so a connection with stray
    // data is not reused for another request.
    return ::poll(&p, 1, 0) == 0;
}

bool sendAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

enum class Read { Line, Closed, TimedOut, TooLong };

// Collects data until a newline, which is cut off with anything behind it. A peer that closes in
// the middle of a line gives Closed, and the partial text must not be used.
Read readLine(int fd, QByteArray* line, const QDeadlineTimer& deadline) {
    line->clear();
    char buf[64 * 1024];
    qsizetype scanned = 0;
    for (;;) {
        const qsizetype nl = line->indexOf('\n', scanned);
        if (nl >= 0) {
            line->truncate(nl);
            return Read::Line;
        }
        // Remembers how far the search got, so a large reply is not scanned from the beginning
        // after each chunk.
        scanned = line->size();
        if (line->size() > kMaxReplyBytes) return Read::TooLong;
        const qint64 left = deadline.remainingTime();
        if (left == 0) return Read::TimedOut;
        pollfd p{fd, POLLIN, 0};
        // Waits at most a second at a time and then looks at the deadline again: 2500 ms left
        // becomes waits of about 1000, 1000 and 500. A negative remainder means no deadline.
        const int r = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Read::Closed;
        if (r == 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Read::Closed;
        line->append(buf, n);
    }
}

std::mutex g_gateMutex;
std::function<bool()> g_gate;

}  // namespace

// A timed mutex, so that a caller waiting for another's start can give up at its own deadline.
std::timed_mutex& StandInStart::lock() {
    static std::timed_mutex m;
    return m;
}

void StandInStart::setGate(std::function<bool()> mayStart) {
    std::lock_guard<std::mutex> l(g_gateMutex);
    g_gate = std::move(mayStart);
}

bool StandInStart::mayStart() {
    std::function<bool()> gate;
    {
        std::lock_guard<std::mutex> l(g_gateMutex);
        // The gate is copied and then called without the mutex, so a slow gate, or one that calls
        // setGate, does not block or deadlock here. With no gate set, starts are allowed.
        gate = g_gate;
    }
    return !gate || gate();
}

QString StandInStart::refusalFile() {
    return InstanceLock::runtimeFolder() + QStringLiteral("/ferrylark-itunes.refused");
}

QString StandInStart::takeRefusal() {
    // Only a plain file is read: a FIFO or a link left in its place would block or lead
    // elsewhere, and goes.
    const QFileInfo info(refusalFile());
    // exists() follows links and is false for a dangling one, so links are tested separately. Of
    // the two removals below, the first handles links and special files, the second an empty
    // folder.
    if (info.isSymLink() || (info.exists() && !info.isFile())) {
        QFile::remove(refusalFile());
        QDir().rmdir(refusalFile());
        return {};
    }
    QFile file(refusalFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QString reason = QString::fromUtf8(file.read(4096)).trimmed();
    file.close();
    file.remove();
    return reason;
}

QString iTunesSocketPath() { return InstanceLock::runtimeFolder() + QStringLiteral("/ferrylark-itunes.socket"); }

QString standInVersionFile(const QString& programPath) {
    const QFileInfo program(programPath);
    const QString dir = program.absolutePath();
    for (const QString& candidate : {dir + QStringLiteral("/share/ferrylark-itunes/version.plist"),
                                     dir + QStringLiteral("/../share/ferrylark-itunes/version.plist")})
        if (QFileInfo(candidate).isFile()) return QFileInfo(candidate).absoluteFilePath();
    return {};
}

SocketAppleScriptEngine::SocketAppleScriptEngine(QString socketPath)
    : path_(socketPath.isEmpty() ? iTunesSocketPath() : std::move(socketPath)) {}

// Closes only idle connections. One in use belongs to its call, so the calls must have ended
// before the engine is destroyed.
SocketAppleScriptEngine::~SocketAppleScriptEngine() {
    for (int fd : idle_) ::close(fd);
}

// Hands out the most recently returned connection that is still open and closes dead ones on the
// way. The caller owns the result; -1 means it must connect itself.
int SocketAppleScriptEngine::takeConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!idle_.empty()) {
        const int fd = idle_.back();
        idle_.pop_back();
        if (stillOpen(fd)) return fd;
        ::close(fd);
    }
    return -1;
}

// Takes over the descriptor, which must have no reply outstanding, or the next caller would read
// it. With eight already idle, a further one is closed.
void SocketAppleScriptEngine::giveBack(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < 8) {
        idle_.push_back(fd);
        return;
    }
    ::close(fd);
}

// Returning true means only that the process was created; its socket may not accept yet. pid is
// written, and the launch counted, only on success.
bool SocketAppleScriptEngine::startStandIn(qint64* pid) {
    auto entry = AppRegistry::current()->find(AppRegistry::kITunesBundleId);
    if (!entry) return false;
    const Spawn::Started started = Spawn::detached(entry->program, {});
    if (started.pid <= 0) return false;
    if (pid) *pid = started.pid;
    ++launches_;
    return true;
}

AppleScriptReply SocketAppleScriptEngine::connectStarting(const QDeadlineTimer& deadline, int* fd) {
    // Another caller may have started it while this one waited for the lock.
    if (connectTo(path_, fd) == Connect::Ok) return AppleScriptReply::ok({});
    // Asked again although exchange already did, because the gate may have closed while this
    // caller waited for the lock.
    if (!StandInStart::mayStart()) return AppleScriptReply::fail(-600, QStringLiteral("Application isn’t running."));
    qint64 pid = 0;
    if (!startStandIn(&pid)) return AppleScriptReply::fail(-600, QStringLiteral("Application isn’t running."));
    for (;;) {
        const Connect c = connectTo(path_, fd);
        if (c == Connect::Ok) return AppleScriptReply::ok({});
        if (c == Connect::Failed) return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
        // A copy that found another one running ends at once; the other one is then the
        // stand-in to wait for. Only when none runs did the start fail.
        const qint64 holder = AppRegistry::standInOfThisSession();
        if (pid > 0 && !processAlive(pid) && !(holder > 0 && processAlive(holder)))
            return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
        // Tested after the connection attempt, so even a call whose time is nearly used up tries
        // at least once after the start.
        if (deadline.hasExpired()) return AppleScriptReply::fail(-1712, QStringLiteral("AppleEvent timed out."));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Only watches for the socket and never starts anything. The connection that proves readiness goes
// into the pool for the next call. An empty `starting` leaves the deadline as the only limit.
bool SocketAppleScriptEngine::awaitReady(int timeoutMs, const std::function<bool()>& starting) {
    const QDeadlineTimer deadline(std::max(1, timeoutMs));
    for (;;) {
        int fd = -1;
        if (connectTo(path_, &fd) == Connect::Ok) {
            giveBack(fd);
            return true;
        }
        if (deadline.hasExpired() || (starting && !starting())) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

AppleScriptReply SocketAppleScriptEngine::run(const AppleScriptRequest& request) {
    return exchange(AppleScriptWire::encodeRequest(request.handler, request.params, request.property, request.source),
                    request.timeoutMs, true);
}

AppleScriptReply SocketAppleScriptEngine::send(const QString& handler, const QStringList& params, int timeoutMs,
                                               bool launch) {
    return exchange(AppleScriptWire::encodeRequest(handler, params, {}, {}), timeoutMs, launch);
}

AppleScriptReply SocketAppleScriptEngine::exchange(const QByteArray& line, int timeoutMs, bool launch) {
    // At least 1 ms, because a value of -1 would make the timer never expire.
    const QDeadlineTimer deadline(std::max(1, timeoutMs));
    int fd = takeConnection();
    const bool reused = fd >= 0;
    if (fd < 0) {
        const Connect c = connectTo(path_, &fd);
        if (c == Connect::Failed) return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
        if (c == Connect::NobodyListens) {
            if (!launch || !launchAllowed_ || !StandInStart::mayStart())
                return AppleScriptReply::fail(-600, QStringLiteral("Application isn’t running."));
            // Held only for this block, so starts are serialised but the requests that follow are
            // not.
            std::unique_lock<std::timed_mutex> starting(StandInStart::lock(), std::defer_lock);
            if (!starting.try_lock_until(deadline.deadline<std::chrono::steady_clock>()))
                return AppleScriptReply::fail(-1712, QStringLiteral("AppleEvent timed out."));
            const AppleScriptReply failed = connectStarting(deadline, &fd);
            if (failed.error != 0) return failed;
        }
    }
    if (!sendAll(fd, line)) {
        ::close(fd);
        // A pooled connection can die between the check and the send, so the request is tried
        // again with the time that remains. This ends, because each failed connection is closed
        // and a fresh one gets no second try. Failures after a complete send are not retried,
        // since the handler may already have run.
        if (reused) return exchange(line, int(std::max<qint64>(1, deadline.remainingTime())), launch);
        return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
    }
    QByteArray replyLine;
    switch (readLine(fd, &replyLine, deadline)) {
    case Read::Line: break;
    case Read::TimedOut:
        ::close(fd);  // a late answer must not reach the next caller
        return AppleScriptReply::fail(-1712, QStringLiteral("AppleEvent timed out."));
    case Read::TooLong:
        ::close(fd);
        return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
    case Read::Closed:
        ::close(fd);
        return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
    }
    AppleScriptReply reply;
    if (!AppleScriptWire::decodeReply(replyLine, &reply)) {
        ::close(fd);
        return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
    }
    // Reached also when the reply carries a handler's error: the exchange itself was complete, so
    // the connection can be reused.
    giveBack(fd);
    return reply;
}
