// A folder run from a device of local files copies on two threads: what the user and the
// session see must be what the one-thread run shows, in the same order, and a stop while
// files are copied ahead of the booking must leave every placed file counted. What a
// booked element's work left is not kept to the run's end.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <memory>
#include <sys/mount.h>
#include <thread>
#include <vector>

#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Services.h"
#include "transfer/FolderRunAhead.h"
#include "TransferFakes.h"

using namespace transferfakes;

namespace {

const QString FolderTarget = QStringLiteral("Folder");

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a run shows: results in booking order, the log's lines of the copy, files on disk.
struct Outcome {
    QStringList copied, failed, lines, files, targets;
    qint32 done = 0;
    size_t left = 0;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    for (const QStringList* l : {&o.copied, &o.failed, &o.lines, &o.files, &o.targets})
        out << l->join(" | ").toStdString() << "\n";
    return out << "done " << o.done << " left " << o.left;
}

// Eight album folders of three songs each, listed artist after artist in turn (so the run's
// folder order is not the list's); on artist "C" three songs titled alike, on "E" a file the
// device cannot give, on "F" a file where the artist's folder belongs, on "G" a failing
// source again. `playlist`: the job list is a playlist's, else a category's.
Outcome folderRun(bool twoThreads, bool playlist) {
    Rig rig;
    rig.device->localFiles = twoThreads;
    std::vector<std::shared_ptr<MediaItem>> items;
    QStringList failing;
    for (int n = 0; n < 3; ++n) {
        for (const char* artist : {"H", "C", "A", "E", "G", "B", "F", "D"}) {
            const QString a = QString::fromLatin1(artist);
            const QString name = a == "C" ? QStringLiteral("Song") : a + QString::number(n);
            items.push_back(rig.item(name, 1, 1000 + n, a));
            if ((a == "E" && n == 1) || (a == "G" && n == 0)) failing << items.back()->sourcePath;
        }
    }
    rig.device->answer = [failing](const QString& source) {
        return failing.contains(source) ? QStringLiteral("Error: File does not exist: ") + source : QString();
    };
    QDir().mkpath(rig.base.posixPath() + "/Music");
    QFile blocker(rig.base.posixPath() + "/Music/F");
    EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const int level = ExceptionReporter::debugLevelGeneral.load();
    ExceptionReporter::debugLevelGeneral = 1;
    Services::program().debug().transfer = 1;
    FileStringUtils::setClock([] { return QDateTime(QDate(2014, 5, 6), QTime(10, 11, 12)); });
    LogTail log;
    auto job = playlist ? rig.playlistJob("Road", items) : rig.categoryJob(items);
    rig.queue->copyJobList(job, FolderTarget);
    FileStringUtils::setClock({});
    Services::program().debug().transfer = 0;
    ExceptionReporter::debugLevelGeneral = level;

    Outcome o;
    TransferSession::Pending pending;
    rig.session().drainInto(pending);
    for (const auto& i : pending.copiedItems) o.copied << i->name + "@" + i->artist;
    for (const auto& i : pending.failedItems) o.failed << i->name + "@" + i->artist + ": " + i->transferStatus.get();
    for (QString l : log.lines()) {
        if (!l.startsWith("MethodEntered: MediaItem_copy") && !l.startsWith("Error")) continue;
        o.lines << l.replace(rig.base.absolutePath(), "<base>").replace(rig.base.posixPath(), "<base>");
    }
    for (QString& l : o.failed) l.replace(rig.base.absolutePath(), "<base>").replace(rig.base.posixPath(), "<base>");
    o.files = rig.filesPresent();
    for (const auto& i : items) {
        o.targets << i->targetPath.get().section(':', -4);
        // Each file holds its own item's bytes.
        if (!i->targetPath.isEmpty()) {
            const QString path = rig.base.posixPath() + "/" + i->targetPath.get().section(':', -4).replace(':', '/');
            EXPECT_EQ(fileBytes(path), rig.device->files.value(i->sourcePath)) << path.toStdString();
        }
    }
    o.done = rig.session().doneCount();
    o.left = playlist ? job->entries.size() : job->items.size();
    return o;
}

}  // namespace

// (a) and (b): names, records and red lines as the one-thread run has them, for a category
// and for a playlist job list.
TEST(FolderRunAhead, TwoThreadsShowWhatOneThreadShows) {
    for (const bool playlist : {false, true}) {
        const Outcome one = folderRun(false, playlist);
        const Outcome two = folderRun(true, playlist);
        EXPECT_EQ(two, one) << (playlist ? "playlist" : "category");

        // Alike titles in one folder: the plain name to the first of the list, then the
        // date stamp, then the numbers.
        EXPECT_EQ(two.targets.filter("Music:C:").join(" "),
                  "Music:C:Album:Song.mp3 Music:C:Album:Song 2014.05.06 10_11_12.mp3 "
                  "Music:C:Album:Song 2014.05.06 10_11_12 2.mp3");
        // Every element booked; the two failing sources and the three songs of "F" failed.
        EXPECT_EQ(two.done, 24);
        EXPECT_EQ(two.copied.size(), 19);
        EXPECT_EQ(two.failed.size(), 5);
        EXPECT_EQ(two.left, 0u);
        // Each red line comes after the entry line of its own item and before the next
        // item's: folder by folder (A, B, C, ...), F's folder failure told before G's source.
        QStringList red;
        for (const QString& l : two.lines)
            if (!l.startsWith("MethodEntered")) red << l;
        ASSERT_EQ(red.size(), 5) << red.join("\n").toStdString();
        EXPECT_TRUE(red[0].contains("(Media Item: E1)")) << red[0].toStdString();
        EXPECT_TRUE(red[1].startsWith("Error; cannot make folder <base>Music:F: ")) << red[1].toStdString();
        EXPECT_TRUE(red[4].contains("(Media Item: G0)")) << red[4].toStdString();
        // The entry lines before E1's red line: A, B, C, D (12 items) and E0, E1.
        EXPECT_EQ(two.lines.indexOf(red[0]), 14);
    }
}

// (c) A device lost while files are copied ahead of the booking: every file placed is
// booked as copied, no temporary stays, and what was not copied stays in the job list.
TEST(FolderRunAhead, AStopWhileCopyingAheadCountsEveryPlacedFile) {
    Rig rig;
    rig.device->localFiles = true;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 120; ++n)
        items.push_back(rig.item(QStringLiteral("s%1").arg(n), 1, 150000, QStringLiteral("A%1").arg(n % 40)));
    // The run asks after each element it books; at the fifth it waits until the copying
    // has gone well ahead, then the device is gone.
    std::atomic<int> asked{0};
    rig.device->stillConnected = [&] {
        if (++asked != 5) return true;
        for (int spins = 0; rig.device->copies.load() < 20 && spins < 20000000; ++spins) std::this_thread::yield();
        return false;
    };
    // Copies in flight at the stop end through the cancel flag.
    auto job = rig.categoryJob(items);
    rig.queue->copyJobList(job, FolderTarget);

    const QStringList files = rig.filesPresent();
    const auto counts = rig.session().counts();
    EXPECT_GT(files.size(), 5);  // more than the booking had reached: copied ahead, then booked
    EXPECT_EQ(counts.itemsCopied, files.size());
    EXPECT_EQ(counts.itemsFailed, 0);
    EXPECT_EQ(rig.session().doneCount(), files.size());
    for (const QString& f : files) EXPECT_FALSE(f.section('/', -1).startsWith('.')) << f.toStdString();
    size_t copied = 0;
    for (const auto& i : items) {
        if (!i->copyStatus.equals("copied")) continue;
        ++copied;
        EXPECT_TRUE(files.contains(i->targetPath.get().section(':', -4).replace(':', '/')));
    }
    EXPECT_EQ(copied, size_t(files.size()));
    EXPECT_EQ(job->items.size(), items.size() - copied);
    for (const auto& i : job->items) EXPECT_FALSE(i->copyStatus.equals("copied"));
}

// Low disk space seen by a copy on either thread stops the run as on one: its red line,
// its item failed, nothing placed, nothing begun after it.
TEST(FolderRunAhead, LowSpaceStopsTheRunOnBothThreads) {
    Rig rig;
    if (const QString skip = rig.smallBase(); !skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QString mnt = rig.base.posixPath() + "/small";
    rig.device->localFiles = true;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 24; ++n)
        items.push_back(rig.item(QStringLiteral("s%1").arg(n), 1, 1000, QStringLiteral("A%1").arg(n % 8)));
    LogTail log;
    auto job = rig.categoryJob(items);
    rig.queue->copyJobList(job, FolderTarget);
    QStringList present;
    for (int a = 0; a < 8; ++a)
        present += QDir(mnt + QStringLiteral("/Music/A%1/Album").arg(a)).entryList(QDir::Files | QDir::Hidden);
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
    EXPECT_TRUE(present.isEmpty()) << present.join(" ").toStdString();
    qsizetype told = 0;
    for (const QString& l : log.lines()) told += l == "The disk is running out of space! Cancelling." ? 1 : 0;
    const auto counts = rig.session().counts();
    EXPECT_EQ(counts.itemsCopied, 0);
    // One copy told it; one already under way on the other thread may have met it too.
    EXPECT_GE(counts.itemsFailed, 1);
    EXPECT_LE(counts.itemsFailed, 2);
    EXPECT_EQ(told, counts.itemsFailed);
    EXPECT_EQ(rig.session().doneCount(), counts.itemsFailed);
}

// What the work of a booked element left (its file step, its result) is freed as the run
// goes, not kept to its end: a large run would grow by both for every element. Elements
// finished at their folder step and a serial group are among them.
TEST(FolderRunAhead, ABookedElementsStepAndResultAreFreedBeforeTheRunEnds) {
    constexpr size_t Count = 600;
    constexpr size_t SerialBegin = 300;
    std::vector<FolderRunAhead::Group> groups;
    for (size_t b = 0; b < Count; b += 5) groups.push_back({b, b + 5, b == SerialBegin});
    std::atomic<bool> cancel{false};
    // Both written by the folder steps, on this (the booking) thread.
    std::vector<std::weak_ptr<int>> stepOf(Count);  // lives as long as the element's file step
    std::vector<QString> textOf(Count);             // shared with the element's result while held
    FolderRunAhead ahead(groups, cancel, [&](size_t k, ItemCopy& out) -> FolderRunAhead::FileStep {
        textOf[k] = QStringLiteral("result %1").arg(k);  // a block of its own to share
        out.targetPath = textOf[k];
        if (k % 7 == 0) {
            out.answer = QStringLiteral("error");  // failed at its folder step
            return {};
        }
        const auto token = std::make_shared<int>(int(k));
        stepOf[k] = token;
        return [token, &out] { out.answer = QStringLiteral("copied"); };
    });
    const auto held = [&](size_t k) {
        return !stepOf[k].expired() || (!textOf[k].isNull() && !textOf[k].isDetached());
    };
    for (size_t k = 0; k < Count; ++k) {
        ItemCopy* done = nullptr;
        const FolderRunAhead::Turn turn = ahead.take(k, &done);
        if (k >= SerialBegin && k < SerialBegin + 5) {
            EXPECT_EQ(turn, FolderRunAhead::Turn::Yours) << k;
        } else {
            ASSERT_EQ(turn, FolderRunAhead::Turn::Done) << k;
            EXPECT_EQ(done->targetPath, QStringLiteral("result %1").arg(k));
            EXPECT_EQ(done->answer, k % 7 == 0 ? QStringLiteral("error") : QStringLiteral("copied")) << k;
        }
        // Booked: everything before k.
        for (size_t j = 0; j < k; ++j) ASSERT_FALSE(held(j)) << "element " << j << " still held at " << k;
    }
    ahead.stop();
    EXPECT_EQ(ahead.finished(Count), nullptr);
    for (size_t j = 0; j < Count; ++j) EXPECT_FALSE(held(j)) << j;
}
