#include "platform/processes/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The argument vector, alive for the call.
class Argv {
public:
    Argv(const QString& program, const QStringList& arguments) {
        storage_.push_back(QFile::encodeName(program));
        for (const QString& a : arguments) storage_.push_back(a.toLocal8Bit());
        for (QByteArray& s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char* const* get() { return pointers_.data(); }

private:
    std::vector<QByteArray> storage_;
    std::vector<char*> pointers_;
};

// The child starts with no signal blocked and the usual signals at their defaults, whatever
// the calling thread blocks or this program ignores.
class Attributes {
public:
    explicit Attributes(short flags) {
        posix_spawnattr_init(&a_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&a_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&a_, &defaults);
        posix_spawnattr_setflags(&a_, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
    }
    ~Attributes() { posix_spawnattr_destroy(&a_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &a_; }

private:
    posix_spawnattr_t a_;
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&f_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&f_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &f_; }

private:
    posix_spawn_file_actions_t f_;
};

int spawn(pid_t* pid, const QString& program, const QStringList& arguments, FileActions& actions, Attributes& attributes) {
    Argv argv(program, arguments);
    // Last, after the standard channels are in place: nothing past them goes with the
    // program. A descriptor this process was handed without close-on-exec (a caller's lock
    // or pipe) would be held by a stand-in that outlives us, for as long as it runs.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    return posix_spawnp(pid, argv.get()[0], actions.get(), attributes.get(), argv.get(), environ);
}

void reapWhenEnded(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread to spare: it stays a zombie until this program ends.
    }
}

void closeBoth(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

namespace Spawn {

Started detached(const QString& program, const QStringList& arguments, const QString& workingDirectory) {
    Started s;
    FileActions actions;
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(actions.get(), QFile::encodeName(workingDirectory).constData());
    Attributes attributes(POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    if (const int rc = spawn(&pid, program, arguments, actions, attributes); rc != 0) {
        s.error = reason(rc);
        return s;
    }
    reapWhenEnded(pid);
    s.pid = pid;
    return s;
}

Finished run(const QString& program, const QStringList& arguments, int timeoutMs) {
    Finished r;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        r.error = reason(errno);
        return r;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        r.error = reason(errno);
        closeBoth(out);
        return r;
    }
    pid_t pid = 0;
    int rc = 0;
    {
        FileActions actions;
        posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions.get(), out[1], 1);
        posix_spawn_file_actions_adddup2(actions.get(), err[1], 2);
        Attributes attributes(0);
        rc = spawn(&pid, program, arguments, actions, attributes);
    }
    ::close(out[1]);
    ::close(err[1]);
    const int readEnds[2] = {out[0], err[0]};
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        r.error = reason(rc);
        return r;
    }
    r.started = true;
    for (int fd : readEnds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool open[2] = {true, true};
    const auto drain = [&](int i) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(readEnds[i], buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buffer, n);
            } else if (n == 0) {
                open[i] = false;
                return;
            } else if (errno != EINTR) {
                return;
            }
        }
    };
    // Its end wakes the wait at once where the kernel has process handles; else every 20 ms.
    const int ended = int(::syscall(SYS_pidfd_open, pid, 0));
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool exited = false;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            exited = true;
            break;
        }
        if (w < 0 && errno != EINTR) break;  // reaped elsewhere: its code is gone
        int waitMs = ended >= 0 ? -1 : 20;
        if (timeoutMs > 0 && !r.timedOut) {
            const qint64 left = timeoutMs - clock.elapsed();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                r.timedOut = true;
                continue;
            }
            waitMs = waitMs < 0 ? int(left) : std::min<int>(waitMs, int(left));
        }
        pollfd fds[3];
        int n = 0;
        int which[3];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                which[n] = i;
                fds[n++] = {readEnds[i], POLLIN, 0};
            }
        if (ended >= 0) {
            which[n] = -1;
            fds[n++] = {ended, POLLIN, 0};
        }
        if (::poll(fds, nfds_t(n), waitMs) <= 0) continue;
        for (int k = 0; k < n; ++k)
            if (which[k] >= 0 && fds[k].revents) drain(which[k]);
    }
    for (int i = 0; i < 2; ++i)
        if (open[i]) drain(i);  // what it wrote before it ended; what its leftovers write is not waited for
    ::close(out[0]);
    ::close(err[0]);
    if (ended >= 0) ::close(ended);
    if (exited && !r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

}  // namespace Spawn
