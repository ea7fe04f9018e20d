// The look at a folder's copy marks (a stat of each file the copies placed), timed as the
// user waits for it: Transfer and the target list are held until it ends.
//   copy_marks_look share FUSE_FOLDER [MARKS] [STAT_MS] [ROUNDS]
// puts MARKS songs (default 1,000, ten an album) on the tests' FUSE folder (the program FUSE_FOLDER,
// tests/helpers/fuse_folder), mounts it again answering each stat of a file after STAT_MS
// (default 50; the daemon is asked twice a stat, so it pauses STAT_MS/2 each time, many at
// once as a share far away does) and times the look ROUNDS times (default 3). It needs a
// mount table of its own: it makes one (root). Prints
//   share marks=N stat_ms=S one_stat_ms=M look_s=MIN/MEDIAN/MAX ratio=R
// where R is the median look over MARKS x STAT_MS, what one stat at a time would take
// (target: R <= 0.15), and M the median of ten single stats, what a stat takes there.
//   copy_marks_look local [MARKS] [ROUNDS]
// puts MARKS songs (default 50,000, ten an album) in a local temporary folder, half of them deleted
// after, and times the look ROUNDS times (default 5). Prints
//   local marks=N gone=G look_ms=MIN/MEDIAN/MAX
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../tests/fixtures/ModelBuilder.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "devices/MediaDevice.h"
#include "model/PlacedFile.h"

namespace {

bool mountedAt(const QString& point) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QFile::encodeName(point);
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted) return true;
    }
    return false;
}

// The FUSE folder showing `backing` at `point` while the object lives.
class Share {
public:
    Share(const QString& program, const QString& backing, const QString& point, const QStringList& options)
        : point_(point) {
        daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon_.start(program, options + QStringList{backing, point, backing + QStringLiteral(".log")});
        QElapsedTimer t;
        t.start();
        while (!mountedAt(point_) && daemon_.state() != QProcess::NotRunning && t.elapsed() < 10000)
            QThread::msleep(20);
    }
    ~Share() {
        const QByteArray p = QFile::encodeName(point_);
        if (::umount2(p.constData(), 0) != 0) ::umount2(p.constData(), MNT_DETACH);
        if (!daemon_.waitForFinished(10000)) daemon_.kill();
    }
    bool ok() const { return mountedAt(point_); }

private:
    QString point_;
    QProcess daemon_;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Where song k goes below the target folder: ten songs an album, ten albums an artist.
QString songPath(int k) {
    return QStringLiteral("Music/Artist %1/Album %2/%3.mp3").arg(k / 100).arg(k / 10 % 10).arg(k);
}

// MARKS songs with copy marks, their files placed in `folder` by artist and album (recorded
// through the folder held open, as a run records them).
bool placeSongs(fixtures::DeviceBuilder& b, const QString& folder, int marks) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    PlacedFile::Drives drives;
    bool ok = true;
    for (int k = 0; k < marks && ok; ++k) {
        const QString name = songPath(k);
        QFile f(folder + QLatin1Char('/') + name);
        ok = QDir().mkpath(QFileInfo(f).path()) && f.open(QIODevice::WriteOnly) && f.write("song bytes") == 10;
        f.close();
        auto song = b.item(QStringLiteral("s%1").arg(k), "x");
        song->copyStatus = QStringLiteral("copied");
        song->placedFile.set(PlacedFile::placed(fd, QFile::encodeName(name), f.fileName(), 10, drives));
        ok = ok && song->placedFile.get();
    }
    ::close(fd);
    return ok;
}

int share(const QString& program, int marks, int statMs, int rounds) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "copy_marks_look: no mount table of its own here (run it as root)\n");
        return 1;
    }
    QTemporaryDir root;
    const QString backing = root.path() + QStringLiteral("/below"), point = root.path() + QStringLiteral("/share");
    QDir().mkpath(backing);
    QDir().mkpath(point);
    fixtures::DeviceBuilder b;
    {
        Share quick(program, backing, point, {QStringLiteral("--threads")});
        if (!quick.ok() || !placeSongs(b, point, marks)) {
            std::fprintf(stderr, "copy_marks_look: the songs could not be placed on the FUSE folder\n");
            return 1;
        }
    }
    // Far away: the songs' marks looked at through a mount of its own, as after a re-plug.
    Share slow(program, backing, point,
               {QStringLiteral("--threads"), QStringLiteral("--delay"), QString::number(std::max(1, statMs / 2))});
    if (!slow.ok()) {
        std::fprintf(stderr, "copy_marks_look: the FUSE folder did not mount\n");
        return 1;
    }
    std::vector<double> single;
    const QByteArray one = QFile::encodeName(point + QLatin1Char('/') + songPath(0));
    for (int k = 0; k < 10; ++k) {
        struct statx st {};
        QElapsedTimer t;
        t.start();
        ::statx(AT_FDCWD, one.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &st);
        single.push_back(t.nsecsElapsed() / 1e6);
    }
    std::vector<double> looks;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(point);
        looks.push_back(t.nsecsElapsed() / 1e9);
        if (!look.answered || !look.gone.empty() || look.looked != size_t(marks)) {
            std::fprintf(stderr, "copy_marks_look: the look went wrong (answered=%d gone=%zu)\n", int(look.answered),
                         look.gone.size());
            return 1;
        }
    }
    std::sort(looks.begin(), looks.end());
    const double ratio = median(looks) / (marks * statMs / 1000.0);
    std::printf("share marks=%d stat_ms=%d one_stat_ms=%.1f look_s=%.2f/%.2f/%.2f ratio=%.3f (target <= 0.15)\n", marks,
                statMs, median(single), looks.front(), median(looks), looks.back(), ratio);
    return 0;
}

int local(int marks, int rounds) {
    QTemporaryDir root;
    fixtures::DeviceBuilder b;
    if (!placeSongs(b, root.path(), marks)) {
        std::fprintf(stderr, "copy_marks_look: the songs could not be placed\n");
        return 1;
    }
    for (int k = 0; k < marks; k += 2) QFile::remove(root.path() + QLatin1Char('/') + songPath(k));
    std::vector<double> looks;
    size_t gone = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(root.path());
        looks.push_back(t.nsecsElapsed() / 1e6);
        gone = look.gone.size();
    }
    std::sort(looks.begin(), looks.end());
    std::printf("local marks=%d gone=%zu look_ms=%.1f/%.1f/%.1f\n", marks, gone, looks.front(), median(looks),
                looks.back());
    return gone == size_t((marks + 1) / 2) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: copy_marks_look share FUSE_FOLDER [MARKS] [STAT_MS] [ROUNDS]\n"
        "       copy_marks_look local [MARKS] [ROUNDS]";
    ToolArguments args(argc, argv, usage);
    args.text(1, "MODE");
    const QString mode = args.choice(1, "MODE", {"share", "local"});
    const bool onShare = mode == QLatin1String("share");
    args.expect(onShare ? 2 : 1, onShare ? 5 : 3);
    const QString program = onShare ? args.text(2, "FUSE_FOLDER") : QString();
    const int marks = int(args.number(onShare ? 3 : 2, "MARKS", onShare ? 1000 : 50000, 1, 10000000));
    const int statMs = onShare ? int(args.number(4, "STAT_MS", 50, 2, 10000)) : 0;
    const int rounds = int(args.number(onShare ? 5 : 3, "ROUNDS", onShare ? 3 : 5, 1, 100));
    if (!args.ok()) return args.refuse();
    if (onShare && !QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "FUSE_FOLDER is no program: %s\n%s\n", qPrintable(program), usage);
        return 2;
    }
    ComparisonSetup::install(DeviceLayer::program());
    return onShare ? share(program, marks, statMs, rounds) : local(marks, rounds);
}
