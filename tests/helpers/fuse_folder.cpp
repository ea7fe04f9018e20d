// Test helper: a FUSE file system that shows a folder of this computer (every call passed
// on to the file below), as bindfs or an encrypted folder does, and notes, one line each
// appended to LOG, fields parted by tabs, the calls that give a file its name and those
// that sync: "rename FROM TO", "link FROM TO", "fsync INODE PATH" (the inode of the file
// below, the name it has now) and "fsyncdir PATH" (paths as the mount shows them, from
// its root). With --fsync-fails it answers every fsync with EIO, as a daemon whose own
// drive cannot keep the data does; with --name-sync-fails only the syncs that would keep a
// name: an fsync of a file under a name a rename or link gave it, and every fsyncdir.
// With --renumber it numbers its files anew at each mount, as FAT or an encrypting driver
// may: every inode number is shown moved by a number of this mount's own.
// With --delay MS every look at a file (not a folder) answers after MS milliseconds, as a
// share far away does (a stat asks twice: the name's look-up, then the attributes).
// With --delay-every MS every look at a name or its attributes (folders too, and names that
// are not there) answers after MS milliseconds, as a drive that answers each request slowly.
// With --delay-missing MS a look at a name that is not there answers after MS milliseconds,
// as a share far away says "no such file" only after its round trip too.
// With --keep-answers SECONDS the kernel keeps each answer (a name's look-up, a file's
// attributes) for SECONDS, as a share mounted with long cache times does: only a stat that
// asks the daemon afresh learns that a file went meanwhile on the share's other side.
// With --threads it answers several calls at once, as a share that keeps many requests in
// flight does (otherwise one at a time).
// With --stale-after-link the kernel keeps each answer for 3 s, and the answer that names a
// file by link says it is 50 bytes larger and a second older than it is, as an encrypting
// driver's answer of the file below: only a stat that asks the daemon afresh sees the file.
// With --eio NAME every look at a file named NAME answers EIO, as one bad sector does.
// With --hold-writes FILE every write waits, once read, for as long as FILE exists, as a
// daemon whose own link stopped while it held a write: the writer can't be interrupted.
// --hold-later-writes FILE holds the same way only the writes past a file's start: a copy
// begun while FILE exists stops in its first file's middle, however fast it runs.
// --stop-later-writes FILE answers such a write, then reads no call at all for as long as
// FILE exists, as a daemon stopped between two calls: the writer's next call waits unread
// (one call at a time only).
// Usage: fuse_folder [--delay MS] [--delay-every MS] [--delay-missing MS] [--keep-answers SECONDS] [--own-file NAME]
//                    [--renumber] [--fsync-fails | --name-sync-fails] [--no-rename-flags]
//                    [--sync-by-path] [--threads] [--stale-after-link]
//                    [--eio NAME] [--hold-writes FILE | --hold-later-writes FILE |
//                    --stop-later-writes FILE] FOLDER MOUNTPOINT LOG
// It runs in the foreground until the mount point is unmounted; the mount table names it
// by FOLDER ("fuse.fuse_folder").
// With --own-file NAME it writes a file of its own, NAME, into each folder it
// makes, and never syncs it, as an encrypted folder writes its key of each folder: 1 MiB,
// the folder's path from the root and a newline over and over. The mount does not show it;
// removing the folder removes it.
#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

int g_folder = -1;
bool g_fsyncFails = false;
bool g_nameSyncFails = false;
uint64_t g_inodeShift = 0;
std::string g_log;
std::string g_ownFile;  // --own-file
long g_delayMs = 0;      // --delay
long g_delayMissingMs = 0;  // --delay-missing
long g_delayEveryMs = 0;    // --delay-every
double g_keepAnswers = 0;    // --keep-answers
// --no-rename-flags: a rename with flags (RENAME_NOREPLACE) is answered EINVAL, as daemons
// without it answer. --sync-by-path: an fsync finds its file by the name it has, as daemons
// that pass it on by path do: a file whose name was unlinked is not found (ENOENT).
bool g_noRenameFlags = false;
bool g_syncByPath = false;
bool g_threads = false;        // --threads
bool g_staleAfterLink = false;  // --stale-after-link
std::string g_eioName;          // --eio
std::string g_holdWrites;       // --hold-writes, --hold-later-writes
bool g_holdLaterOnly = false;   // --hold-later-writes
std::string g_stopReads;        // --stop-later-writes
bool g_readsStopped = false;    // a write past a file's start was answered with g_stopReads there
// Paths given by a rename or link and not removed since, and those whose next answer is
// stale (--stale-after-link); under g_mutex, as calls may come on several threads.
std::mutex g_mutex;
std::set<std::string> g_named;
std::set<std::string> g_stale;

void pauseMs(long ms) {
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FILE* log = std::fopen(g_log.c_str(), "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

// The path below the folder ("." for the folder itself).
const char* below(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

int answer(int rc) { return rc < 0 ? -errno : 0; }

void* opInit(fuse_conn_info* conn, fuse_config* cfg) {
    // Several look-ups in one folder at once, as a share that answers many requests does.
    if (g_threads && (conn->capable & FUSE_CAP_PARALLEL_DIROPS)) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    cfg->use_ino = 1;
    // Every look goes to the folder below: no time in which the kernel keeps an old answer.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    if (g_keepAnswers > 0) {
        cfg->entry_timeout = g_keepAnswers;
        cfg->attr_timeout = g_keepAnswers;
    }
    if (g_staleAfterLink) {
        cfg->entry_timeout = 3;
        cfg->attr_timeout = 3;
    }
    if (g_syncByPath) cfg->hard_remove = 1;  // an unlinked open file keeps no hidden name
    return nullptr;
}

bool namedEio(const char* path) {
    if (g_eioName.empty() || !path) return false;
    const char* slash = std::strrchr(path, '/');
    return g_eioName == (slash ? slash + 1 : path);
}

int opGetattr(const char* path, struct stat* st, fuse_file_info* fi) {
    const int rc = fi ? answer(::fstat(int(fi->fh), st)) : answer(::fstatat(g_folder, below(path), st, AT_SYMLINK_NOFOLLOW));
    st->st_ino += g_inodeShift;
    if (g_delayMs > 0 && rc == 0 && !S_ISDIR(st->st_mode)) pauseMs(g_delayMs);
    if (g_delayMissingMs > 0 && rc == -ENOENT) pauseMs(g_delayMissingMs);
    if (g_delayEveryMs > 0) pauseMs(g_delayEveryMs);
    if (rc == 0 && !S_ISDIR(st->st_mode) && namedEio(path)) return -EIO;
    if (rc == 0 && g_staleAfterLink && path) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_stale.erase(path) > 0) {
            st->st_size += 50;
            st->st_mtim.tv_sec -= 1;
        }
    }
    return rc;
}

int opReadlink(const char* path, char* buf, size_t size) {
    const ssize_t n = ::readlinkat(g_folder, below(path), buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

int opReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const int fd = ::openat(g_folder, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = e->d_ino + g_inodeShift;
        st.st_mode = mode_t(DTTOIF(e->d_type));
        if (!g_ownFile.empty() && g_ownFile == e->d_name) continue;
        if (fill(buf, e->d_name, &st, 0, fuse_fill_dir_flags(0))) break;
    }
    ::closedir(dir);
    return 0;
}

int opMkdir(const char* path, mode_t mode) {
    const int rc = answer(::mkdirat(g_folder, below(path), mode));
    if (rc != 0 || g_ownFile.empty()) return rc;
    std::string bytes;
    while (bytes.size() < (1u << 20)) bytes += std::string(path) + '\n';
    bytes.resize(1u << 20);
    const int fd = ::openat(g_folder, (std::string(below(path)) + '/' + g_ownFile).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    return written ? 0 : -EIO;
}
// A folder of ours goes with the file of our own in it, when that is all it holds.
int removeOwnFile(const char* path) {
    const int fd = ::openat(g_folder, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -ENOTDIR;
    }
    bool others = false;
    while (const dirent* e = ::readdir(dir))
        others = others || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") && g_ownFile != e->d_name);
    const int rc = others ? -ENOTEMPTY : answer(::unlinkat(::dirfd(dir), g_ownFile.c_str(), 0));
    ::closedir(dir);
    return rc == -ENOENT ? 0 : rc;
}
int opUnlink(const char* path) {
    const int rc = answer(::unlinkat(g_folder, below(path), 0));
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_named.erase(path);
    }
    return rc;
}
int opRmdir(const char* path) {
    if (const int rc = g_ownFile.empty() ? 0 : removeOwnFile(path); rc != 0) return rc;
    return answer(::unlinkat(g_folder, below(path), AT_REMOVEDIR));
}
int opSymlink(const char* to, const char* path) { return answer(::symlinkat(to, g_folder, below(path))); }
int opLink(const char* from, const char* to) {
    const int rc = answer(::linkat(g_folder, below(from), g_folder, below(to), 0));
    if (rc == 0) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_named.insert(to);
            // The look-up that answers the link comes next.
            if (g_staleAfterLink) g_stale.insert(to);
        }
        note(std::string("link\t") + from + '\t' + to);
    }
    return rc;
}
int opRename(const char* from, const char* to, unsigned int flags) {
    if (g_noRenameFlags && flags) return -EINVAL;
    const int rc = answer(::renameat2(g_folder, below(from), g_folder, below(to), flags));
    if (rc == 0) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_named.erase(from);
            g_named.insert(to);
        }
        note(std::string("rename\t") + from + '\t' + to);
    }
    return rc;
}
int opChmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi) return answer(::fchmod(int(fi->fh), mode));
    return answer(::fchmodat(g_folder, below(path), mode, 0));
}
int opChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    if (fi) return answer(::fchown(int(fi->fh), uid, gid));
    return answer(::fchownat(g_folder, below(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}
int opTruncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi) return answer(::ftruncate(int(fi->fh), size));
    const int fd = ::openat(g_folder, below(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int rc = answer(::ftruncate(fd, size));
    ::close(fd);
    return rc;
}
int opUtimens(const char* path, const timespec tv[2], fuse_file_info* fi) {
    if (fi) return answer(::futimens(int(fi->fh), tv));
    return answer(::utimensat(g_folder, below(path), tv, AT_SYMLINK_NOFOLLOW));
}

int opCreate(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = ::openat(g_folder, below(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}
int opOpen(const char* path, fuse_file_info* fi) {
    const int fd = ::openat(g_folder, below(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}
int opRead(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(int(fi->fh), buf, size, offset);
    return n < 0 ? -errno : int(n);
}
int opWrite(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const bool holds = !g_holdWrites.empty() && (offset > 0 || !g_holdLaterOnly);
    while (holds && ::access(g_holdWrites.c_str(), F_OK) == 0) pauseMs(20);
    const ssize_t n = ::pwrite(int(fi->fh), buf, size, offset);
    if (!g_stopReads.empty() && offset > 0 && ::access(g_stopReads.c_str(), F_OK) == 0) g_readsStopped = true;
    return n < 0 ? -errno : int(n);
}
int opStatfs(const char*, struct statvfs* st) { return answer(::fstatvfs(g_folder, st)); }
int opRelease(const char*, fuse_file_info* fi) {
    ::close(int(fi->fh));
    return 0;
}
int opFsync(const char* path, int dataOnly, fuse_file_info* fi) {
    struct stat st {};
    if (::fstat(int(fi->fh), &st) == 0)
        note("fsync\t" + std::to_string(st.st_ino) + '\t' + (path ? path : ""));
    if (g_syncByPath && !path) return -ENOENT;
    bool named = false;
    if (path) {
        std::lock_guard<std::mutex> lock(g_mutex);
        named = g_named.count(path) > 0;
    }
    if (g_fsyncFails || (g_nameSyncFails && named)) return -EIO;
    return answer(dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}
int opFsyncdir(const char* path, int dataOnly, fuse_file_info*) {
    note(std::string("fsyncdir\t") + path);
    if (g_fsyncFails || g_nameSyncFails) return -EIO;
    const int fd = ::openat(g_folder, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int rc = answer(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
    ::close(fd);
    return rc;
}
int opFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    return answer(::fallocate(int(fi->fh), mode, offset, length));
}

// fuse_main's single-threaded run, with a pause before each read while g_readsStopped holds.
int runStoppingReads(int argc, char** argv, const fuse_operations& ops) {
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    fuse_cmdline_opts opts {};
    if (fuse_parse_cmdline(&args, &opts) != 0 || !opts.mountpoint) return 2;
    fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
    int rc = 1;
    if (f && fuse_mount(f, opts.mountpoint) == 0) {
        fuse_session* se = fuse_get_session(f);
        if (fuse_set_signal_handlers(se) == 0) {
            fuse_buf buf {};
            rc = 0;
            while (!fuse_session_exited(se)) {
                while (g_readsStopped && ::access(g_stopReads.c_str(), F_OK) == 0 && !fuse_session_exited(se))
                    pauseMs(20);
                g_readsStopped = false;
                const int got = fuse_session_receive_buf(se, &buf);
                if (got == -EINTR) continue;
                if (got <= 0) {
                    rc = got < 0 ? 1 : 0;
                    break;
                }
                fuse_session_process_buf(se, &buf);
            }
            std::free(buf.mem);
            fuse_remove_signal_handlers(se);
        }
        fuse_unmount(f);
    }
    if (f) fuse_destroy(f);
    std::free(opts.mountpoint);
    fuse_opt_free_args(&args);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    // Options in any order before the three names.
    for (; arg < argc; ++arg) {
        const char* a = argv[arg];
        const bool valued = arg + 1 < argc;
        if (std::strcmp(a, "--delay") == 0 && valued) g_delayMs = std::atol(argv[++arg]);
        else if (std::strcmp(a, "--delay-missing") == 0 && valued) g_delayMissingMs = std::atol(argv[++arg]);
        else if (std::strcmp(a, "--delay-every") == 0 && valued) g_delayEveryMs = std::atol(argv[++arg]);
        else if (std::strcmp(a, "--keep-answers") == 0 && valued) g_keepAnswers = std::atof(argv[++arg]);
        else if (std::strcmp(a, "--own-file") == 0 && valued) g_ownFile = argv[++arg];
        else if (std::strcmp(a, "--eio") == 0 && valued) g_eioName = argv[++arg];
        else if (std::strcmp(a, "--hold-writes") == 0 && valued) g_holdWrites = argv[++arg];
        else if (std::strcmp(a, "--stop-later-writes") == 0 && valued) g_stopReads = argv[++arg];
        else if (std::strcmp(a, "--hold-later-writes") == 0 && valued) {
            g_holdWrites = argv[++arg];
            g_holdLaterOnly = true;
        }
        else if (std::strcmp(a, "--renumber") == 0) g_inodeShift = uint64_t(::getpid()) << 32;
        else if (std::strcmp(a, "--fsync-fails") == 0) g_fsyncFails = true;
        else if (std::strcmp(a, "--name-sync-fails") == 0) g_nameSyncFails = true;
        else if (std::strcmp(a, "--no-rename-flags") == 0) g_noRenameFlags = true;
        else if (std::strcmp(a, "--sync-by-path") == 0) g_syncByPath = true;
        else if (std::strcmp(a, "--threads") == 0) g_threads = true;
        else if (std::strcmp(a, "--stale-after-link") == 0) g_staleAfterLink = true;
        else break;
    }
    if (argc - arg != 3 || (g_fsyncFails && g_nameSyncFails) || (!g_stopReads.empty() && g_threads)) {
        std::fprintf(stderr, "usage: fuse_folder [--delay MS] [--delay-every MS] [--delay-missing MS] [--keep-answers SECONDS] [--own-file NAME] [--renumber] [--fsync-fails | --name-sync-fails] [--no-rename-flags] [--sync-by-path] [--threads] [--stale-after-link] [--eio NAME] [--hold-writes FILE | --hold-later-writes FILE | --stop-later-writes FILE] FOLDER MOUNTPOINT LOG\n");
        return 2;
    }
    const char* folder = argv[arg];
    g_folder = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_folder < 0) {
        std::perror(folder);
        return 2;
    }
    g_log = argv[arg + 2];
    ::umask(0);

    fuse_operations ops {};
    ops.init = opInit;
    ops.getattr = opGetattr;
    ops.readlink = opReadlink;
    ops.readdir = opReaddir;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.link = opLink;
    ops.rename = opRename;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.truncate = opTruncate;
    ops.utimens = opUtimens;
    ops.create = opCreate;
    ops.open = opOpen;
    ops.read = opRead;
    ops.write = opWrite;
    ops.statfs = opStatfs;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.fsyncdir = opFsyncdir;
    ops.fallocate = opFallocate;

    const std::string fsname = std::string("fsname=") + folder;
    std::vector<char*> args{argv[0], const_cast<char*>("-f")};
    if (!g_threads) args.push_back(const_cast<char*>("-s"));
    args.push_back(const_cast<char*>("-o"));
    args.push_back(const_cast<char*>(fsname.c_str()));
    args.push_back(argv[arg + 1]);
    args.push_back(nullptr);
    if (g_stopReads.empty()) return fuse_main(int(args.size()) - 1, args.data(), &ops, nullptr);
    return runStoppingReads(int(args.size()) - 1, args.data(), ops);
}
