// The session's records, counts, base path and the deletion of a failed attempt's file.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <QFile>
#include <unistd.h>

#include "TransferFakes.h"

using namespace transferfakes;

namespace {

const QString AllMedia = QStringLiteral("200 categoryPlaylist: All Media");
const QString Music = QStringLiteral("300 categoryPlaylist: All Music");
const QString Podcasts = QStringLiteral("700 categoryPlaylist: All Podcasts");
const QString Unknown = QStringLiteral("990 categoryPlaylist: All Unknown");

QStringList keysOf(const std::deque<std::shared_ptr<Playlist>>& playlists) {
    QStringList out;
    for (const auto& p : playlists) out << p->itemKey;
    return out;
}

// The readers file kinds their own way; a copied item counts down the playlists that hold it.
TEST(TransferSession, CopiedItemIsFiledWhereTheReaderFiledIt) {
    struct Row {
        qint32 kind;
        QString filedUnder;  // empty: in no category playlist (the kind table decides)
        QString expected;
    };
    const std::vector<Row> rows = {
        {37, Unknown, Unknown},     // iTunesDB: 37 and 1024 under All Unknown
        {1024, Unknown, Unknown},
        {8228, Unknown, Unknown},   // iPod SQLite
        {8228, Podcasts, Podcasts}, // iOS
        {1, Music, Music},
        {1, QString(), Music},
        {3, QString(), Unknown},
    };
    for (const Row& r : rows) {
        Rig rig;
        auto item = std::make_shared<MediaItem>();
        item->itemKey = QStringLiteral("k");
        item->mediaKind = r.kind;
        rig.file(AllMedia, item);
        if (!r.filedUnder.isEmpty()) rig.file(r.filedUnder, item);
        rig.session().RecordItemCopied(rig.devicePlaylist, item);

        TransferSession::Pending p;
        rig.session().drainInto(p);
        EXPECT_EQ(keysOf(p.changedPlaylists), QStringList({r.expected, AllMedia})) << r.kind;
        EXPECT_TRUE(rig.category(r.expected)->copiedItems.contains(item.get())) << r.kind;
        EXPECT_TRUE(rig.category(AllMedia)->copiedItems.contains(item.get()));
        const QString other = r.expected == Unknown ? Podcasts : Unknown;
        EXPECT_FALSE(rig.category(other)->copiedItems.contains(item.get())) << r.kind;
    }
}

TEST(TransferSession, SetsCountDistinctObjectsAndMoveBetweenCopiedAndFailed) {
    Rig rig;
    TransferSession& s = rig.session();
    auto a = rig.item("a");
    auto b = rig.item("b");
    auto job = rig.playlistJob("Road", {a});
    auto entry = rig.devicePlaylist->entries[0];
    auto user = rig.devicePlaylist;

    s.RecordItemCopied(user, a);
    s.RecordItemCopied(user, a);  // twice: one member, two queued, four changed playlists
    s.RecordItemFailed(rig.category(Music), b);
    s.RecordItemCopied(nullptr, b);  // failed, then copied: counts once, as copied
    auto c = rig.item("c");
    s.RecordItemCopied(nullptr, c);
    s.RecordItemFailed(rig.category(Music), c);  // copied, then failed: counts once, as failed
    s.RecordEntryCopied(user, entry);
    s.RecordEntryFailed(entry);  // stays in both
    s.RecordPlaylistCreated(user);
    s.RecordPlaylistFailed(user);

    const auto n = s.counts();
    EXPECT_EQ(n.itemsCopied, 2);
    EXPECT_EQ(n.itemsFailed, 1);
    EXPECT_EQ(n.entriesCopied, 1);
    EXPECT_EQ(n.entriesFailed, 1);
    EXPECT_EQ(n.playlistsCreated, 1);
    EXPECT_EQ(n.playlistsFailed, 1);
    EXPECT_TRUE(entry->inITunes.load());
    EXPECT_TRUE(user->copiedEntries.contains(entry.get()));
    EXPECT_FALSE(user->copiedItems.contains(a.get()));  // the playlist argument plays no part
    EXPECT_FALSE(rig.category(Music)->copiedItems.contains(c.get()));

    TransferSession::Pending p;
    s.drainInto(p);
    EXPECT_EQ(p.copiedItems.size(), 4u);
    EXPECT_EQ(p.failedItems.size(), 2u);
    // b failed while Music did not hold it: no playlist queued by that failure.
    EXPECT_EQ(keysOf(p.changedPlaylists),
              QStringList({Music, AllMedia, Music, AllMedia, Music, AllMedia, Music, AllMedia, Music,
                           user->itemKey}));
    TransferSession::Pending again;
    s.drainInto(again);
    EXPECT_TRUE(again.empty());
}

// A drive that did not keep the run's copies: what the run recorded as copied counts as
// failed, leaves the playlists it was filed under and is copied again by a later transfer,
// and the folder entries it stood for go with it. An earlier run's copy, an entry in iTunes
// and the files stay as they are.
TEST(TransferSession, CopiesTheDriveDidNotKeepCountAsFailed) {
    Rig rig;
    TransferSession& s = rig.session();
    const QString Books = QStringLiteral("900 categoryPlaylist: All Books");
    auto earlier = rig.item("earlier");
    auto a = rig.item("a");
    auto book = rig.item("book", 8);
    auto failed = rig.item("failed");
    rig.playlistJob("Road", {a, earlier, book});
    const auto road = rig.devicePlaylist;
    const auto entryA = road->entries[0], entryEarlier = road->entries[1], entryBook = road->entries[2];

    s.RecordItemCopied(nullptr, earlier);  // an earlier run
    earlier->copyStatus = "copied";
    s.RecordEntriesInFolder({{road, entryEarlier}});
    s.Reset();
    for (const auto& item : {a, book}) {
        s.RecordItemCopied(nullptr, item);
        item->copyStatus = "copied";
    }
    s.RecordEntriesInFolder({{road, entryA}});
    s.RecordEntryCopied(road, entryBook);  // an entry in iTunes
    s.RecordItemFailed(nullptr, failed);
    TransferSession::Pending before;
    s.drainInto(before);

    s.RecordCopiedItemsFailed();
    const auto n = s.counts();
    EXPECT_EQ(n.itemsCopied, 0);
    EXPECT_EQ(n.itemsFailed, 3);
    EXPECT_EQ(n.entriesCopied, 1);
    for (const auto& item : {a, book}) {
        EXPECT_EQ(item->transferStatus.get(), "failed") << item->name.toString().toStdString();
        EXPECT_TRUE(item->copyStatus.get().isEmpty()) << item->name.toString().toStdString();
        EXPECT_FALSE(rig.category(AllMedia)->copiedItems.contains(item.get())) << item->name.toString().toStdString();
    }
    EXPECT_FALSE(rig.category(Music)->copiedItems.contains(a.get()));
    EXPECT_FALSE(rig.category(Books)->copiedItems.contains(book.get()));
    EXPECT_EQ(earlier->transferStatus.get(), "copied");
    EXPECT_EQ(earlier->copyStatus.get(), "copied");
    EXPECT_TRUE(rig.category(Music)->copiedItems.contains(earlier.get()));
    EXPECT_TRUE(entryA->copyStatus.get().isEmpty());
    EXPECT_FALSE(road->copiedEntries.contains(entryA.get()));
    EXPECT_TRUE(road->copiedEntries.contains(entryEarlier.get()));
    EXPECT_TRUE(road->copiedEntries.contains(entryBook.get()));

    TransferSession::Pending p;
    s.drainInto(p);
    EXPECT_EQ(p.failedItems, (std::deque<std::shared_ptr<MediaItem>>{a, book}));
    EXPECT_EQ(p.failedEntries, (std::deque<std::shared_ptr<PlaylistEntry>>{entryA}));
    QStringList changed = keysOf(p.changedPlaylists);
    changed.sort();
    EXPECT_EQ(changed, QStringList({AllMedia, AllMedia, Music, Books, road->itemKey}));

    s.RecordCopiedItemsFailed();  // nothing copied is left to fail
    TransferSession::Pending again;
    s.drainInto(again);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(s.counts().itemsFailed, 3);
}

// An entry or playlist that failed and then got through counts only as got through; one
// that got through and then failed counts both ways. The last record sets its status.
TEST(TransferSession, EntriesAndPlaylistsThatGetThroughLeaveTheFailedSet) {
    struct Row {
        const char* label;
        bool playlist;
        bool failedFirst;
        qint32 copied, failed;
    };
    const Row rows[] = {
        {"entry failed, then copied", false, true, 1, 0},
        {"entry copied, then failed", false, false, 1, 1},
        {"playlist failed, then created", true, true, 1, 0},
        {"playlist created, then failed", true, false, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Rig rig;
        TransferSession& s = rig.session();
        rig.playlistJob("Road", {rig.item("a")});
        const auto user = rig.devicePlaylist;
        const auto entry = user->entries[0];
        const auto fail = [&] { row.playlist ? s.RecordPlaylistFailed(user) : s.RecordEntryFailed(entry); };
        const auto getThrough = [&] { row.playlist ? s.RecordPlaylistCreated(user) : s.RecordEntryCopied(user, entry); };
        if (row.failedFirst) {
            fail();
            getThrough();
        } else {
            getThrough();
            fail();
        }
        const auto n = s.counts();
        EXPECT_EQ(row.playlist ? n.playlistsCreated : n.entriesCopied, row.copied);
        EXPECT_EQ(row.playlist ? n.playlistsFailed : n.entriesFailed, row.failed);
        const QString status = row.playlist ? user->transferStatus.get() : entry->transferStatus.get();
        EXPECT_EQ(status, row.failedFirst ? "copied" : "failed");
    }
}

TEST(TransferSession, ProgressPercentAndBasePath) {
    Rig rig;
    TransferSession s(rig.device.get());
    struct P {
        int done, total, percent;
    };
    for (const P& p : std::vector<P>{{0, 0, 0}, {5, 0, 0}, {2, 3, 66}, {3, 3, 100}, {5, 3, 166}}) {
        TransferSession t(rig.device.get());
        t.addTotal(p.total);
        t.addDone(p.done);
        EXPECT_EQ(t.progressPercent(), p.percent) << p.done << "/" << p.total;
    }
    struct B {
        QString in, stored;
    };
    for (const B& b : std::vector<B>{{"Data:Music", "Data:Music:"}, {"Data:Music:", "Data:Music:"}, {"", ""}}) {
        s.setBasePath(b.in);
        EXPECT_EQ(s.basePath(), b.stored);
    }
}

TEST(TransferSession, ResetClearsCountsAndSetsOnly) {
    Rig rig;
    TransferSession& s = rig.session();
    auto a = rig.item("a");
    auto job = rig.categoryJob({a});
    s.appendJob(job);
    s.setCurrentJob(job);
    s.addTotal(3);
    s.addDone(2);
    s.itemPercent = 40;
    s.setStatusText("a\n ");
    s.RecordItemCopied(nullptr, a);
    const QString base = s.basePath();
    s.Reset();
    EXPECT_EQ(s.totalCount(), 0);
    EXPECT_EQ(s.doneCount(), 0);
    EXPECT_EQ(s.itemPercent.load(), 0);
    EXPECT_TRUE(s.statusText().isEmpty());
    EXPECT_EQ(s.counts().itemsCopied, 0);
    EXPECT_EQ(s.basePath(), base);
    EXPECT_EQ(s.currentJob(), job);
    EXPECT_EQ(s.jobCount(), 1u);
    TransferSession::Pending p;
    s.drainInto(p);
    EXPECT_EQ(p.copiedItems.size(), 1u);  // undrained results stay
}

// Only the file this attempt wrote goes, and only while the path still names it; the file
// noted by its path or by its name in the open folder the copy wrote it in.
TEST(TransferSession, FailureDeletesOnlyThisAttemptsFile) {
    enum class Case { ThisAttempt, Earlier, MovedAway, ReplacedByOther, Link, OutsideBase, ITunesHoldsIt };
    for (const bool inOpenFolder : {false, true})
    for (Case c : {Case::ThisAttempt, Case::Earlier, Case::MovedAway, Case::ReplacedByOther, Case::Link,
                   Case::OutsideBase, Case::ITunesHoldsIt}) {
        SCOPED_TRACE(inOpenFolder ? "noted in its open folder" : "noted by path");
        Rig rig;
        TransferSession& s = rig.session();
        auto a = rig.item("a");
        const QString path = rig.base.posixPath() + "/a.mp3";
        const QString elsewhere = TestEnv::freshFolder("elsewhere").posixPath() + "/a.mp3";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("bytes");
        f.close();
        a->targetPath = FolderItem(path).absolutePath();
        if (c != Case::Earlier && !inOpenFolder) s.noteAttemptFile(a.get(), FolderItem(path));
        if (c != Case::Earlier && inOpenFolder) {
            const int folder = ::open(QFile::encodeName(rig.base.posixPath()).constData(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(folder, 0);
            s.noteAttemptFile(a.get(), folder, QByteArrayLiteral("a.mp3"), path);
            ::close(folder);
        }
        if (c == Case::MovedAway) {
            ASSERT_TRUE(QFile::rename(path, elsewhere));
        }
        if (c == Case::ReplacedByOther || c == Case::Link) {
            ASSERT_TRUE(QFile::rename(path, elsewhere));
            if (c == Case::Link) {
                ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
            } else {
                QFile g(path);
                ASSERT_TRUE(g.open(QIODevice::WriteOnly));
                g.write("user's");
            }
        }
        if (c == Case::OutsideBase) s.setBasePath(TestEnv::freshFolder("other base").absolutePath());
        if (c == Case::ITunesHoldsIt) s.forgetAttemptFile(a.get());

        s.RecordItemFailed(nullptr, a);
        const bool pathStillThere = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
        switch (c) {
        case Case::ThisAttempt: EXPECT_FALSE(pathStillThere); break;
        case Case::Earlier:
        case Case::OutsideBase:
        case Case::ITunesHoldsIt: EXPECT_TRUE(pathStillThere) << int(c); break;
        case Case::MovedAway: EXPECT_TRUE(QFileInfo::exists(elsewhere)); break;
        case Case::ReplacedByOther:
        case Case::Link:
            EXPECT_TRUE(pathStillThere) << int(c);
            EXPECT_TRUE(QFileInfo::exists(elsewhere)) << int(c);
            break;
        }
        EXPECT_EQ(a->targetPath.get(), FolderItem(path).absolutePath());  // never cleared
    }
}

}  // namespace

namespace {

// The identity set behind the counts: members once, removals, reuse of removed slots, growth.
TEST(TransferSession, PointerSetCountsIdentities) {
    PointerSet set;
    std::vector<int> objects(5000);
    for (int& o : objects) EXPECT_TRUE(set.insert(&o));
    EXPECT_FALSE(set.insert(&objects[7]));
    EXPECT_FALSE(set.insert(nullptr));
    EXPECT_EQ(set.size(), 5000u);
    for (size_t n = 0; n < objects.size(); n += 2) EXPECT_TRUE(set.erase(&objects[n]));
    EXPECT_FALSE(set.erase(&objects[0]));
    EXPECT_EQ(set.size(), 2500u);
    for (size_t n = 0; n < objects.size(); ++n) EXPECT_EQ(set.contains(&objects[n]), n % 2 == 1) << n;
    // Churn through removed slots never loses a member.
    for (int round = 0; round < 20; ++round) {
        for (size_t n = 0; n < objects.size(); n += 2) set.insert(&objects[n]);
        for (size_t n = 0; n < objects.size(); n += 2) set.erase(&objects[n]);
    }
    EXPECT_EQ(set.size(), 2500u);
    EXPECT_TRUE(set.contains(&objects[4999]));
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(&objects[1]));
    EXPECT_TRUE(set.insert(&objects[1]));
}

}  // namespace
