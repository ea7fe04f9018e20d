#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <latch>
#include <ostream>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/instance/InstanceLock.h"
#include "support/EnvRestore.h"
#include "support/LockLeftovers.h"
#include "support/NotPassingOverPermissions.h"
#include "support/SkippedRows.h"
#include "support/TestEnv.h"

// Failures name the answer, not its bytes.
void PrintTo(InstanceLock::Result r, std::ostream* out) {
    *out << (r == InstanceLock::Result::Acquired        ? "Acquired"
             : r == InstanceLock::Result::HeldElsewhere ? "HeldElsewhere"
                                                        : "CannotCreate");
}

namespace {

const QString kName = QStringLiteral("Leftover protect123");

QByteArray firstLine(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray("<unreadable>");
}

// Fails a look that waits on a FIFO instead of hanging the test: when the look has not
// come back in time it opens the FIFO's other end, which lets a waiting open() return.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo) : fifo_(QFile::encodeName(fifo)) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) return;
            fired_ = true;
            const int fd = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        });
    }
    ~FifoWatchdog() { finish(); }
    // True when the look came back by itself.
    bool finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        return !fired_;
    }

private:
    QByteArray fifo_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    QTemporaryDir dir;
    auto first = std::make_unique<InstanceLock>("Ferrylark protect123", dir.path());
    EXPECT_EQ(first->tryAcquire(), InstanceLock::Result::Acquired);
    EXPECT_EQ(first->tryAcquire(), InstanceLock::Result::Acquired);  // asking again keeps it
    InstanceLock second("Ferrylark protect123", dir.path());
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::HeldElsewhere);
    InstanceLock other("Other protect123", dir.path());
    EXPECT_EQ(other.tryAcquire(), InstanceLock::Result::Acquired);
    first.reset();
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::Acquired);
}

// Starts released at one moment onto an empty place: however they interleave, one holds
// the lock and every other meets it. No one lets go before all have tried, so two holders
// would hold it at the same time. Many rounds: a start that puts its new file over another's
// loses only when they meet inside that step.
TEST(InstanceLock, StartsAtOneMomentOnAnEmptyPlaceGiveOneHolder) {
    constexpr int kStarts = 8;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        const QString dir = TestEnv::freshFolder(QStringLiteral("at-once%1").arg(round)).posixPath();
        std::vector<std::unique_ptr<InstanceLock>> locks;
        for (int i = 0; i < kStarts; ++i) locks.push_back(std::make_unique<InstanceLock>(kName, dir));
        std::vector<InstanceLock::Result> results(kStarts, InstanceLock::Result::CannotCreate);
        std::latch go(kStarts);
        std::vector<std::thread> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.emplace_back([&, i] {
                go.arrive_and_wait();
                results[size_t(i)] = locks[size_t(i)]->tryAcquire();
            });
        }
        for (std::thread& t : starts) t.join();
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        EXPECT_EQ(std::count(results.begin(), results.end(), InstanceLock::Result::Acquired), 1);
        EXPECT_EQ(std::count(results.begin(), results.end(), InstanceLock::Result::HeldElsewhere), kStarts - 1);
    }
}

TEST(InstanceLock, MissingFolderCannotBeLocked) {
    InstanceLock lock("Ferrylark protect123", "/nonexistent-folder/for-test");
    EXPECT_EQ(lock.tryAcquire(), InstanceLock::Result::CannotCreate);
}

TEST(InstanceLock, LivesInTheUsersRuntimeFolder) {
    // The shared test main points XDG_RUNTIME_DIR at this process's own folder.
    InstanceLock lock("Ferrylark protect123");
    EXPECT_TRUE(lock.path().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + '/'));
    EXPECT_TRUE(lock.path().endsWith("/Ferrylark protect123.lock"));
    InstanceLock slash("a/b");
    EXPECT_TRUE(slash.path().endsWith("/a_b.lock"));
}

// Whatever lies in the lock's place while no live process holds a lock there is no holder:
// the lock is taken there (a new file of ours, naming this process), a second taker meets
// it, and nothing the place led to is touched. Nothing there is waited on (a FIFO).
TEST(InstanceLock, APlaceNoLiveProcessHoldsIsTakenOver) {
    const QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    SkippedRows skipped;
    int n = 0;
    for (const LockLeftovers::Row& row : LockLeftovers::kRows) {
        SCOPED_TRACE(row.what);
        const QString dir = TestEnv::freshFolder(QStringLiteral("leftover%1").arg(++n)).posixPath();
        const QString path = dir + '/' + InstanceLock::fileName(kName);
        if (const QString why = LockLeftovers::lay(row.kind, path, ::getpid(), program); !why.isEmpty()) {
            skipped.add(row.what, why);
            continue;
        }
        std::unique_ptr<NotPassingOverPermissions> asUser;
        if (LockLeftovers::unreadable(row.kind) && ::geteuid() == 0) {
            asUser = std::make_unique<NotPassingOverPermissions>();
            if (!asUser->ok()) {
                skipped.add(row.what, QStringLiteral("root cannot lower its capabilities here"));
                continue;
            }
        }
        auto lock = std::make_unique<InstanceLock>(kName, dir);
        {
            FifoWatchdog watchdog(path);
            EXPECT_EQ(lock->tryAcquire(), InstanceLock::Result::Acquired) << lock->whyNot().toStdString();
            EXPECT_TRUE(watchdog.finish()) << "the look waited on what lies in the lock's place";
        }
        asUser.reset();
        EXPECT_EQ(lock->path(), path);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(firstLine(path), QByteArray::number(qint64(::getpid())));
        InstanceLock second(kName, dir);
        EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::HeldElsewhere);
        if (row.kind == LockLeftovers::Kind::LinkToFile) {
            EXPECT_EQ(TestEnv::bytesOf(LockLeftovers::linkTarget(path)), LockLeftovers::kTargetBytes);
        }
        lock.reset();
        EXPECT_FALSE(QFileInfo::exists(path)) << "a lock let go stays behind";
        EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::Acquired);
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A look at who holds a lock names only a live holder, and makes nothing: no private folder
// in the temporary folders or the cache home, whether or not the runtime folder serves.
TEST(InstanceLock, AHolderIsNamedOnlyWhileItsLockIsLiveAndALookMakesNoFolder) {
    EnvRestore restore({"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"});
    const QString runtime = TestEnv::freshFolder(QStringLiteral("look-runtime")).posixPath();
    const QString tmp = TestEnv::freshFolder(QStringLiteral("look-tmp")).posixPath();
    const QString cache = TestEnv::freshFolder(QStringLiteral("look-cache")).posixPath();
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const auto nothingMade = [&] { return QDir(tmp).isEmpty() && QDir(cache).isEmpty(); };

    EXPECT_EQ(InstanceLock::holder(kName), 0);
    EXPECT_TRUE(nothingMade());
    // A file naming this very process that no one holds: no holder.
    const QString path = runtime + '/' + InstanceLock::fileName(kName);
    ASSERT_EQ(LockLeftovers::lay(LockLeftovers::Kind::OwnPid, path, ::getpid(), QStringLiteral("platform_tests")),
              QString());
    EXPECT_EQ(InstanceLock::holder(kName), 0);
    {
        InstanceLock lock(kName);
        ASSERT_EQ(lock.tryAcquire(), InstanceLock::Result::Acquired);
        EXPECT_EQ(lock.path(), path);
        EXPECT_EQ(InstanceLock::holder(kName), qint64(::getpid()));
    }
    EXPECT_EQ(InstanceLock::holder(kName), 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime + "/missing"));
    EXPECT_EQ(InstanceLock::holder(kName), 0);
    EXPECT_TRUE(nothingMade());
}

}  // namespace
