// A device's lists while a reader fills them: another thread taking counts, snapshots and
// look-ups meanwhile sees whole states only, one reading at a time, in the reader's order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "support/TestEnv.h"

namespace {

constexpr int kReadings = 42;  // the last one drops
constexpr int kItems = 300;
constexpr int kPlaylists = 6;
const QString kAllMedia = QStringLiteral("200 categoryPlaylist: All Media");

// An item knows its reading (album) and its place in it (trackNumber); the key names both,
// so no two readings share one.
std::shared_ptr<MediaItem> itemOf(int reading, int index) {
    auto item = std::make_shared<MediaItem>(false);
    item->album = QString::number(reading);
    item->trackNumber = static_cast<quint32>(index);
    item->itemKey = QStringLiteral("%1-%2").arg(reading).arg(index);
    return item;
}
int readingOf(const MediaItem& item) { return item.album.toString().toInt(); }
int indexOf(const MediaItem& item) { return static_cast<int>(item.trackNumber); }
bool dropped(const MediaItem& item) { return indexOf(item) % 7 == 3; }
// Every third reading drops some items once they are all in.
constexpr bool drops(int reading) { return reading % 3 == 0; }
constexpr int kKept = kItems - (kItems + 3) / 7;

// What a reader does, once per reading: starts afresh, adds the items (one by one or in
// handed-over runs), drops some as the cloud-only step does and adds playlists of them.
void readAll(MediaDevice& device, const std::atomic<bool>& watched) {
    while (!watched.load()) std::this_thread::yield();
    for (int reading = 1; reading <= kReadings; ++reading) {
        device.Record_clear();
        MediaDevice::MediaItemList run;
        for (int i = 0; i < kItems; ++i) {
            if (reading % 2) {
                device.addMediaItem(itemOf(reading, i));
                continue;
            }
            run.push_back(itemOf(reading, i));
            if (run.size() == 64 || i == kItems - 1) {
                device.addMediaItems(run);
                run.clear();
            }
        }
        if (drops(reading)) {
            EXPECT_EQ(device.removeMediaItems(dropped), kItems - kKept);
        }
        const auto items = device.MediaItemsSnapshot();
        for (int p = 0; p < kPlaylists; ++p) {
            auto playlist = std::make_shared<Playlist>();
            playlist->itemKey = QStringLiteral("%1/%2").arg(reading).arg(p);
            playlist->entries.push_back(std::make_shared<PlaylistEntry>(items[static_cast<size_t>(p)]));
            device.addPlaylist(playlist);
        }
    }
}

// The item places a snapshot of `reading` may hold: the first n in order, or, once the
// drop is done, all but the dropped ones.
bool wholeState(const MediaDevice::MediaItemList& items, int reading, QString* why) {
    bool gap = false;
    int expected = 0;
    for (const auto& item : items) {
        if (!item) return *why = QStringLiteral("an empty element"), false;
        if (readingOf(*item) != reading) return *why = QStringLiteral("items of two readings"), false;
        while (gap && expected < kItems && expected % 7 == 3) ++expected;
        if (indexOf(*item) != expected) {
            if (gap || expected % 7 != 3) return *why = QStringLiteral("out of order at ") + item->itemKey, false;
            gap = true;
            while (expected % 7 == 3) ++expected;
            if (indexOf(*item) != expected) return *why = QStringLiteral("out of order at ") + item->itemKey, false;
        }
        ++expected;
    }
    if (gap && expected < kItems - 1) return *why = QStringLiteral("a drop seen half done"), false;
    return true;
}

}  // namespace

TEST(DeviceLists, AnotherThreadSeesWholeStatesWhileAReaderFillsAndReplacesThem) {
    TestEnv::constants();
    MediaDevice device(DeviceLayer::program());
    device.CategoryPlaylists_create();
    std::atomic<bool> watched{false};
    std::atomic<bool> done{false};
    std::jthread reader([&] {  // joined on every way out, a failed assertion too
        readAll(device, watched);
        done = true;
    });

    // The reading a state belongs to: readings only go forward, so a state seen between two
    // looks at the same reading belongs to it.
    const auto currentReading = [&] {
        const auto first = device.MediaItemAt(0);
        return first ? readingOf(*first) : -1;
    };
    int checked = 0, lookedUp = 0;
    while (!done.load() || checked == 0) {
        watched = true;
        const int before = currentReading();
        const size_t countBefore = device.MediaItemsCount();
        const auto items = device.MediaItemsSnapshot();
        const qsizetype indexed = device.MediaItemsByIdCount();
        const auto playlists = device.PlaylistsSnapshot();
        const size_t countAfter = device.MediaItemsCount();
        std::vector<std::shared_ptr<MediaItem>> found;
        for (size_t i = 0; i < items.size(); i += 37) found.push_back(device.MediaItemById(items[i]->itemKey));
        const auto all = device.CategoryPlaylist(kAllMedia);
        const qsizetype byKey = device.PlaylistsByKeyCount();
        const auto allByKey = device.PlaylistByKey(kAllMedia);
        const int after = currentReading();

        // Every state has the ten category playlists, also under their keys.
        ASSERT_TRUE(all);
        ASSERT_GE(byKey, 10);
        if (items.empty()) continue;
        const int reading = readingOf(*items.front());
        QString why;
        ASSERT_TRUE(wholeState(items, reading, &why)) << why.toStdString();
        if (before != reading || after != reading) continue;
        // One reading throughout: the playlists are of it, a key finds the item the snapshot
        // holds (or, in a reading that drops, nothing once dropped), and the same category
        // playlists.
        ++checked;
        for (const auto& p : playlists) {
            ASSERT_EQ(p->entries.size(), 1u);
            EXPECT_EQ(readingOf(*p->entries.front()->item), reading) << p->itemKey.toStdString();
        }
        for (size_t i = 0, f = 0; i < items.size(); i += 37, ++f) {
            if (drops(reading) && !found[f] && dropped(*items[i])) continue;
            EXPECT_EQ(found[f], items[i]) << items[i]->itemKey.toStdString();
            ++lookedUp;
        }
        EXPECT_EQ(allByKey, all);
        if (drops(reading)) continue;
        // Without a drop the lists only grow, items and index together.
        EXPECT_LE(countBefore, items.size());
        EXPECT_LE(items.size(), static_cast<size_t>(indexed));
        EXPECT_LE(static_cast<size_t>(indexed), countAfter);
    }
    reader.join();
    EXPECT_GT(checked, 0);
    EXPECT_GT(lookedUp, 0);

    // The last reading, whole: counts, snapshots and look-ups agree.
    const auto items = device.MediaItemsSnapshot();
    QString why;
    ASSERT_TRUE(wholeState(items, kReadings, &why)) << why.toStdString();
    EXPECT_EQ(items.size(), static_cast<size_t>(drops(kReadings) ? kKept : kItems));
    EXPECT_EQ(device.MediaItemsCount(), items.size());
    EXPECT_EQ(device.MediaItemsByIdCount(), static_cast<qsizetype>(items.size()));
    for (const auto& item : items) EXPECT_EQ(device.MediaItemById(item->itemKey), item);
    EXPECT_EQ(!device.MediaItemById(QStringLiteral("%1-3").arg(kReadings)), drops(kReadings));
    EXPECT_EQ(device.PlaylistsCount(), static_cast<size_t>(kPlaylists));
    EXPECT_EQ(device.PlaylistsByKeyCount(), 10 + kPlaylists);
    EXPECT_EQ(device.CategoryPlaylistsSnapshot().size(), 10u);
}
