// The copy steps with a fake device and a fake iTunes: what is copied, added, recorded and
// counted, and what is left behind on the disk.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <set>
#include <sys/mount.h>

#include "core/FileStringUtils.h"
#include "core/TextConstants.h"
#include "TransferFakes.h"

using namespace transferfakes;

namespace {

// copyJobList chooses the way of copying by comparing with the target text, so these strings must
// match the ones the queue knows. The last test passes a third text, which copies nothing.
const QString ITunesTarget = QStringLiteral("iTunes Library");
const QString FolderTarget = QStringLiteral("Folder");

// A file that cannot be opened gives the same empty result as an empty file. Compare with bytes
// known not to be empty, or check filesPresent() first, or a missing file could pass as equal.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Follows one item through the iTunes path: the bridge is asked whether iTunes responds, the
// device copies the file, iTunes is checked to be still running, and then the file is added. Each
// block stops the path at a different point and checks what stays on disk and in the counts.
TEST(CopySteps, CategoryToITunes) {
    // Already in iTunes: nothing copied or recorded, still counted.
    {
        Rig rig;
        auto a = rig.item("a");
        auto b = rig.item("b");
        a->inITunes = true;
        b->inITunes = true;
        auto job = rig.categoryJob({a, b});
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_EQ(rig.device->copies.load(), 0);
        EXPECT_EQ(rig.session().doneCount(), 2);
        EXPECT_EQ(rig.session().counts().itemsCopied, 0);
        EXPECT_TRUE(job->items.empty());
        // The bridge is asked once for each item, even though both are in iTunes already and need
        // no copy.
        EXPECT_EQ(rig.bridge->responsiveAsked, QStringList({"10/1", "10/1"}));
    }
    // Copied and added; refused; refused but iTunes holds the file; not responding.
    {
        Rig rig;
        auto ok = rig.item("ok");
        auto refused = rig.item("refused");
        auto held = rig.item("held");
        // The add is decided by item name, so both "refused" and "held" are turned down. What
        // separates them is holdsFileOnRefusal, one switch for the whole bridge, which is why they
        // go in two separate job lists.
        rig.bridge->acceptAdd = [](const MediaItem& i) { return i.name == "ok"; };
        rig.bridge->holdsFileOnRefusal = false;
        rig.queue->copyJobList(rig.categoryJob({ok, refused}), ITunesTarget);
        rig.bridge->holdsFileOnRefusal = true;
        rig.queue->copyJobList(rig.categoryJob({held}), ITunesTarget);
        // A refused add normally deletes the copied file, so refused.mp3 is gone. held.mp3 stays
        // although its item failed, because iTunes holds the file and deleting it would break what
        // iTunes has.
        EXPECT_EQ(rig.filesPresent(), QStringList({"Music/Artist/Album/held.mp3", "Music/Artist/Album/ok.mp3"}));
        EXPECT_EQ(fileBytes(rig.base.posixPath() + "/Music/Artist/Album/ok.mp3"), rig.device->files.value(ok->sourcePath));
        EXPECT_EQ(ok->transferStatus.get(), "copied");
        EXPECT_EQ(refused->transferStatus.get(), "failed");
        EXPECT_EQ(held->transferStatus.get(), "failed");
        const auto n = rig.session().counts();
        EXPECT_EQ(n.itemsCopied, 1);
        EXPECT_EQ(n.itemsFailed, 2);
        // Failures count as done too: one copied and two failed make 3.
        EXPECT_EQ(rig.session().doneCount(), 3);

        rig.bridge->responsive = false;
        auto late = rig.item("late");
        LogTail log;
        rig.queue->copyJobList(rig.categoryJob({late}), ITunesTarget);
        EXPECT_EQ(late->transferStatus.get(), "failed");
        // Still the three copies from before: the question whether iTunes responds comes before
        // the copy, so "late" never reaches the device, yet it fails and raises the done count to
        // 4.
        EXPECT_EQ(rig.device->copies.load(), 3);
        EXPECT_TRUE(log.has("iTunes has not responded. Media item was not copied: late"));
        EXPECT_EQ(rig.session().doneCount(), 4);
    }
    // iTunes quits between the copy and the add: failed, its file deleted, cancelled.
    {
        Rig rig;
        auto a = rig.item("a");
        auto b = rig.item("b");
        // One check finds iTunes running and later ones do not, which puts the stop after the copy
        // of "a" and before its add.
        rig.bridge->stopAfterRunningChecks = 1;
        LogTail log;
        auto job = rig.categoryJob({a, b});
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_EQ(a->transferStatus.get(), "failed");
        EXPECT_TRUE(rig.filesPresent().isEmpty());
        EXPECT_TRUE(rig.device->syncCancelPleaseF.load());
        EXPECT_TRUE(log.has("iTunes is no longer running. Cancelling..."));
        // The item in hand when iTunes quits is marked failed but not counted as done, unlike a
        // refused add.
        EXPECT_EQ(rig.session().doneCount(), 0);
        EXPECT_EQ(job->items.size(), 1u);  // the rest stays in the job list
        EXPECT_TRUE(rig.bridge->added.isEmpty());
    }
}

TEST(CopySteps, PlaylistToITunes) {
    // Five entries of one item not in iTunes: copied and added once, five entries added.
    {
        Rig rig;
        auto a = rig.item("a");
        auto job = rig.playlistJob("Road Trip", {a, a, a, a, a});
        // The entries must share one MediaItem object, so that what the first entry's copy sets on
        // the item is seen by the other four and they add an entry without copying again.
        for (auto& e : rig.devicePlaylist->entries) e->item = a;
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_EQ(rig.device->copies.load(), 1);
        EXPECT_EQ(rig.bridge->added, QStringList({"a"}));
        EXPECT_EQ(rig.bridge->created, QStringList({"Road Trip"}));
        EXPECT_EQ(rig.bridge->entriesAdded.size(), 5);
        // The fake bridge records an entry as playlist ID, slash, item name. PL1 is the ID given
        // at creation, and the next check shows that it was also stored on the device playlist.
        EXPECT_EQ(rig.bridge->entriesAdded.first(), "PL1/a");
        EXPECT_EQ(rig.devicePlaylist->iTunesPlaylistID.get(), "PL1");
        EXPECT_TRUE(rig.devicePlaylist->inITunes.load());
        const auto n = rig.session().counts();
        EXPECT_EQ(n.playlistsCreated, 1);
        EXPECT_EQ(n.entriesCopied, 5);
        EXPECT_EQ(n.itemsCopied, 1);
        // Playlist job lists count entries, not files: one copied file and five entries give 5.
        EXPECT_EQ(rig.session().doneCount(), 5);
        EXPECT_EQ(rig.session().itemPercent.load(), 100);
    }
    // Creation refused: the playlist failed, none of its entries processed.
    {
        Rig rig;
        auto a = rig.item("a");
        rig.bridge->createPlaylists = false;
        auto job = rig.playlistJob("Nope", {a});
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_EQ(rig.devicePlaylist->transferStatus.get(), "failed");
        EXPECT_EQ(rig.device->copies.load(), 0);
        // Without a playlist there is nowhere to put the entries, so the job list ends with
        // nothing done. The cancel flag stays off, because a refused playlist is no reason to stop
        // the whole transfer.
        EXPECT_EQ(rig.session().doneCount(), 0);
        EXPECT_FALSE(rig.device->syncCancelPleaseF.load());
    }
    // Item already in iTunes, entry added; item and entry already there; entry refused.
    {
        Rig rig;
        auto a = rig.item("a");
        auto b = rig.item("b");
        a->inITunes = true;
        b->inITunes = true;
        auto job = rig.playlistJob("Mixed", {a, b});
        rig.devicePlaylist->inITunes = true;
        rig.devicePlaylist->entries[1]->inITunes = true;
        // The playlist exists in iTunes already, so its ID comes from the job list and nothing is
        // created. The entry for "a" is therefore added under P9, while the one for "b", marked as
        // present, is passed over but still counted: 1 copied, 2 done.
        job->iTunesPlaylistID = "P9";
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_TRUE(rig.bridge->created.isEmpty());
        EXPECT_EQ(rig.bridge->entriesAdded, QStringList({"P9/a"}));
        EXPECT_EQ(rig.device->copies.load(), 0);
        EXPECT_EQ(rig.session().counts().entriesCopied, 1);
        EXPECT_EQ(rig.session().doneCount(), 2);
    }
    // iTunes stops after the copy: the file goes, nothing is recorded.
    {
        Rig rig;
        auto a = rig.item("a");
        auto job = rig.playlistJob("Stop", {a});
        rig.devicePlaylist->inITunes = true;
        rig.bridge->stopAfterRunningChecks = 1;
        rig.queue->copyJobList(job, ITunesTarget);
        EXPECT_EQ(rig.device->copies.load(), 1);
        EXPECT_TRUE(rig.filesPresent().isEmpty());
        const auto n = rig.session().counts();
        // One sum covers all four counts. An item whose file was copied and then removed again is
        // neither a success nor a failure here, because the run was cancelled.
        EXPECT_EQ(n.itemsCopied + n.itemsFailed + n.entriesCopied + n.entriesFailed, 0);
        EXPECT_TRUE(rig.device->syncCancelPleaseF.load());
    }
}

TEST(CopySteps, FolderTarget) {
    Rig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    // The same item in two job lists is copied once; the second counts it.
    rig.queue->copyJobList(rig.categoryJob({a, b}), FolderTarget);
    rig.queue->copyJobList(rig.categoryJob({a}, "300 categoryPlaylist: All Music"), FolderTarget);
    EXPECT_EQ(rig.device->copies.load(), 2);
    // Two from the first job list and one from the second, where "a" is found already copied: 3
    // done with 2 copies.
    EXPECT_EQ(rig.session().doneCount(), 3);
    EXPECT_EQ(a->copyStatus.get(), "copied");
    EXPECT_EQ(rig.filesPresent(), QStringList({"Music/Artist/Album/a.mp3", "Music/Artist/Album/b.mp3"}));

    // A playlist job list copies its entries' items, skipping those the folder has.
    auto c = rig.item("c");
    auto job = rig.playlistJob("Road", {a, c, c});
    rig.queue->copyJobList(job, FolderTarget);
    // "a" is in the folder already and the second entry of "c" finds the file of the first, so the
    // three entries add one copy (2 + 1 = 3) but three to the done count (3 + 3 = 6).
    EXPECT_EQ(rig.device->copies.load(), 3);
    EXPECT_EQ(rig.session().doneCount(), 6);
    EXPECT_EQ(c->copyStatus.get(), "copied");
    for (const auto& e : rig.devicePlaylist->entries) EXPECT_EQ(e->copyStatus.get(), "copied");
    EXPECT_EQ(rig.session().counts().entriesCopied, 0);  // no iTunes playlist involved
    EXPECT_TRUE(rig.bridge->added.isEmpty());
    // A folder copy must work without iTunes, so the bridge is not even asked whether it responds.
    EXPECT_TRUE(rig.bridge->responsiveAsked.isEmpty());
}

TEST(CopySteps, FolderCopyCountsInEveryPlaylistOfTheSong) {
    // A folder keeps no playlists: once a song's file is there, each playlist's entries of
    // it are copied too, whichever job list brought the file. Badges and rows follow.
    Rig rig;
    auto a = rig.item("a");
    auto b = rig.item("b");
    auto c = rig.item("c");
    auto road = rig.playlistJob("Road", {a, b, b});
    // The next playlistJob call puts another playlist in rig.devicePlaylist, so each one has to be
    // kept right after the call that made it.
    const auto roadList = rig.devicePlaylist;
    auto quiet = rig.playlistJob("Quiet", {b, c});
    const auto quietList = rig.devicePlaylist;
    // copiedEntries is keyed by entry, not by song, so a song listed twice counts twice: Road with
    // a, b, b reaches 3.
    const auto copiedIn = [](const Playlist& p) {
        int n = 0;
        for (const auto& e : p.entries) n += p.copiedEntries.contains(e.get()) ? 1 : 0;
        return n;
    };
    // Takes what the session has waiting for the display and leaves it empty, so each call returns
    // just what came in since the last one. The set folds repeated notices for a playlist into
    // one; the entry count is not folded.
    const auto drained = [&] {
        TransferSession::Pending pending;
        rig.session().drainInto(pending);
        std::set<const Playlist*> changed;
        for (const auto& p : pending.changedPlaylists) changed.insert(p.get());
        return std::make_pair(changed, pending.copiedEntries.size());
    };

    // The copy figures are running totals over the steps, while changed and entriesToMark belong
    // to that step alone.
    struct Step {
        const char* name;
        std::shared_ptr<Playlist> job;
        int copies;  // files copied so far
        int roadCopied, quietCopied;
        std::set<const Playlist*> changed;
        size_t entriesToMark;
    };
    // Step one brings a and b: Road gains a, b, b and Quiet gains b, so 3 + 1 = 4 entries to mark.
    // Road then has nothing left to gain. Step three brings c, which is one more file and one more
    // entry in Quiet.
    const Step steps[] = {
        {"All Media with a and b", rig.categoryJob({a, b}), 2, 3, 1, {roadList.get(), quietList.get()}, 4},
        {"Road again: nothing new", road, 2, 3, 1, {}, 0},
        {"Quiet: only c is copied", quiet, 3, 3, 2, {quietList.get()}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Throws away whatever is still waiting, so that the drain after the copy shows this
        // step's changes alone.
        drained();
        rig.queue->copyJobList(s.job, FolderTarget);
        EXPECT_EQ(rig.device->copies.load(), s.copies);
        EXPECT_EQ(copiedIn(*roadList), s.roadCopied);
        EXPECT_EQ(copiedIn(*quietList), s.quietCopied);
        const auto [changed, entriesToMark] = drained();
        for (const Playlist* p : s.changed) EXPECT_TRUE(changed.count(p)) << qPrintable(p->name.get());
        // The loop above shows that the expected playlists are present; this sum shows that
        // neither Road nor Quiet was reported without cause. Other playlists in the set are
        // ignored.
        EXPECT_EQ(changed.count(roadList.get()) + changed.count(quietList.get()), s.changed.size());
        EXPECT_EQ(entriesToMark, s.entriesToMark);
    }
    for (const auto& list : {roadList, quietList})
        for (const auto& e : list->entries) EXPECT_EQ(e->copyStatus.get(), "copied");
    EXPECT_EQ(rig.session().counts().entriesCopied, 0);  // no iTunes playlist entry was made
    EXPECT_EQ(rig.filesPresent(), QStringList({"Music/Artist/Album/a.mp3", "Music/Artist/Album/b.mp3",
                                               "Music/Artist/Album/c.mp3"}));
}

TEST(CopySteps, TakenNameGetsTheDateStampAndAUsersFileStays) {
    Rig rig;
    // A fixed clock makes the stamp predictable: 6 May 2014, 10:11:12 becomes "2014.05.06
    // 10_11_12" in the file name.
    FileStringUtils::setClock([] { return QDateTime(QDate(2014, 5, 6), QTime(10, 11, 12)); });
    auto a = rig.item("Song");
    QDir().mkpath(rig.base.posixPath() + "/Music/Artist/Album");
    QFile user(rig.base.posixPath() + "/Music/Artist/Album/Song.mp3");
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("user's own");
    user.close();
    rig.queue->copyJobList(rig.categoryJob({a}), FolderTarget);
    // The clock is set on FileStringUtils and not on the Rig, so it would outlast this test. It is
    // cleared once the copy has used it.
    FileStringUtils::setClock({});
    // List comparison depends on order: the stamped name comes first because a space sorts before
    // the dot of ".mp3".
    EXPECT_EQ(rig.filesPresent(),
              QStringList({"Music/Artist/Album/Song 2014.05.06 10_11_12.mp3", "Music/Artist/Album/Song.mp3"}));
    EXPECT_EQ(fileBytes(rig.base.posixPath() + "/Music/Artist/Album/Song.mp3"), "user's own");
    // The recorded path, which separates its parts with colons, must carry the stamped name; with
    // the plain name it would point at the user's own file.
    EXPECT_TRUE(a->targetPath.get().endsWith(":Song 2014.05.06 10_11_12.mp3"));
}

TEST(CopySteps, AnswersOfTheDeviceCopy) {
    struct Row {
        QString answer;
        QString result;
        QString status;  // the item's transfer status after MediaItem_copy
    };
    // Unknown text and an empty answer count as errors, so nothing unrecognised passes for a
    // finished copy. For errors the status is the answer unchanged; a cancel leaves it empty,
    // since the item itself did not fail.
    const std::vector<Row> rows = {
        {"Error: File does not exist: x", "error", "Error: File does not exist: x"},
        {"ERROR odd", "error", "ERROR odd"},
        {"Cancelling because: syncCancelPleaseF = true", "cancelling", ""},
        {"weird", "error", "weird"},
        {"", "error", ""},
    };
    for (const Row& r : rows) {
        Rig rig;
        auto a = rig.item("a");
        // The lambda holds r by reference, which works because the rig is destroyed before the
        // loop moves to the next row.
        rig.device->answer = [&](const QString&) { return r.answer; };
        LogTail log;
        EXPECT_EQ(rig.queue->MediaItem_copy(a), r.result) << r.answer.toStdString();
        EXPECT_EQ(a->transferStatus.get(), r.status) << r.answer.toStdString();
        EXPECT_TRUE(a->targetPath.isEmpty());
        if (r.result == "error") {
            EXPECT_TRUE(log.has("(Media Item: a)")) << r.answer.toStdString();
        }
    }
    // An error does not pause the worker; a base path in error copies nothing.
    Rig rig;
    auto a = rig.item("a");
    rig.device->answer = [](const QString&) { return QStringLiteral("Error: x"); };
    // The tally is shared by the whole process and may hold pauses from other tests, so the
    // difference is checked and not the value.
    const auto before = TransferPause::tally();
    rig.queue->MediaItem_copy(a);
    EXPECT_EQ(TransferPause::tally().pauses, before.pauses);
    rig.session().setBasePath("Error: none");
    EXPECT_EQ(rig.queue->MediaItem_copy(a), "error");
    // The device would still answer "Error: x", so this different text shows that the base path
    // was checked first and the device answer was not used.
    EXPECT_EQ(a->transferStatus.get(), "Error: basePath");
}

// The device unplugged during element k: its read fails mid-file, the job list ends there.
TEST(CopySteps, UnpluggedMidFileLeavesNoPartialFile) {
    Rig rig;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 5; ++n) items.push_back(rig.item(QStringLiteral("s%1").arg(n), 1, 300000));
    rig.device->duringRead = [&](int element, int read) {
        // Elements count from 1, so element 3 is s2. The flag tells the queue that the device is
        // gone, and the exception breaks off the read in hand.
        if (element == 3 && read == 2) {
            rig.device->connected = false;
            throw IOException(QStringLiteral("device gone"), EIO);
        }
    };
    auto job = rig.categoryJob(items);
    rig.queue->copyJobList(job, FolderTarget);
    EXPECT_EQ(rig.filesPresent(), QStringList({"Music/Artist/Album/s0.mp3", "Music/Artist/Album/s1.mp3"}));
    const auto n = rig.session().counts();
    EXPECT_EQ(n.itemsCopied, 2);
    EXPECT_EQ(n.itemsFailed, 1);
    // Two copied and one failed make 3 done; of the five items, the two not yet started stay in
    // the job list.
    EXPECT_EQ(rig.session().doneCount(), 3);
    EXPECT_TRUE(rig.device->syncCancelPleaseF.load());
    EXPECT_EQ(job->items.size(), 2u);
    EXPECT_EQ(items[2]->transferStatus.get(), "failed");
}

// A device unplugged while an element is copied ends every kind of job list right after
// that element, even when its file still arrived whole.
TEST(CopySteps, AnUnpluggedDeviceEndsTheJobListAfterTheElementInHand) {
    struct Row {
        const char* label;
        bool playlist;
        const QString& target;
    };
    const Row rows[] = {
        {"category to iTunes", false, ITunesTarget},
        {"playlist to iTunes", true, ITunesTarget},
        {"category to a folder", false, FolderTarget},
        {"playlist to a folder", true, FolderTarget},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Rig rig;
        std::vector<std::shared_ptr<MediaItem>> items;
        for (const char* name : {"a", "b", "c", "d"}) items.push_back(rig.item(name));
        rig.device->duringRead = [&](int element, int read) {
            // Only the flag changes and nothing is thrown, so the file of "b" arrives whole and
            // keeps its "copied" status. The connection is noticed after the element, before "c"
            // is started.
            if (element == 2 && read == 1) rig.device->connected = false;
        };
        auto job = row.playlist ? rig.playlistJob("Road", items) : rig.categoryJob(items);
        rig.queue->copyJobList(job, row.target);
        EXPECT_EQ(rig.device->copies.load(), 2);
        EXPECT_EQ(rig.session().doneCount(), 2);
        // What is left over sits in entries for a playlist job list and in items for a category
        // one: 4 - 2 = 2 either way.
        EXPECT_EQ(row.playlist ? job->entries.size() : job->items.size(), 2u);
        EXPECT_TRUE(rig.device->syncCancelPleaseF.load());
        EXPECT_EQ(items[1]->transferStatus.get(), "copied");
    }
}

TEST(CopySteps, FullDiskMidFileStopsWithAClearMessageAndNoPartialFile) {
    Rig rig;
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 4; ++n) items.push_back(rig.item(QStringLiteral("s%1").arg(n), 1, 300000));
    rig.device->fullDiskAtElement = 2;
    LogTail log;
    rig.queue->copyJobList(rig.categoryJob(items), FolderTarget);
    EXPECT_TRUE(log.has("The disk is running out of space! Cancelling."));
    EXPECT_TRUE(log.has("Error copying file: the disk is full (Media Item: s1)"));
    EXPECT_EQ(rig.filesPresent(), QStringList({"Music/Artist/Album/s0.mp3"}));
    EXPECT_EQ(rig.session().counts().itemsCopied, 1);
    // The copy that hit the full disk is included, so 2 means that s2 and s3 were never started.
    EXPECT_EQ(rig.device->copies.load(), 2);
}

// The free-space rule against a real small file system.
TEST(CopySteps, LowSpaceOnASmallFileSystem) {
    Rig rig;
    // A non-empty answer is the reason why the small file system could not be set up; the test is
    // then skipped, not failed.
    if (const QString skip = rig.smallBase(); !skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    const QString mnt = rig.base.posixPath() + "/small";
    auto a = rig.item("a", 1, 1000);
    auto b = rig.item("b", 1, 1000);
    LogTail log;
    rig.queue->copyJobList(rig.categoryJob({a, b}), FolderTarget);
    // Read the folder before the unmount below. Afterwards the path no longer leads to the small
    // file system, and the check for no files would pass whatever the copy had left there.
    const QStringList present = QDir(mnt + "/Music/Artist/Album").entryList(QDir::Files);
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
    EXPECT_TRUE(present.isEmpty());
    EXPECT_TRUE(log.has("The disk is running out of space! Cancelling."));
    EXPECT_EQ(rig.session().counts().itemsCopied, 0);
    EXPECT_EQ(rig.session().counts().itemsFailed, 1);
    // Only "a" was tried: it counts as failed, and the cancel keeps "b" from starting.
    EXPECT_EQ(rig.device->copies.load(), 1);
}

// A cancel while a file is copied: no half file, an empty status, no record, job list ends.
TEST(CopySteps, CancelDuringACopy) {
    Rig rig;
    auto a = rig.item("a", 1, 400000);
    auto b = rig.item("b");
    rig.device->duringRead = [&](int, int read) {
        // The flag goes up between two reads of the same file, so the copy has to notice it midway
        // and remove what it has written.
        if (read == 2) rig.device->syncCancelPleaseF = true;
    };
    auto job = rig.categoryJob({a, b});
    rig.queue->copyJobList(job, FolderTarget);
    EXPECT_TRUE(rig.filesPresent().isEmpty());
    EXPECT_TRUE(a->transferStatus.isEmpty());
    EXPECT_EQ(rig.session().counts().itemsFailed + rig.session().counts().itemsCopied, 0);
    EXPECT_EQ(rig.session().doneCount(), 0);
    // "a" has left the job list although it is neither done nor failed; the one remaining is "b".
    EXPECT_EQ(job->items.size(), 1u);
}

TEST(CopySteps, ThirdModeDropsTheJobList) {
    Rig rig;
    auto a = rig.item("a");
    auto job = rig.categoryJob({a});
    // The job list is accepted, but its item is neither copied nor counted as done.
    rig.queue->copyJobList(job, "iTunes Library, Meta Data Only");
    EXPECT_EQ(rig.device->copies.load(), 0);
    EXPECT_EQ(rig.session().doneCount(), 0);
}

}  // namespace
