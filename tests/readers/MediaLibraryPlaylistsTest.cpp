// The playlist pass of the iOS media-library reader: which containers become playlists,
// the packed item lists, and cancelling and failing in the middle.
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

using namespace mltest;
namespace MLF = MediaLibraryFixture;

namespace {

// The extra columns and values go in as raw SQL, which lets a caller write x'01' or NULL; the name
// is put between quotes without escaping, so it must hold no apostrophe. The first arg() fills %1
// and the second fills the three lowest markers left, so %3 gets the columns although it stands
// before %2. container(10, "Plain", "parent_pid", "5") gives (container_pid, name, parent_pid)
// VALUES (10, 'Plain', 5).
QString container(qint64 pid, const QString& name, const QString& extraColumns = {}, const QString& extraValues = {}) {
    return QStringLiteral("INSERT INTO container (container_pid, name%3) VALUES (%1, '%2'%4);")
        .arg(pid)
        .arg(name, extraColumns.isEmpty() ? QString() : QStringLiteral(", ") + extraColumns,
             extraValues.isEmpty() ? QString() : QStringLiteral(", ") + extraValues);
}

QString entries(qint64 containerPid, const QByteArray& blob) {
    return QStringLiteral("INSERT INTO container_items (container_pid, item_pid_data) VALUES (%1, %2);")
        .arg(containerPid)
        .arg(MLF::blobLiteral(blob));
}

QStringList playlistNames(const MediaDevice& d) {
    QStringList out;
    for (const auto& p : d.PlaylistsSnapshot()) out << p->name.get();
    return out;
}

}  // namespace

TEST_F(MediaLibraryTest, ContainerFiltersAndSmartPlaylists) {
    // Of the twelve rows six are accepted: 10, 17, 18, 19, 20 and 21. The hidden one, the Genius
    // one, kinds 11 and 34 and both folders are left out; SmartFolder shows that the folder flag
    // outweighs having criteria.
    library(itemSql(1, 1) +
            container(10, "Plain", "parent_pid", "5") + entries(10, MLF::pidBlob({1})) +
            container(11, "Hidden", "is_hidden", "1") + container(12, "Genius", "smart_is_genius", "1") +
            container(13, "Kind11", "distinguished_kind", "11") + container(14, "Kind34", "distinguished_kind", "34") +
            container(15, "SmartFolder", "smart_criteria, smart_is_folder", "x'01', 1") +
            container(16, "Folder", "smart_is_folder", "1") +
            container(17, "Smart", "smart_criteria", "x'0102'") + entries(17, MLF::pidBlob({1})) +
            container(18, "NullCriteria", "smart_criteria", "NULL") + container(19, "EmptyCriteria", "smart_criteria", "x''") +
            container(20, "NullList") + QStringLiteral("INSERT INTO container_items VALUES (20, NULL, 0);") +
            container(21, "Kind4", "distinguished_kind", "4"));
    read();
    EXPECT_EQ(playlistNames(*device), QStringList({"Plain", "Smart", "NullCriteria", "EmptyCriteria", "NullList", "Kind4"}));
    EXPECT_EQ(reader->playlistCount.load(), 12);
    EXPECT_EQ(reader->playlistsRead.load(), 12);  // skipped rows count too
    const Playlist& plain = *device->PlaylistAt(0);
    EXPECT_EQ(plain.itemKey, QStringLiteral("10"));
    EXPECT_EQ(plain.databaseID, QStringLiteral("10"));
    EXPECT_EQ(plain.parentID, QStringLiteral("5"));
    EXPECT_FALSE(plain.isSmart);
    EXPECT_EQ(plain.entries.size(), 1u);
    EXPECT_TRUE(device->PlaylistAt(1)->isSmart);
    EXPECT_EQ(device->PlaylistAt(1)->entries.size(), 1u);  // smart playlists keep their stored list
    // Criteria that are NULL or zero bytes long do not make a playlist smart; a row with such
    // criteria is still accepted as a plain one.
    EXPECT_FALSE(device->PlaylistAt(2)->isSmart);
    EXPECT_FALSE(device->PlaylistAt(3)->isSmart);
    // A NULL list is taken as an empty one, and the playlist itself stays.
    EXPECT_TRUE(device->PlaylistAt(4)->entries.empty());
    EXPECT_EQ(device->PlaylistAt(5)->distinguishedKind, 4);
    for (const auto& p : device->PlaylistsSnapshot()) EXPECT_EQ(device->PlaylistByKey(p->itemKey), p);
    EXPECT_FALSE(reader->database().isOpen());
}

// Decoding of the packed pid lists: whole 8-byte values only, negative pids, repeats,
// cloud-only items (no entry) and unknown pids (a log line); every pid counts as an entry id.
TEST_F(MediaLibraryTest, PackedItemListsBecomeEntries) {
    const qint64 negative = -8070450532247928831LL;
    QByteArray twenty = MLF::pidBlob({1, 2, 3});
    // 24 bytes less 4 leave 20: two whole values and half of a third, which must be dropped and
    // not read past the end.
    twenty.chop(4);
    library(itemSql(1, 1, QStringLiteral("one")) + itemSql(2, 1, QStringLiteral("two")) + itemSql(negative, 1, QStringLiteral("neg")) +
            // no base location: cloud-only
            QStringLiteral("INSERT INTO item (item_pid) VALUES (4);"
                           "INSERT INTO item_extra (item_pid, title, media_kind, location) VALUES (4, 'c', 1, 'C.mp3');") +
            container(10, "Three") + entries(10, MLF::pidBlob({1, 2, negative})) +
            container(11, "Twenty bytes") + entries(11, twenty) +
            container(12, "Mixed") + entries(12, MLF::pidBlob({1, 4, 2, 777, 2})));
    read();
    ASSERT_EQ(device->PlaylistsCount(), 3u);
    const auto positions = [](const Playlist& p) {
        QList<qint32> out;
        for (const auto& e : p.entries) out << e->position;
        return out;
    };
    const auto itemNames = [](const Playlist& p) {
        QStringList out;
        for (const auto& e : p.entries) out << e->item->name;
        return out;
    };
    EXPECT_EQ(itemNames(*device->PlaylistAt(0)), QStringList({"one", "two", "neg"}));
    EXPECT_EQ(positions(*device->PlaylistAt(0)), QList<qint32>({1, 2, 3}));
    EXPECT_EQ(itemNames(*device->PlaylistAt(1)), QStringList({"one", "two"}));
    EXPECT_EQ(itemNames(*device->PlaylistAt(2)), QStringList({"one", "two", "two"}));
    // Positions number the entries made, not the pids read: of 1, 4, 2, 777, 2 the second and
    // fourth give no entry, and the others still get 1, 2, 3 without a gap.
    EXPECT_EQ(positions(*device->PlaylistAt(2)), QList<qint32>({1, 2, 3}));
    // A repeated pid makes a second entry, but both share the one item object.
    EXPECT_EQ(device->PlaylistAt(2)->entries[1]->item, device->PlaylistAt(2)->entries[2]->item);
    // Three pids, then the two whole ones of the cut list, then all five of "Mixed", where 4 and
    // 777 count although they gave no entry.
    EXPECT_EQ(reader->entryCount.load(), 3 + 2 + 5);
    EXPECT_EQ(log().count(QStringLiteral("ID not found. This was likely a protected book (old scool): 777\n")), 1);
    EXPECT_TRUE(gridLines(red()).isEmpty());
}

TEST_F(MediaLibraryTest, EmptyContainerTableShowsSeventyPerCent) {
    library(itemSql(1, 1));
    read();
    EXPECT_EQ(device->PlaylistsCount(), 0u);
    EXPECT_EQ(reader->playlistCount.load(), 0);
    // The counter stands at 1 while the count is 0, so Progress_get() must not divide by the
    // count; what is left is the 70 of the finished item pass.
    EXPECT_EQ(reader->playlistsRead.load(), 1);
    EXPECT_EQ(reader->Progress_get(), 70);
    EXPECT_FALSE(reader->database().isOpen());
}

// An error in the entries query of the third accepted playlist keeps the first two.
TEST_F(MediaLibraryTest, EntriesQueryErrorKeepsTheEarlierPlaylists) {
    // A view takes the table's place so that a single row can fail: abs() of the smallest 64-bit
    // integer has no 64-bit result, and SQLite raises an overflow for it. That happens for
    // container 13 alone; the others get an empty list.
    library(itemSql(1, 1) + container(10, "A") + container(11, "Hidden", "is_hidden", "1") + container(12, "B") +
            container(13, "C") + container(14, "D") +
            QStringLiteral("DROP TABLE container_items;"
                           "CREATE VIEW container_items AS SELECT container_pid, CASE WHEN container_pid = 13 "
                           "THEN abs(-9223372036854775808) ELSE x'' END AS item_pid_data FROM container;"));
    read();
    EXPECT_EQ(playlistNames(*device), QStringList({"A", "B"}));
    // A, Hidden and B are counted. C fails before it is counted, and D is not reached.
    EXPECT_EQ(reader->playlistsRead.load(), 3);
    const QString text = QStringLiteral("DB p23 get: integer overflow: 1");
    EXPECT_TRUE(log().contains(text + QLatin1Char('\n')));
    EXPECT_TRUE(queuedTexts().contains(text));
    EXPECT_TRUE(gridLines(red()).isEmpty());  // shown, not in red
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(MediaLibraryTest, ContainerQueryErrorReadsNoPlaylist) {
    library(itemSql(1, 1) + QStringLiteral("DROP TABLE container;"));
    read();
    EXPECT_EQ(device->PlaylistsCount(), 0u);
    // The query fails before it gives any row, so there is nothing to keep; the 1 at the end is
    // SQLite's general error code.
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("DB p22 get: no such table: container: 1")));
}

// Cancel while the second playlist's list is decoded: that playlist is left out, the
// first stays, the third is not read.
TEST_F(MediaLibraryTest, CancelInTheMiddleOfAList) {
    library(itemSql(1, 1) + itemSql(2, 1) + container(10, "First") + entries(10, MLF::pidBlob({1, 2})) +
            container(11, "Second") + entries(11, MLF::pidBlob({1, 2, 1, 2})) + container(12, "Third") +
            entries(12, MLF::pidBlob({1})));
    // The two passes are called one by one so that the hook below counts the window updates of the
    // playlist pass alone. The items must come first, because the pids in the lists are looked up
    // among them.
    reader->MediaItems_read();
    display->updateWindowCalls = 0;
    display->onUpdateWindowCall = [this](int n) {
        // One update comes for each pid: calls 1 and 2 belong to "First", 3 and 4 to "Second".
        if (n == 4) device->ReadCancelF = true;  // the second pid of "Second"
    };
    reader->Playlists_read();
    EXPECT_EQ(playlistNames(*device), QStringList({"First"}));
    // Two pids of "First" and two of "Second": the pid at which the cancel came is still counted,
    // the two behind it are not.
    EXPECT_EQ(reader->entryCount.load(), 4);
    EXPECT_EQ(reader->playlistsRead.load(), 1);
    EXPECT_FALSE(reader->database().isOpen());
    device->ReadCancelF = false;
}
