// The column tables of the iOS 7 and later item passes, one case per column.
#include <gtest/gtest.h>

#include <functional>

#include "model/MediaItem.h"
#include "readers/IOS7ItemReader.h"
#include "readers/SqliteDbReaderCommon.h"

using IOSItemColumns::Table;

namespace {

// A field of the item as text, so one table can hold every kind of field.
QString field(const MediaItem& i, const QString& name) {
    // Built once, on the first call, and shared by all cases. T returns a text member as it is, N
    // formats a number. QString::number writes a floating-point value with six significant digits,
    // so a bookmark time of seven digits would come back in exponent form and needs a different
    // expectation.
    static const QHash<QString, std::function<QString(const MediaItem&)>> fields = {
#define T(f) {QStringLiteral(#f), [](const MediaItem& m) { return m.f; }}
#define N(f) {QStringLiteral(#f), [](const MediaItem& m) { return QString::number(m.f); }}
        N(discNumber), N(excludeFromShuffle), T(episodeSortID), N(trackNumber), T(album), T(sortAlbum),
        T(albumArtist), T(sortAlbumArtist), T(artist), T(sortArtist), T(show), T(sortShow), T(composer),
        T(sortComposer), T(genre), N(bookmarkTime), T(datePlayed), T(dateSkipped), N(playCount), N(playCountRecent),
        N(rating), N(skipCount), N(skipCountRecent), N(bpm), N(bitRate), T(comment), N(compilation), T(dateAdded),
        T(dateModified), T(dateReleased), T(description), N(discCount), T(episodeID), T(eqPreset), T(fileType),
        T(grouping), N(mediaKind), T(name), N(rememberBookmark), N(sampleRate), N(seasonNumber), N(size),
        T(sortName), T(totalTimeText), N(startTime), N(stopTime), N(trackCount), N(volume), N(year),
#undef T
#undef N
    };
    // A name that is not in the table yields an empty std::function, and calling it throws. A
    // misspelt field in a test case therefore fails its test and cannot pass by comparing empty
    // texts.
    return fields.value(name)(i);
}

// One mapping to prove: the source table and column, the value as the text the reader receives,
// and the item member it must reach with the text expected there. The member is given by the name
// used in the lookup above.
struct ColumnCase {
    Table table;
    const char* column;
    const char* value;
    const char* field;
    const char* expected;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe a failing
// case; without it the report would show the raw bytes of the struct.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.column << "=" << c.value << " -> " << c.field; }

class IOSColumnTable : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(IOSColumnTable, SourceValueFillsItsField) {
    const ColumnCase& c = GetParam();
    MediaItem item;
    IOSItemColumns::RowState row;
    // The date conversion is handed in as a function, so the column tables do not fix a date
    // format themselves. Here it is the conversion counting seconds from 2001.
    const IOSItemColumns::DateText dates = [](qint32 s) { return SqliteReaderCommon::cocoaDateText(s); };
    // The result tells whether the column is listed for that table. It is fatal, because comparing
    // a field after an unlisted column would only check its default.
    ASSERT_TRUE(IOSItemColumns::apply(c.table, QString::fromLatin1(c.column), QString::fromUtf8(c.value), item, row, dates));
    EXPECT_EQ(field(item, QString::fromLatin1(c.field)), QString::fromUtf8(c.expected));
}

// Several columns appear more than once to pin down borders. Lengths are cut to whole seconds, so
// 59999 ms is 0:59 and 60000 ms is 1:00. Numbers outside the range of their field stop at its edge
// instead of wrapping: a bpm of -5 gives 0, 99999999999 gives 4294967295, and the same text as a
// signed media kind gives 2147483647. Text fields such as episode_sort_id keep leading zeros.
const ColumnCase kColumns[] = {
    // item
    {Table::Item, "disc_number", "3", "discNumber", "3"},
    {Table::Item, "exclude_from_shuffle", "1", "excludeFromShuffle", "1"},
    {Table::Item, "episode_sort_id", "0042", "episodeSortID", "0042"},
    {Table::Item, "track_number", "7", "trackNumber", "7"},
    // album, artists, composer, genre
    {Table::Album, "album", "Blue Train", "album", "Blue Train"},
    {Table::Album, "sort_album", "", "sortAlbum", ""},
    {Table::AlbumArtist, "album_artist", "Coltrane", "albumArtist", "Coltrane"},
    {Table::AlbumArtist, "sort_album_artist", "coltrane", "sortAlbumArtist", "coltrane"},
    {Table::ItemArtist, "item_artist", "Miles", "artist", "Miles"},
    {Table::ItemArtist, "sort_item_artist", "Miles", "sortArtist", "Miles"},
    {Table::ItemArtist, "series_name", "The Show", "show", "The Show"},
    {Table::ItemArtist, "sort_series_name", "Show, The", "sortShow", "Show, The"},
    {Table::Composer, "composer", "Bach", "composer", "Bach"},
    {Table::Composer, "sort_composer", "bach", "sortComposer", "bach"},
    {Table::Genre, "genre", "Jazz", "genre", "Jazz"},
    // item_stats
    {Table::ItemStats, "bookmark_time_ms", "12345", "bookmarkTime", "12345"},
    {Table::ItemStats, "date_played", "0", "datePlayed", ""},
    {Table::ItemStats, "date_played", "86400", "datePlayed", "2001.01.02 00:00:00"},
    {Table::ItemStats, "date_played", "-86400", "datePlayed", "2000.12.31 00:00:00"},
    {Table::ItemStats, "date_skipped", "394560309", "dateSkipped", "2013.07.03 16:05:09"},
    {Table::ItemStats, "play_count_user", "12", "playCount", "12"},
    {Table::ItemStats, "play_count_recent", "2", "playCountRecent", "2"},
    {Table::ItemStats, "user_rating", "80", "rating", "80"},
    {Table::ItemStats, "skip_count_user", "4", "skipCount", "4"},
    {Table::ItemStats, "skip_count_recent", "1", "skipCountRecent", "1"},
    // item_extra
    {Table::ItemExtra, "bpm", "120", "bpm", "120"},
    {Table::ItemExtra, "bit_rate", "256", "bitRate", "256"},
    {Table::ItemExtra, "comment", "it's fine", "comment", "it's fine"},
    {Table::ItemExtra, "is_compilation", "1", "compilation", "1"},
    {Table::ItemExtra, "date_created", "0", "dateAdded", ""},
    {Table::ItemExtra, "date_modified", "86400", "dateModified", "2001.01.02 00:00:00"},
    {Table::ItemExtra, "date_released", "1", "dateReleased", "2001.01.01 00:00:01"},
    {Table::ItemExtra, "description_long", "Long text", "description", "Long text"},
    {Table::ItemExtra, "disc_count", "2", "discCount", "2"},
    {Table::ItemExtra, "episode_id", "E01", "episodeID", "E01"},
    {Table::ItemExtra, "eq_preset", "Jazz", "eqPreset", "Jazz"},
    {Table::ItemExtra, "file_type", "1", "fileType", "1"},
    {Table::ItemExtra, "grouping", "G", "grouping", "G"},
    {Table::ItemExtra, "media_kind", "-1", "mediaKind", "-1"},
    {Table::ItemExtra, "media_kind", "2105345", "mediaKind", "2105345"},
    {Table::ItemExtra, "title", "Naima", "name", "Naima"},
    {Table::ItemExtra, "remember_bookmark", "1", "rememberBookmark", "1"},
    {Table::ItemExtra, "sample_rate", "44100", "sampleRate", "44100"},
    {Table::ItemExtra, "season_number", "3", "seasonNumber", "3"},
    {Table::ItemExtra, "file_size", "5000000000", "size", "5000000000"},
    {Table::ItemExtra, "sort_title", "naima", "sortName", "naima"},
    {Table::ItemExtra, "total_time_ms", "0", "totalTimeText", "0:00"},
    {Table::ItemExtra, "total_time_ms", "999", "totalTimeText", "0:00"},
    {Table::ItemExtra, "total_time_ms", "59999", "totalTimeText", "0:59"},
    {Table::ItemExtra, "total_time_ms", "60000", "totalTimeText", "1:00"},
    {Table::ItemExtra, "total_time_ms", "245000", "totalTimeText", "4:05"},
    {Table::ItemExtra, "total_time_ms", "3600000", "totalTimeText", "1:00:00"},
    {Table::ItemExtra, "total_time_ms", "3725000", "totalTimeText", "1:02:05"},
    {Table::ItemExtra, "total_time_ms", "36000000", "totalTimeText", "10:00:00"},
    {Table::ItemExtra, "start_time_ms", "0", "startTime", "0"},
    {Table::ItemExtra, "start_time_ms", "1500", "startTime", "1500000"},
    // Past 71.6 minutes: kept whole instead of wrapping at 32 bits.
    {Table::ItemExtra, "stop_time_ms", "4294968", "stopTime", "4294968000"},
    {Table::ItemExtra, "track_count", "12", "trackCount", "12"},
    {Table::ItemExtra, "relative_volume", "10", "volume", "10"},
    {Table::ItemExtra, "year", "1959", "year", "1959"},
    // conversions of values that are no plain integer (NULL reads as empty text)
    {Table::ItemExtra, "year", "", "year", "0"},
    {Table::ItemExtra, "year", "abc", "year", "0"},
    {Table::ItemExtra, "total_time_ms", "245000.9", "totalTimeText", "4:05"},
    {Table::ItemExtra, "bpm", "12.7", "bpm", "12"},
    {Table::ItemExtra, "bpm", "-5", "bpm", "0"},
    {Table::ItemExtra, "bpm", "99999999999", "bpm", "4294967295"},
    {Table::ItemExtra, "media_kind", "99999999999", "mediaKind", "2147483647"},
    {Table::ItemStats, "date_played", "", "datePlayed", ""},
};

// Turns each row of the table into a separate test, so one wrong mapping does not hide the results
// of the others, and a new column needs just a new row.
INSTANTIATE_TEST_SUITE_P(Columns, IOSColumnTable, ::testing::ValuesIn(kColumns));

TEST(IOSColumns, ColumnOfAnotherTableOrUnknownIsUnread) {
    // The pairs cover three reasons for a refusal: a column that belongs to another table (genre
    // asked of the album table), a key column that is deliberately not read into the item, and a
    // name in different letter case, since Date_Played is not date_played.
    struct Unread {
        Table table;
        const char* column;
    } cases[] = {{Table::Album, "genre"},       {Table::Item, "item_pid"},      {Table::Item, "title"},
                 {Table::Genre, "genre_id"},    {Table::ItemExtra, "location_kind_id"}, {Table::ItemStats, "Date_Played"},
                 {Table::BaseLocation, "base_location_id"}, {Table::ItemArtist, "album_artist"}};
    for (const Unread& c : cases) {
        MediaItem item;
        IOSItemColumns::RowState row;
        // An empty date function is enough here: none of these pairs is a listed date column, so
        // it is not called.
        EXPECT_FALSE(IOSItemColumns::apply(c.table, QString::fromLatin1(c.column), QStringLiteral("Jazz"), item, row, {}))
            << c.column;
        // Refusing is not sufficient, the item must be untouched too. The fields checked are those
        // that genre, title and album_artist would fill if the table were ignored, plus the base
        // path kept in the row state.
        EXPECT_TRUE(item.genre.isEmpty() && item.name.isEmpty() && item.albumArtist.isEmpty() && row.basePath.isEmpty());
    }
}

TEST(IOSColumns, UnreadLineNamesRecordSetColumnValueAndTextType) {
    EXPECT_EQ(IOSItemColumns::unreadLine(Table::Item, QStringLiteral("item_pid"), QStringLiteral("42")),
              QStringLiteral("Not read(rsTableItem): item_pid: 42: 8"));
    // A null value leaves its place between the colons empty, so the line keeps its number of
    // parts.
    EXPECT_EQ(IOSItemColumns::unreadLine(Table::ItemExtra, QStringLiteral("integrity"), QString()),
              QStringLiteral("Not read(rsTableItemExtra): integrity: : 8"));
    EXPECT_EQ(IOSItemColumns::recordSetName(Table::BaseLocation), QStringLiteral("rsTableBaseLocation"));
}

// The location and cloud columns, applied in the given order after the base_location pass.
struct LocationCase {
    // Fed in as the path column of base_location; an empty text stands for a base location without
    // a path.
    const char* basePath;
    // A list of pairs and not a map, because the order of the columns is part of what is tested:
    // the cloud flag may come before or after the location.
    std::vector<std::pair<const char*, const char*>> columns;  // item_extra column, value
    const char* sourcePath;
    const char* extension;
    bool cloudOnly;
};

TEST(IOSColumns, LocationAndCloudRules) {
    const LocationCase cases[] = {
        {"", {{"location", "ABCD.mp3"}}, "", "", true},
        {"Music/F01", {{"location", "ABCD.mp3"}}, "Music/F01/ABCD.mp3", "mp3", false},
        // the extension is the text after the last dot of the file name
        {"Music/F01", {{"location", "ABCD.tmp.m4a"}}, "Music/F01/ABCD.tmp.m4a", "m4a", false},
        {"Music/F01", {{"location", "ABCD"}}, "Music/F01/ABCD", "", false},
        // a location that would leave its folder gives no path
        {"Music/F01", {{"location", "../../Library/x.mp3"}}, "", "mp3", false},
        {"Music/F01", {{"is_temporary_cloud_download", "0"}, {"location", "A.mp3"}}, "Music/F01/A.mp3", "mp3", false},
        {"Music/F01", {{"is_temporary_cloud_download", "1"}, {"location", "A.mp3"}}, "Music/F01/A.mp3", "mp3", true},
        {"Music/F01", {{"location", "A.mp3"}, {"is_temporary_cloud_download", ""}}, "Music/F01/A.mp3", "mp3", true},
        // neither rule ever clears the flag
        {"", {{"location", "A.mp3"}, {"is_temporary_cloud_download", "0"}}, "", "", true},
        {"", {{"is_temporary_cloud_download", "0"}, {"location", "A.mp3"}}, "", "", true},
        // no location column: path and extension keep their defaults
        {"Music/F01", {{"is_temporary_cloud_download", "0"}}, "", "", false},
        // a base path that is absolute or climbs out names no file of the device
        {"/etc", {{"location", "x.m4a"}}, "", "m4a", false},
        {"/", {{"location", "x.m4a"}}, "", "m4a", false},
        {"Music/../../..", {{"location", "x.m4a"}}, "", "m4a", false},
    };
    for (const LocationCase& c : cases) {
        MediaItem item;
        IOSItemColumns::RowState row;
        // The base path has to be applied first. It is stored in the row state, and the location
        // column joins itself to it when its turn comes; in the reverse order the location would
        // meet an empty base path and mark the item as cloud-only.
        ASSERT_TRUE(IOSItemColumns::apply(Table::BaseLocation, QStringLiteral("path"), QString::fromUtf8(c.basePath), item,
                                          row, {}));
        // The same item and row state go through all columns of the case, so a flag set by one
        // column is still there for the next. That is how the cases show that a later 0 in the
        // cloud column does not undo the mark.
        for (const auto& [column, value] : c.columns)
            IOSItemColumns::apply(Table::ItemExtra, QString::fromLatin1(column), QString::fromUtf8(value), item, row, {});
        // Base path and first column value identify the case in a failure message, because all
        // cases run inside one test. The column list must therefore hold at least one entry.
        SCOPED_TRACE(std::string(c.basePath) + " | " + c.columns.front().second);
        EXPECT_EQ(item.sourcePath, QString::fromUtf8(c.sourcePath));
        EXPECT_EQ(item.fileExtension, QString::fromUtf8(c.extension));
        // The flag stays false for a refused location: an unusable path is a different state from
        // a file that is not on the device.
        EXPECT_EQ(item.cloudOnly, c.cloudOnly);
        // Every location refused as unsafe is kept for the log line, and only those.
        const bool refused = !c.basePath[0] ? false : item.sourcePath.isEmpty() && !item.fileExtension.isEmpty();
        // The expected refusal is derived from the case: a base path is present, the source path
        // is empty, yet an extension was read. A new case with a refused location therefore needs
        // a file name with an extension, or it would count here as not refused.
        EXPECT_EQ(!row.refusedLocation.isNull(), refused);
    }
}

}  // namespace

// The shared media-kind table: one row per kind, a column per reader where they differ.
#include "readers/SharedReaderTables.h"

namespace {

TEST(SharedKindTable, ReadersDifferOnlyWhereTheirListsDo) {
    using SharedReaderTables::KindList;
    using SqliteReaderCommon::Category;
    // Three expected categories per kind, one for each list. Kind 37 is a podcast for iOS and for
    // the category text but unknown to the iPod list, and 8228 is a podcast for the category text
    // alone. The other rows agree in all three columns, including the unlisted values 3, 0 and -1,
    // which fall back to Unknown.
    const struct {
        qint32 kind;
        Category iPod, iOS, text;
    } cases[] = {
        {1, Category::Music, Category::Music, Category::Music},
        {37, Category::Unknown, Category::Podcasts, Category::Podcasts},
        {8228, Category::Unknown, Category::Unknown, Category::Podcasts},
        {1024, Category::Podcasts, Category::Podcasts, Category::Podcasts},
        {2105346, Category::ITunesU, Category::ITunesU, Category::ITunesU},
        {3, Category::Unknown, Category::Unknown, Category::Unknown},
        {0, Category::Unknown, Category::Unknown, Category::Unknown},
        {-1, Category::Unknown, Category::Unknown, Category::Unknown},
    };
    for (const auto& c : cases) {
        // The same function serves all the readers and the list argument picks the column, so a
        // kind changed for one of them can be checked against the other two here.
        EXPECT_EQ(SharedReaderTables::categoryOf(c.kind, KindList::IPodSqlite), c.iPod) << c.kind;
        EXPECT_EQ(SharedReaderTables::categoryOf(c.kind, KindList::IOSMediaLibrary), c.iOS) << c.kind;
        EXPECT_EQ(SharedReaderTables::categoryOf(c.kind, KindList::CategoryText), c.text) << c.kind;
    }
    // The model's own category text agrees with its column for every listed kind.
    for (qint32 kind : {1, 2, 4, 6, 8, 12, 32, 33, 36, 37, 64, 256, 1024, 8196, 8198, 8228, 173531, 1048576, 1048577,
                        2097152, 2097153, 2097154, 2097156, 2105345, 2105346, 0, 3, -1}) {
        // The model returns a key text and the shared table a category value, so the value is
        // first turned into its key. This keeps the two sources in step: a kind added to one
        // without the other makes the texts differ once it is in the list above.
        EXPECT_EQ(MediaItem::categoryKeyFor(kind),
                  QString::fromLatin1(SqliteReaderCommon::categoryKey(
                      SharedReaderTables::categoryOf(kind, KindList::CategoryText))))
            << kind;
    }
}

TEST(SharedKindTable, MillisecondsBecomeWholeMicroseconds) {
    EXPECT_EQ(SharedReaderTables::microsecondsFromMilliseconds(0), 0u);
    // A negative time gives 0. Converted straight to the unsigned result, it would become a huge
    // number instead.
    EXPECT_EQ(SharedReaderTables::microsecondsFromMilliseconds(-5), 0u);
    EXPECT_EQ(SharedReaderTables::microsecondsFromMilliseconds(1500), 1500000u);
    // The largest unsigned 32-bit input, times 1000, needs about 42 bits. The multiplication must
    // be done in 64 bits; widening the result afterwards would be too late.
    EXPECT_EQ(SharedReaderTables::microsecondsFromMilliseconds(4294967295LL), 4294967295000ULL);
}

}  // namespace
