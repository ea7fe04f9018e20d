/*
 * Turns a media kind number into a category through one constant table, and scales millisecond
 * times to microseconds. A lookup finds the row of the exact kind, then asks that row's flag
 * whether the calling reader knows it. Both functions use only their arguments and constant data,
 * so they need no set-up or locking.
 */
#include "readers/SharedReaderTables.h"

#include <algorithm>
#include <iterator>

namespace SharedReaderTables {

namespace {

using SqliteReaderCommon::Category;

// One row per media kind; a reader column is false where that reader does not know the kind.
struct KindRow {
    qint32 kind;
    Category category;
    bool iPodSqlite;
    bool iOSMediaLibrary;
    bool categoryText;
    bool iTunesDB;
};

// The lookup stops at the first match, so a second row for a kind would never be reached;
// differences between readers belong in the flags.
constexpr KindRow kKinds[] = {
    {1, Category::Music, true, true, true, true},
    {256, Category::Music, true, true, true, true},
    {173531, Category::Music, true, true, true, true},
    {2, Category::Movies, true, true, true, true},
    {6, Category::Podcasts, true, true, true, true},
    {8198, Category::Podcasts, true, true, true, true},
    {4, Category::Podcasts, true, true, true, true},
    {8196, Category::Podcasts, true, true, true, true},
    {12, Category::Podcasts, true, true, true, true},
    {36, Category::Podcasts, true, true, true, true},
    {1024, Category::Podcasts, true, true, true, false},
    {37, Category::Podcasts, false, true, true, false},
    {8228, Category::Podcasts, false, false, true, true},
    {8, Category::Books, true, true, true, true},
    {32, Category::MusicVideos, true, true, true, true},
    {33, Category::MusicVideos, true, true, true, true},
    {64, Category::TVShows, true, true, true, true},
    {2097152, Category::ITunesU, true, true, true, true},
    {2097153, Category::ITunesU, true, true, true, true},
    {2105345, Category::ITunesU, true, true, true, true},
    {2097156, Category::ITunesU, true, true, true, true},
    {2097154, Category::ITunesU, true, true, true, true},
    {2105346, Category::ITunesU, true, true, true, true},
    {1048577, Category::VoiceMemos, true, true, true, true},
    {1048576, Category::VoiceMemos, true, true, true, true},
};

bool knows(const KindRow& row, KindList list) {
    switch (list) {
    case KindList::IPodSqlite: return row.iPodSqlite;
    case KindList::IOSMediaLibrary: return row.iOSMediaLibrary;
    case KindList::CategoryText: return row.categoryText;
    case KindList::ITunesDB: return row.iTunesDB;
    }
    // Reached only by a value that is no enumerator.
    return false;
}

}  // namespace

Category categoryOf(qint32 mediaKind, KindList list) {
    const auto it = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [mediaKind](const KindRow& row) { return row.kind == mediaKind; });
    // Kind 8228 finds its row for every list, but IPodSqlite and IOSMediaLibrary have a false flag
    // there and get Unknown, while the other two get Podcasts.
    if (it == std::end(kKinds) || !knows(*it, list)) return Category::Unknown;
    return it->category;
}

quint64 microsecondsFromMilliseconds(qint64 milliseconds) {
    // The sign is tested before the cast, which would turn -1 into a huge count. 4,300,000 ms
    // gives 4,300,000,000, past the 32-bit limit of 4,294,967,295.
    return milliseconds <= 0 ? 0 : static_cast<quint64>(milliseconds) * 1000u;
}

}  // namespace SharedReaderTables
