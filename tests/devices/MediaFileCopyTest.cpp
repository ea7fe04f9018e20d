// The copy rules shared by both device kinds: chunking, free space, existing targets,
// cancelling, failures (never a half-written target) and the source-path guard.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "devices/MediaFileCopy.h"
#include "support/TestEnv.h"

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;

// A source of a given size whose bytes are a counter pattern; records the sizes asked and
// can fail on one read.
class PatternSource : public MediaFileCopy::Source {
public:
    explicit PatternSource(quint64 size) : size_(size) {}
    quint64 size() const override { return size_; }
    void open() override {
        if (failOpen) throw IOException(QStringLiteral("open"), 5);
    }
    QByteArray read(qint64 maxBytes) override {
        ++reads;
        if (reads == failOnRead) throw IOException(QStringLiteral("read"), 5);
        const qint64 n = qint64(std::min<quint64>(quint64(maxBytes), size_ - pos_));
        returned.append(n);
        QByteArray out(n, Qt::Uninitialized);
        for (qint64 i = 0; i < n; ++i) out[i] = char((pos_ + quint64(i)) % 251);
        pos_ += quint64(n);
        return out;
    }
    bool atEnd() const override { return pos_ >= size_; }

    bool failOpen = false;
    int failOnRead = -1;
    int reads = 0;
    QList<qint64> returned;

private:
    quint64 size_;
    quint64 pos_ = 0;
};

// A huge source that shares one zero buffer, and a sink that only counts: arithmetic of
// files beyond 2 GiB without writing them.
class ZeroSource : public MediaFileCopy::Source {
public:
    explicit ZeroSource(quint64 size) : size_(size), block_(MediaFileCopy::MaxChunk, '\0') {}
    quint64 size() const override { return size_; }
    void open() override {}
    QByteArray read(qint64 maxBytes) override {
        const qint64 n = qint64(std::min<quint64>(quint64(maxBytes), size_ - pos_));
        pos_ += quint64(n);
        maxAsked = std::max(maxAsked, maxBytes);
        return n == block_.size() ? block_ : block_.left(n);
    }
    bool atEnd() const override { return pos_ >= size_; }
    qint64 maxAsked = 0;

private:
    quint64 size_;
    quint64 pos_ = 0;
    QByteArray block_;
};

class CountingSink : public MediaFileCopy::Sink {
public:
    void create(const FolderItem&) override { created = true; }
    void write(const QByteArray& b) override {
        if (throwOnWrite) throw RuntimeException(QStringLiteral("boom"), 7);
        bytes += quint64(b.size());
    }
    void close() override {}
    bool created = false;
    bool throwOnWrite = false;
    quint64 bytes = 0;
};

// A real file sink that raises a non-I/O exception on the second write, after bytes hit disk.
class ExplodingFileSink : public MediaFileCopy::FileSink {
public:
    void write(const QByteArray& b) override {
        if (++writes == 2) throw RuntimeException(QStringLiteral("unexpected"), 3);
        FileSink::write(b);
    }
    int writes = 0;
};

class CopyRules : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        ASSERT_TRUE(dir.isValid());
        target = FolderItem(dir.filePath(QStringLiteral("out.m4a")));
        hooks.freeBytes = [this](const FolderItem&) { return freeBytes; };
        hooks.cancelRequested = [this] { return cancelAfterWrites >= 0 && percents.size() >= cancelAfterWrites; };
        hooks.requestCancel = [this] { cancelRequested = true; };
        hooks.updateWindowOpen = [this] { return updateOpen; };
        hooks.sleepMs = [this](int ms) { sleeps.append(ms); };
        hooks.statusText = [] { return QStringLiteral("Song\n "); };
        hooks.setPercent = [this](int p) { percents.append(p); };
    }
    QByteArray targetBytes() const {
        QFile f(target.posixPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    FolderItem target;
    MediaFileCopy::Hooks hooks;
    qint64 freeBytes = 100 * GiB;
    int cancelAfterWrites = -1;
    bool cancelRequested = false;
    bool updateOpen = false;
    QList<int> sleeps;
    QList<int> percents;
};

}  // namespace

TEST(CopyRulesTable, ChunkSizeIsATenthWithinLimits) {
    struct Case {
        quint64 size;
        qint64 chunk;
    } cases[] = {
        {0, 100000},          {999999, 100000},  {1000000, 100000},     {3000000, 300000},
        {5000000, 500000},    {10000000, 500000}, {quint64(3 * GiB), 500000},
        {std::numeric_limits<quint64>::max(), 500000},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaFileCopy::chunkSize(c.size), c.chunk) << c.size;
}

TEST(CopyRulesTable, FreeSpaceKeepsHalfAGigabyte) {
    struct Case {
        qint64 freeBytes;
        quint64 size;
        bool low;
    } cases[] = {
        {500000000 + 1234, 1234, false},              // exactly 500,000,000 spare
        {500000000 + 1234 - 1, 1234, true},           // one byte less
        {1000, 5000000, true},                        // free space smaller than the file
        {-1, 0, true},                                // no volume
        {3 * GiB + 500000000, quint64(3 * GiB), false},
        {1 * GiB, quint64(3 * GiB), true},            // > 2 GiB file, negative spare in 64 bits
        {std::numeric_limits<qint64>::max(), std::numeric_limits<quint64>::max(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MediaFileCopy::lowDiskSpace(c.freeBytes, c.size), c.low) << c.freeBytes << " " << c.size;
}

TEST_F(CopyRules, ReadsInChunksAndCopiesEveryByte) {
    PatternSource src(999999);
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "copied");
    QList<qint64> expected(9, 100000);
    expected.append(99999);
    EXPECT_EQ(src.returned, expected);
    const QByteArray out = targetBytes();
    ASSERT_EQ(out.size(), 999999);
    EXPECT_EQ(quint8(out[300001]), 300001 % 251);
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(sleeps.isEmpty());  // no pause per chunk, session or not
}

TEST_F(CopyRules, ExactlyEnoughSpaceProceedsOneByteLessRefusesAndCancels) {
    PatternSource ok(200000);
    freeBytes = 500000000 + 200000;
    EXPECT_EQ(MediaFileCopy::copy(ok, target, false, hooks, "t"), "copied");
    EXPECT_FALSE(cancelRequested);

    const FolderItem second(dir.filePath(QStringLiteral("second.m4a")));
    PatternSource low(200000);
    freeBytes -= 1;
    EXPECT_EQ(MediaFileCopy::copy(low, second, false, hooks, "t"), "Error: low disk space");
    EXPECT_TRUE(cancelRequested);
    EXPECT_FALSE(second.exists());
    EXPECT_EQ(low.reads, 0);
}

TEST_F(CopyRules, ExistingTargetIsKeptWithoutOverwriteAndReplacedWithIt) {
    QFile f(target.posixPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();

    PatternSource src(1000);
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "Error: File exists");
    EXPECT_EQ(targetBytes(), QByteArray("keep me"));

    bool deleteCalled = false;
    hooks.deleteTarget = [&](const FolderItem& t) {
        deleteCalled = true;
        return QFile::remove(t.posixPath());
    };
    PatternSource again(1000);
    EXPECT_EQ(MediaFileCopy::copy(again, target, true, hooks, "t"), "copied");
    EXPECT_TRUE(deleteCalled);
    EXPECT_EQ(targetBytes().size(), 1000);

    hooks.deleteTarget = [](const FolderItem&) { return false; };
    PatternSource refused(1000);
    EXPECT_TRUE(MediaFileCopy::copy(refused, target, true, hooks, "t").startsWith("Error: Could not delete existing file: "));
    EXPECT_EQ(targetBytes().size(), 1000);
}

TEST_F(CopyRules, AFileAboveTheVolumesLimitFailsBeforeAnythingIsWritten) {
    // FAT32's limit; the free space would not do either, yet the run must go on.
    hooks.fileSizeLimit = [](const FolderItem&) { return quint64(0xFFFFFFFF); };
    freeBytes = 1 * GiB;
    ZeroSource huge(quint64(4 * GiB));
    CountingSink sink;
    EXPECT_EQ(MediaFileCopy::copy(huge, target, false, hooks, "t", &sink),
              "Error: out.m4a is too large for the target's file system (FAT32 holds files up to 4 GB)");
    EXPECT_FALSE(sink.created);
    EXPECT_FALSE(cancelRequested);
    ZeroSource fits(quint64(4 * GiB) - 1);
    freeBytes = 5 * GiB;
    EXPECT_EQ(MediaFileCopy::copy(fits, target, false, hooks, "t", &sink), "copied");
    EXPECT_EQ(sink.bytes, quint64(4 * GiB) - 1);
}

TEST_F(CopyRules, CancelLeavesNoTarget) {
    for (int after : {0, 3}) {  // already set before the copy (one chunk is still written), and mid-copy
        percents.clear();
        cancelAfterWrites = after;
        PatternSource src(3000000);
        EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "Cancelling because: syncCancelPleaseF = true");
        EXPECT_FALSE(target.exists()) << after;
        EXPECT_EQ(src.reads, std::max(after, 1));
    }
}

TEST_F(CopyRules, EmptySourceGivesEmptyTargetAndNoProgress) {
    PatternSource src(0);
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "copied");
    EXPECT_TRUE(target.exists());
    EXPECT_EQ(target.length(), 0);
    EXPECT_TRUE(percents.isEmpty());
    EXPECT_EQ(src.reads, 0);
}

TEST_F(CopyRules, FailuresNeverLeaveAPartlyWrittenTarget) {
    {
        PatternSource src(1000000);
        src.failOnRead = 4;
        EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "Error copying file: ");
        EXPECT_FALSE(target.exists());
    }
    {
        PatternSource src(1000000);
        src.failOpen = true;
        EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "Error copying file: ");
        EXPECT_FALSE(target.exists());
    }
    {
        PatternSource src(1000000);
        ExplodingFileSink sink;
        EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t", &sink), "Error copying file: ");
        EXPECT_FALSE(target.exists());
    }
}

TEST_F(CopyRules, MissingSessionWritesNoProgressAndStillReportsFailures) {
    hooks.statusText = nullptr;
    hooks.setPercent = nullptr;
    PatternSource src(500000);
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "copied");
    EXPECT_TRUE(sleeps.isEmpty());

    const FolderItem second(dir.filePath(QStringLiteral("b.m4a")));
    PatternSource bad(500000);
    bad.failOnRead = 1;
    EXPECT_EQ(MediaFileCopy::copy(bad, second, false, hooks, "t"), "Error copying file: ");
    EXPECT_FALSE(second.exists());
}

TEST_F(CopyRules, OpenUpdateWindowPausesASecondPerChunk) {
    updateOpen = true;
    hooks.setPercent = nullptr;  // no session: only the update pauses remain
    PatternSource src(1000000);
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "copied");
    EXPECT_EQ(sleeps, QList<int>(10, 1000));
}

TEST_F(CopyRules, LargerThanTwoGiBIsMeasuredChunkedAndProgressedIn64Bits) {
    const quint64 size = quint64(2 * GiB) + 123457;
    ZeroSource src(size);
    CountingSink sink;
    freeBytes = qint64(size) + 500000000;
    EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t", &sink), "copied");
    EXPECT_EQ(sink.bytes, size);
    EXPECT_EQ(src.maxAsked, 500000);
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.first(), 0);
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(MediaFileCopy::percent(quint64(3 * GiB), quint64(4 * GiB)), 75);
    const quint64 top = std::numeric_limits<quint64>::max();
    EXPECT_EQ(MediaFileCopy::percent(top - 1, top), 99);
    EXPECT_EQ(MediaFileCopy::percent(top, top), 100);
}

namespace {
// A volume with one 3-byte song and a link "escape" leading to a folder outside it.
void makeVolumeWithEscape(const QTemporaryDir& mount, const QTemporaryDir& outside) {
    ASSERT_TRUE(QDir(mount.path()).mkpath("iPod_Control/Music/F01"));
    QFile song(mount.filePath("iPod_Control/Music/F01/ABCD.mp3"));
    ASSERT_TRUE(song.open(QIODevice::WriteOnly));
    song.write("abc");
    song.close();
    QFile secret(outside.filePath("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    ASSERT_TRUE(QFile::link(outside.path(), mount.filePath("iPod_Control/Music/escape")));
}
}  // namespace

TEST(SourceUnderMount, OnlyPlainNamesBelowTheMountRoot) {
    QTemporaryDir mount;
    QTemporaryDir outside;
    makeVolumeWithEscape(mount, outside);

    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"iPod:iPod_Control:Music:F01:ABCD.mp3", true},
        {"OtherName:iPod_Control:Music:F01:ABCD.mp3", true},  // always below this iPod's root
        {"iPod:iPod_Control:Music:F01:..:F01:ABCD.mp3", false},
        {"iPod:iPod_Control:Music:.:F01:ABCD.mp3", false},
        {"iPod:iPod_Control::Music:F01:ABCD.mp3", false},
        {":iPod_Control:Music:F01:ABCD.mp3", false},
        {"iPod:..:..:etc:passwd", false},
        {"iPod:iPod_Control:Music:escape:secret.txt", false},  // a link out of the volume
        {"iPod:iPod_Control:Music:F01:missing.mp3", false},
        {"iPod", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const FolderItem f = MediaFileCopy::sourceUnderMount(QString::fromUtf8(c.path), mount.path());
        EXPECT_EQ(!f.isNull(), c.found) << c.path;
    }
}

// A device path becomes a path below the mount root only of plain names; opened below the
// root, whether the run holds the root open or not, nothing leads off it.
TEST(SourceUnderMount, DevicePathsOpenOnlyBelowTheRootHeldOrNot) {
    struct Rel {
        const char* colonPath;
        const char* relative;
    } rels[] = {
        {"iPod:iPod_Control:Music:F01:ABCD.mp3", "iPod_Control/Music/F01/ABCD.mp3"},
        {"iPod:iPod_Control:Music:F01:AC/DC.mp3", "iPod_Control/Music/F01/AC:DC.mp3"},
        {"iPod:iPod_Control:Music:..:F01:ABCD.mp3", ""},
        {"iPod:iPod_Control:.:F01:ABCD.mp3", ""},
        {"iPod:iPod_Control::F01:ABCD.mp3", ""},
        {"iPod:iPod_Control:F01:", ""},
        {":iPod_Control:F01:ABCD.mp3", ""},
        {"iPod:", ""},
        {"iPod", ""},
    };
    for (const Rel& r : rels)
        EXPECT_EQ(MediaFileCopy::relativeUnderMount(QString::fromUtf8(r.colonPath)).toStdString(), r.relative)
            << r.colonPath;

    QTemporaryDir mount;
    QTemporaryDir outside;
    makeVolumeWithEscape(mount, outside);
    struct Open {
        const char* relative;
        const char* answer;  // empty: opened
    } opens[] = {
        {"iPod_Control/Music/F01/ABCD.mp3", ""},
        {"iPod_Control/Music/escape/secret.txt", "Error: Refused path: shown"},
        {"iPod_Control/Music/F01/missing.mp3", "Error: File does not exist: shown"},
    };
    const auto answerOf = [&](const QString& root, const Open& o) -> std::string {
        MediaFileCopy::FileSource file(root, QString::fromUtf8(o.relative), QStringLiteral("shown"));
        try {
            file.open();
        } catch (const MediaFileCopy::SourceRefused& e) {
            return e.Message.toStdString();
        }
        return file.size() == 3 ? "" : "wrong size";
    };
    for (const Open& o : opens) EXPECT_EQ(answerOf(mount.path(), o), o.answer) << "not held: " << o.relative;
    {
        MediaFileCopy::SourceRootScope held;
        for (int round = 0; round < 2; ++round)
            for (const Open& o : opens) EXPECT_EQ(answerOf(mount.path(), o), o.answer) << "held: " << o.relative;
        // Another folder than the held one is looked up as before.
        EXPECT_EQ(answerOf(outside.path(), Open{"secret.txt", ""}), "wrong size");
        EXPECT_EQ(held.folder(outside.path()), -1);
    }
}

namespace {

// A local source that something changes or replaces right after it was opened.
class ChangedFileSource : public MediaFileCopy::FileSource {
public:
    ChangedFileSource(const FolderItem& file, std::function<void()> afterOpen)
        : FileSource(file, QStringLiteral("iPod:Music:F00:song.m4a")), afterOpen_(std::move(afterOpen)) {}
    void open() override {
        FileSource::open();
        afterOpen_();
    }

private:
    std::function<void()> afterOpen_;
};

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

}  // namespace

// A source cut, grown, erroring or not a regular file is a failed copy that names the file
// and leaves nothing in the target folder; a FIFO never blocks.
TEST_F(CopyRules, SourceFaultsFailAndLeaveNothing) {
    const QString src = TestEnv::freshFolder("faults").posixPath();
    const auto writeSource = [&](qint64 size) {
        QFile f(src + "/song.m4a");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(QByteArray(size, 'x'));
    };
    struct Row {
        const char* label;
        qint64 size;
        std::function<void()> afterOpen;
        std::function<void()> instead;  // replaces the source file before the open
        const char* answer;             // the answer begins with this
    } rows[] = {
        {"cut", 3000000, [&] { ::truncate(QFile::encodeName(src + "/song.m4a").constData(), 1000000); }, {},
         "Error: The device file ended early: iPod:Music:F00:song.m4a (1000000 of 3000000 bytes)"},
        {"grown", 3000000,
         [&] {
             QFile f(src + "/song.m4a");
             f.open(QIODevice::Append);
             f.write("more");
         },
         {}, "Error: The device file grew while it was copied: iPod:Music:F00:song.m4a (3000000 bytes when opened)"},
        {"emptied", 500, [&] { ::truncate(QFile::encodeName(src + "/song.m4a").constData(), 0); }, {},
         "Error: The device file ended early: iPod:Music:F00:song.m4a (0 of 500 bytes)"},
        {"fifo", 0, [] {},
         [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/song.m4a").constData(), 0600), 0); },
         "Error: Not a regular file: iPod:Music:F00:song.m4a"},
        {"folder", 0, [] {}, [&] { ASSERT_TRUE(QDir(src).mkdir("song.m4a")); },
         "Error: Not a regular file: iPod:Music:F00:song.m4a"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        QFile::remove(src + "/song.m4a");
        QDir(src + "/song.m4a").removeRecursively();
        if (r.instead) r.instead();
        else writeSource(r.size);
        ChangedFileSource source(FolderItem(src + "/song.m4a"), r.afterOpen);
        const QString answer = MediaFileCopy::copy(source, target, false, hooks, "t");
        EXPECT_EQ(answer.toStdString(), r.answer);
        EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << entriesOf(dir.path()).join(", ").toStdString();
    }
}

// The file takes its name only when complete and never in place of another: with the
// taken-name rule it gets the date stamp, without it the copy fails and both stay. Until
// then its temporary is held: a sweep takes nothing.
TEST_F(CopyRules, PlacedFileIsNamedOnlyWhenCompleteAndNeverReplaces) {
    QFile taken(target.posixPath());
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("first");
    taken.close();
    const int folderFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    MediaFileCopy::Placement placement;
    placement.folderFd = folderFd;
    placement.folderPosix = dir.path();
    placement.name = target.name();
    QStringList seenMidCopy;
    // A sweep meanwhile (from another descriptor, as another run's would be) leaves it alone.
    int swept = 0;
    hooks.setPercent = [&](int) {
        seenMidCopy = entriesOf(dir.path());
        swept += MediaFileCopy::removeLeftTemporaries(folderFd);
    };
    {
        MediaFileCopy::PlacementScope scope(placement);
        PatternSource src(300000);
        EXPECT_EQ(MediaFileCopy::copy(src, target, false, hooks, "t"), "copied");
    }
    ::close(folderFd);
    EXPECT_EQ(swept, 0);
    // Mid-copy only the first file and a temporary of ours.
    ASSERT_EQ(seenMidCopy.size(), 2);
    EXPECT_NE(MediaFileCopy::temporaryOwner(QFile::encodeName(seenMidCopy.filter(".part").value(0)).constData()), 0);
    EXPECT_EQ(targetBytes(), QByteArray("first"));
    EXPECT_TRUE(QRegularExpression("^out \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d_\\d\\d_\\d\\d\\.m4a$")
                    .match(placement.placedName)
                    .hasMatch())
        << placement.placedName.toStdString();
    EXPECT_EQ(QFileInfo(dir.filePath(placement.placedName)).size(), 300000);
    EXPECT_EQ(entriesOf(dir.path()).size(), 2);

    // A name taken by something else while the copy ran, without the rule: nothing replaced.
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(MediaFileCopy::renameNoReplace(fd, "out.m4a", placement.placedName.toUtf8().constData()), EEXIST);
    ::close(fd);
    EXPECT_EQ(targetBytes(), QByteArray("first"));
}

// Another process holding a lock on a file of ours as a running copy does, until it goes.
class LockHolder {
public:
    explicit LockHolder(const QString& path) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
            const char ok = fd >= 0 && MediaFileCopy::holdOwnFile(AT_FDCWD, QFile::encodeName(path).constData(), fd) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char c;
            (void)!::read(hold[0], &c, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char ok = 'n';
        held_ = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
        ::close(ready[0]);
        release_ = hold[1];
    }
    ~LockHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// A run removes the temporaries killed runs left, and only those: a temporary is left when no
// running copy holds its lock, whatever process id its name carries (an id means nothing
// across PID namespaces or computers).
TEST(LeftTemporaries, OnlyThoseNoRunningCopyHoldsAreRemoved) {
    const QString folder = TestEnv::freshFolder("temps").posixPath();
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    enum Holder { Nobody, ThisProcess, OtherProcess };
    struct Case {
        QString name;
        Holder holder;
        bool removed;
    };
    const QString tail = QString::fromLatin1(MediaFileCopy::NamesProbeTail);
    const QList<Case> cases = {
        {QStringLiteral(".ferrylark-%1-7.part").arg(gone), Nobody, true},             // left by a killed run
        {QStringLiteral(".ferrylark-%1-6.part").arg(gone) + tail, Nobody, true},      // its names probe
        {QStringLiteral(".ferrylark-%1-8.part").arg(::getpid()), Nobody, true},       // this id, no copy writes it
        {QStringLiteral(".ferrylark-1-9.part"), Nobody, true},                        // a live id, no copy writes it
        {QStringLiteral(".ferrylark-%1-10.part").arg(gone), OtherProcess, false},     // a run elsewhere writes it
        {QStringLiteral(".ferrylark-%1-11.part").arg(::getpid()), ThisProcess, false},  // another copy of ours
        {QStringLiteral("song.part"), Nobody, false},
        {QStringLiteral(".ferrylark-x-1.part"), Nobody, false},
        {QStringLiteral("Song.m4a"), Nobody, false},
    };
    std::vector<std::unique_ptr<LockHolder>> others;
    std::vector<int> ours;
    for (const Case& c : cases) {
        const QString path = folder + '/' + c.name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        if (c.holder == OtherProcess) {
            others.push_back(std::make_unique<LockHolder>(path));
            ASSERT_TRUE(others.back()->held());
        } else if (c.holder == ThisProcess) {
            ours.push_back(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(MediaFileCopy::holdOwnFile(AT_FDCWD, QFile::encodeName(path).constData(), ours.back()), 0);
        }
    }
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(MediaFileCopy::removeLeftTemporaries(fd), 4);
    QStringList left;
    for (const Case& c : cases)
        if (!c.removed) left << c.name;
    left.sort();
    EXPECT_EQ(entriesOf(folder), left);
    // Once its run has ended, the same temporary is left.
    others.clear();
    for (int held : ours) ::close(held);
    EXPECT_EQ(MediaFileCopy::removeLeftTemporaries(fd), 2);
    ::close(fd);
}

// A copy may write its new temporary only when it holds it: not while a sweep holds it (the
// sweep found it unlocked just after it was made), nor once a sweep has taken it away.
TEST(LeftTemporaries, ACopyHoldsItsTemporaryOnlyWhenNoSweepHasItOrTookIt) {
    const QString folder = TestEnv::freshFolder("hold").posixPath();
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    enum Sweep { None, Holding, Took };
    for (const Sweep sweep : {None, Holding, Took}) {
        SCOPED_TRACE(int(sweep));
        const QByteArray name = MediaFileCopy::temporaryName();
        const int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const int swept = sweep == None ? -1 : MediaFileCopy::openLeftFile(folderFd, name.constData());
        if (sweep != None) { ASSERT_GE(swept, 0); }
        if (sweep == Took) {
            EXPECT_TRUE(MediaFileCopy::removeOpenedFile(folderFd, name.constData(), swept));
            ::close(swept);
        }
        EXPECT_EQ(MediaFileCopy::holdOwnFile(folderFd, name.constData(), fd), sweep == None ? 0 : EAGAIN);
        if (sweep == Holding) ::close(swept);
        // Once held, no sweep takes it.
        if (sweep == None) { EXPECT_EQ(MediaFileCopy::openLeftFile(folderFd, name.constData()), -1); }
        ::close(fd);
        ::unlinkat(folderFd, name.constData(), 0);
    }
    ::close(folderFd);
}

// The folder a run probes names in, left by a killed run with the device-named files it was
// trying, goes with them; one a running probe holds stays, as does a folder of that name
// holding more than a probe makes.
TEST(LeftTemporaries, AProbeFolderGoesWithItsFilesOnlyWhenNoRunHoldsIt) {
    const QString folder = TestEnv::freshFolder("probes").posixPath();
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    enum Kind { Left, Held, HoldsAFolder };
    struct Case {
        Kind kind;
        bool removed;
    };
    const QList<Case> cases = {{Left, true}, {Held, false}, {HoldsAFolder, false}};
    std::vector<int> held;
    QStringList kept;
    for (const Case& c : cases) {
        const QByteArray name = MediaFileCopy::temporaryName();
        ASSERT_EQ(::mkdirat(folderFd, name.constData(), 0700), 0);
        const int fd = ::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const char* file : {"LPT2", "CON.txt", "\xC3\xA9"})
            ::close(::openat(fd, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (c.kind == HoldsAFolder) { ASSERT_EQ(::mkdirat(fd, "Music", 0700), 0); }
        if (c.kind == Held) {
            ASSERT_EQ(MediaFileCopy::holdOwnFolder(folderFd, name.constData(), fd), 0);
            held.push_back(fd);
        } else {
            ::close(fd);
        }
        if (!c.removed) kept << QString::fromUtf8(name);
    }
    EXPECT_EQ(MediaFileCopy::removeLeftTemporaries(folderFd), 1);
    kept.sort();
    EXPECT_EQ(entriesOf(folder), kept);
    // Once its probe has ended, the held one goes too.
    for (int fd : held) ::close(fd);
    EXPECT_EQ(MediaFileCopy::removeLeftTemporaries(folderFd), 1);
    ::close(folderFd);
}

// Files of one name copied within one second: the first keeps the name, the next the date
// stamp, those after it the stamp and a number, in the order they were copied; the clock
// (stopped here) is never waited for. A name already as long as names go is cut to make room.
TEST_F(CopyRules, SameNamesInOneSecondAreNumberedAfterTheStamp) {
    FileStringUtils::setClock([] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); });
    const int folderFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folderFd, 0);
    const QString stamp = QStringLiteral(" 2026.03.04 05_06_07");
    // The longest a transfer makes it: 255 bytes less the stamp's and the extension's.
    const QString longName = QString(115, QChar(0x00E9)) + QStringLiteral("x");  // 231 bytes of UTF-8
    struct Row {
        QString base;
        QStringList names;  // what the copies get, in order
    };
    const QList<Row> rows = {
        {QStringLiteral("Same Song"),
         {"Same Song.m4a", "Same Song" + stamp + ".m4a", "Same Song" + stamp + " 2.m4a", "Same Song" + stamp + " 3.m4a",
          "Same Song" + stamp + " 4.m4a"}},
        {longName,
         {longName + ".m4a", longName + stamp + ".m4a", longName.chopped(2) + stamp + " 2.m4a",
          longName.chopped(2) + stamp + " 3.m4a"}},
    };
    for (const Row& row : rows) {
        for (int i = 0; i < row.names.size(); ++i) {
            SCOPED_TRACE(row.names[i].toStdString());
            MediaFileCopy::Placement placement;
            placement.folderFd = folderFd;
            placement.folderPosix = dir.path();
            placement.name = row.base + QStringLiteral(".m4a");
            MediaFileCopy::PlacementScope scope(placement);
            PatternSource src(1000 + quint64(i));
            EXPECT_EQ(MediaFileCopy::copy(src, FolderItem(dir.filePath(placement.name)), false, hooks, "t"), "copied");
            EXPECT_EQ(placement.placedName, row.names[i]);
            EXPECT_LE(placement.placedName.toUtf8().size(), 255);
            EXPECT_EQ(QFileInfo(dir.filePath(row.names[i])).size(), 1000 + i);
        }
    }
    ::close(folderFd);
    FileStringUtils::setClock(nullptr);
    EXPECT_TRUE(sleeps.isEmpty());
}
