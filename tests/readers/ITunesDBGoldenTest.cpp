// The hand-checked golden file, and the same database read from a file in windows.
#include <gtest/gtest.h>

#include <QFile>

#include "fixtures/itunesdb/ITunesDBGenerator.h"
#include "readers/ITunesDBReaderSupport.h"
#include "support/TestEnv.h"

namespace fx = ITunesDBFixture;

namespace {

// Hex bytes, "zeros N" runs and "#" comments.
QByteArray readHexFixture(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives an empty array, which the size check in the first golden
    // test turns into a failure.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QByteArray out;
    for (QByteArray line : f.readAll().split('\n')) {
        // The comment is cut off before the line is examined, so a "zeros" line may carry one
        // after its number.
        if (const qsizetype hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty()) continue;
        // The count starts after the six characters of "zeros " and is decimal, unlike the byte
        // tokens. Text that is not a number counts as 0 and adds nothing.
        if (line.startsWith("zeros ")) {
            out.append(QByteArray(line.mid(6).toInt(), '\0'));
            continue;
        }
        for (const QByteArray& token : line.split(' ')) {
            // Runs of spaces leave empty tokens, which are skipped. A token that is not hex turns
            // into a 00 byte, so the length still fits and only the byte comparison shows it.
            if (!token.isEmpty()) out.append(static_cast<char>(token.toInt(nullptr, 16)));
        }
    }
    return out;
}

// Describes in builder terms what the hex file spells out byte by byte; a change to either has to
// be matched in the other.
fx::Database goldenDescription() {
    fx::Database db;
    fx::Track t;
    t.set("trackID", 0x2A).set("rating", 4).set("durationMs", 187000).set("mediaKind", 1).set("dateAdded", 3300000000u);
    t.text(1, "Hey").text(4, "Ann").text(2, ":F:a.mp3");
    db.tracks.push_back(t);
    // 0x0102 has two different bytes, so a swapped byte order would show. The entry names the
    // track by its id, 0x2A.
    db.playlists.push_back(fx::PlaylistRec().set("key", 0x0102).name("Mix").track(0x2A));
    return db;
}

}  // namespace

TEST(ITunesDBGolden, TheBuilderWritesTheHandCheckedBytes) {
    const QByteArray golden = readHexFixture(QStringLiteral(FL_SOURCE_DIR "/tests/fixtures/itunesdb/golden-small.hex"));
    // Compared first, so that an unreadable fixture or a lost line stops the test with a plain
    // number.
    ASSERT_EQ(golden.size(), 1290);
    // Many reader tests take their input from the builder, so this comparison with independent
    // bytes is what ties them to the file layout.
    EXPECT_EQ(goldenDescription().bytes(), golden);
}

TEST(ITunesDBGolden, TheReaderReadsTheGoldenFile) {
    const QByteArray golden = readHexFixture(QStringLiteral(FL_SOURCE_DIR "/tests/fixtures/itunesdb/golden-small.hex"));
    ReaderBench b;
    b.reader->setDatabaseFile(TestEnv::writeFile(QStringLiteral("golden/iTunesDB"), golden));
    b.reader->MediaItems_readBinary();
    // Runs after the item pass because the entries are linked to items that must exist by then.
    b.reader->Playlists_readBinary();
    EXPECT_TRUE(b.reader->lastFailure().isEmpty()) << b.reader->lastFailure().toStdString();
    ASSERT_EQ(b.device->MediaItemsCount(), 1u);
    const MediaItem& it = *b.device->MediaItemAt(0);
    EXPECT_EQ(it.itemKey, "42");
    EXPECT_EQ(it.name, "Hey");
    EXPECT_EQ(it.artist, "Ann");
    EXPECT_EQ(it.fileExtension, "mp3");
    // 4 stars times 20.
    EXPECT_EQ(it.rating, 80u);
    EXPECT_EQ(it.totalTimeText, "3:07");
    EXPECT_EQ(it.dateAdded, ITunesDBReader::MacDate_toText(3300000000u));
    EXPECT_EQ(it.mediaKind, 1);
    ASSERT_EQ(b.device->PlaylistsCount(), 1u);
    EXPECT_EQ(b.device->PlaylistAt(0)->name.get(), "Mix");
    // The key is the decimal text of 0x0102, which is 258.
    EXPECT_EQ(b.device->PlaylistAt(0)->itemKey, "258");
    ASSERT_EQ(b.device->PlaylistAt(0)->entries.size(), 1u);
    // The addresses are compared: the entry shares the device's item and does not hold a copy of
    // it.
    EXPECT_EQ(b.device->PlaylistAt(0)->entries[0]->item.get(), &it);
}

TEST(ITunesDBGolden, AFileLargerThanOneReadWindowReadsLikeTheSameBytesInMemory) {
    const QByteArray bytes = fx::generateDatabase(3000, 40, 7).bytes();  // several megabytes
    // Makes sure the data passes several window edges; if the generator wrote less, the comparison
    // below would prove little.
    ASSERT_GT(bytes.size(), 3 << 20);
    ReaderBench fromMemory;
    fromMemory.read(bytes);
    ReaderBench fromFile;
    fromFile.reader->setDatabaseFile(TestEnv::writeFile(QStringLiteral("window/iTunesDB"), bytes));
    fromFile.reader->MediaItems_readBinary();
    fromFile.reader->Playlists_readBinary();
    EXPECT_TRUE(fromFile.reader->lastFailure().isEmpty()) << fromFile.reader->lastFailure().toStdString();
    ASSERT_EQ(fromFile.device->MediaItemsCount(), 3000u);
    ASSERT_EQ(fromMemory.device->MediaItemsCount(), 3000u);
    // The memory reading serves as the reference. Texts of varying length put records at many
    // positions relative to the edges, and ASSERT stops at the first item that differs.
    for (size_t i = 0; i < 3000; ++i) {
        const MediaItem& a = *fromFile.device->MediaItemAt(i);
        const MediaItem& m = *fromMemory.device->MediaItemAt(i);
        ASSERT_EQ(a.itemKey, m.itemKey);
        ASSERT_EQ(a.name, m.name);
        ASSERT_EQ(a.comment, m.comment);
        ASSERT_EQ(a.dateAdded, m.dateAdded);
        ASSERT_EQ(a.persistentID, m.persistentID);
    }
    EXPECT_EQ(fromFile.playlistNames(), fromMemory.playlistNames());
    EXPECT_EQ(fromFile.reader->EntryCount.load(), fromMemory.reader->EntryCount.load());
}

TEST(ITunesDBGolden, MarkersAndValuesAcrossAWindowEdge) {
    // The block size at which the file is expected to be read in; the marker is placed around it.
    const qint64 edge = 1 << 20;
    QByteArray bytes(edge + 64, 'x');
    // "mh" fills the last two bytes before the edge and "it" the first two after it, so a search
    // that looks at each window alone would miss the marker.
    bytes.replace(edge - 2, 4, "mhit");
    fx::put(bytes, edge - 1 + 4, 4, 0xA1B2C3D4u);  // a value that starts before the edge
    const FolderItem file = TestEnv::writeFile(QStringLiteral("window/edge"), bytes);
    const ITunesDB::Image image = ITunesDB::Image::ofFile(file.posixPath());
    EXPECT_EQ(image.size(), bytes.size());
    EXPECT_EQ(image.find(0, ITunesDB::kTrackMarker), edge - 2);
    EXPECT_EQ(image.u32(edge + 3), 0xA1B2C3D4u);
    EXPECT_EQ(image.u8(0), 'x');  // back before the window
    // A search from the edge starts inside the marker, so it must not find it.
    EXPECT_EQ(image.find(edge, ITunesDB::kTrackMarker), -1);
    // Four bytes from two before the end do not fit, and a file image refuses them as one in
    // memory does.
    EXPECT_THROW(image.u32(bytes.size() - 2), OutOfBoundsException);
}

// A decode thread reads through its own copy: the same bytes, its own window, and a
// clear failure when the file has gone in between.
TEST(ITunesDBGolden, AnIndependentImageReadsTheSameBytesOrFailsWhenTheFileIsGone) {
    // Every position looks like the start of a marker, so the search has to compare all four
    // letters and still move on one byte at a time.
    QByteArray bytes(3 << 20, 'm');  // the marker's first letter everywhere
    bytes.replace((2 << 20) + 5, 4, "mhsd");
    bytes.replace(bytes.size() - 4, 4, "mhit");
    const FolderItem file = TestEnv::writeFile(QStringLiteral("independent/iTunesDB"), bytes);
    const ITunesDB::Image first = ITunesDB::Image::ofFile(file.posixPath());
    const ITunesDB::Image second = first.independent();
    EXPECT_EQ(second.size(), first.size());
    EXPECT_EQ(second.find(0, ITunesDB::kSectionMarker), (2 << 20) + 5);
    // The second image has just moved elsewhere in the file; the first must still read its own
    // bytes.
    EXPECT_EQ(first.find(0, ITunesDB::kTrackMarker), bytes.size() - 4);  // each has its own window
    EXPECT_EQ(second.u8(10), 'm');
    // Only three bytes are left from here, too few for a marker, so the answer is -1 and not an
    // exception.
    EXPECT_EQ(first.find(bytes.size() - 3, ITunesDB::kTrackMarker), -1);

    // An image in memory has no file to open again, and its copy still finds the same marker.
    const ITunesDB::Image inMemory(bytes);
    EXPECT_EQ(inMemory.independent().find(0, ITunesDB::kSectionMarker), (2 << 20) + 5);

    // The first image was made while the file existed, but an independent one needs the file
    // again, so removing it makes the call throw IOException.
    ASSERT_TRUE(QFile::remove(file.posixPath()));
    EXPECT_THROW(first.independent(), IOException);
}
