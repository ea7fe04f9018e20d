// Every file of the fuzz target's seed corpus through both passes: sound files read
// without a failure, damaged ones end their pass cleanly and leave consistent lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "readers/ITunesDBReaderSupport.h"

TEST(ITunesDBCorpus, EveryFileThroughBothPasses) {
    const QDir dir(QStringLiteral(FL_SOURCE_DIR "/tests/fuzz/itunesdb_corpus"));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 20);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ReaderBench b;
        b.read(f.readAll());
        // Whatever was read is whole: indexed items are listed, entries point at them.
        const auto items = b.device->MediaItemsSnapshot();
        for (const auto& e : b.device->MediaItemsByIdSnapshot()) {
            EXPECT_NE(std::find(items.begin(), items.end(), e.value), items.end());
        }
        for (const auto& p : b.device->PlaylistsSnapshot()) {
            EXPECT_EQ(b.device->PlaylistByKey(p->itemKey), p);
            qint32 position = 0;
            for (const auto& entry : p->entries) {
                EXPECT_EQ(b.device->MediaItemById(entry->item->itemKey), entry->item);
                EXPECT_EQ(entry->position, ++position);
            }
        }
        EXPECT_GE(b.reader->Progress(), 0);
        EXPECT_LE(b.reader->Progress(), 100);
        if (name.startsWith(QStringLiteral("sound-"))) {
            EXPECT_TRUE(b.reader->lastFailure().isEmpty()) << b.reader->lastFailure().toStdString();
        }
        if (name == QStringLiteral("sound-small") || name == QStringLiteral("sound-reversed-with-prefix")) {
            EXPECT_EQ(b.device->MediaItemsCount(), 3u);
            // The hidden master playlist is not read; "Mix" and "Smart" share a key.
            ASSERT_EQ(b.playlistNames(), (QStringList{"Mix", "Smart", ""}));
            EXPECT_EQ(b.device->PlaylistAt(0)->entries.size(), 2u);
            EXPECT_TRUE(b.device->PlaylistAt(1)->isSmart);
            EXPECT_EQ(b.reader->EntryCount.load(), 3);
        }
    }
}
