// The road of one user with a phone: start, licence, startup help, the phone read and
// compared with a library that already holds some of its songs, the missing songs and the
// playlists into the iTunes stand-in, everything into a folder, and quit from the menu.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include "RoadSupport.h"

using namespace Road;

namespace {

// What the stand-in's dump holds of a track or playlist.
struct Dumped {
    QHash<QString, QJsonObject> tracksByName;
    QHash<QString, QString> nameByPid;
    QHash<QString, QJsonObject> playlistsByName;
    int trackCount = 0;
};
Dumped readDump() {
    Dumped d;
    const QJsonObject dump = Road::standInDump();
    for (const QJsonValue& v : dump.value(QStringLiteral("tracks")).toArray()) {
        const QJsonObject t = v.toObject();
        ++d.trackCount;
        d.tracksByName.insert(t.value(QStringLiteral("name")).toString(), t);
        d.nameByPid.insert(t.value(QStringLiteral("persistentId")).toString(), t.value(QStringLiteral("name")).toString());
    }
    for (const QJsonValue& v : dump.value(QStringLiteral("playlists")).toArray())
        d.playlistsByName.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
    return d;
}

// The songs of the phone the stand-in already holds.
bool seeded(int index) { return index % 3 == 0; }

}  // namespace

TEST_F(EndToEnd, WholeRoad) {
    if (!beginRoad()) return;
    constexpr int kSongs = 40;
    const QString phoneName = QStringLiteral("Road iPhone");
    const DemoDevice::Written phone = writePhone(phoneName, kSongs);
    ASSERT_EQ(phone.files.size(), kSongs);
    ASSERT_EQ(phone.playlists.size(), 3);

    // The library holds every third song, with its file.
    std::vector<Seed> seeds;
    int seededCount = 0;
    for (int i = 0; i < kSongs; ++i) {
        if (!seeded(i)) continue;
        const DemoDevice::Song& s = phone.songs[static_cast<size_t>(i)];
        seeds.push_back({s.title, s.artist, s.album, s.genre,
                         phone.folder + QStringLiteral("/afc") + phone.files[i]});
        ++seededCount;
    }
    QString why;
    ASSERT_TRUE(seedStandIn(seeds, &why)) << qPrintable(why);
    const QString preferencesBefore = standInPreferences();
    ASSERT_FALSE(preferencesBefore.startsWith(QStringLiteral("none"))) << "the stand-in's first start writes them";

    // Start, licence, startup help.
    ASSERT_NO_FATAL_FAILURE(startProgram());
    if (IsSkipped()) return;
    const QString tempFolder = App::Constants()->tempFolder.posixPath();
    EXPECT_TRUE(QFileInfo(tempFolder).isDir());

    // The phone listed by name, read and compared.
    qint64 mark = logSize();
    const auto device = pickDevice(phoneName);
    ASSERT_TRUE(device);
    ASSERT_EQ(static_cast<int>(device->MediaItems.size()), kSongs);
    const QString compared = lineStarting(logText(), QStringLiteral("Missing in iTunes: "));
    EXPECT_TRUE(compared.startsWith(QStringLiteral("Missing in iTunes: %1 media items, ").arg(kSongs - seededCount)))
        << qPrintable(compared);
    // The songs the library holds are marked, and the list of all media greys or hides them.
    QSet<QString> seededNames;
    for (const Seed& s : seeds) seededNames.insert(s.name);
    for (const auto& item : device->MediaItems)
        EXPECT_EQ(item->inITunes.load(), seededNames.contains(item->name)) << qPrintable(item->name);
    ASSERT_TRUE(clickSidebar(QStringLiteral("All Media"))) << qPrintable(sidebarTexts().join(", "));
    auto* grid = control<MediaGrid>(QStringLiteral("ContentView"));
    ASSERT_NE(grid, nullptr);
    {
        const bool grey = App::Prefs()->showExistingItemsInGreyF();
        int greyRows = 0, rows = 0;
        const bool filled = E2E::waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return grid->gridModel().rows() == (grey ? kSongs : kSongs - seededCount);
            },
            20000);
        EXPECT_TRUE(filled) << grid->gridModel().rows();
        for (int r = 0; r < grid->gridModel().rows(); ++r) {
            const GridRow* row = grid->gridModel().row(r);
            if (!row || !row->item) continue;
            ++rows;
            if (row->style == RowStyle::Grey) ++greyRows;
            EXPECT_EQ(row->style == RowStyle::Grey, seededNames.contains(row->item->name)) << qPrintable(row->item->name);
        }
        EXPECT_EQ(rows, grey ? kSongs : kSongs - seededCount);
        EXPECT_EQ(greyRows, grey ? seededCount : 0);
    }

    // The smart playlist shows once smart playlists are asked for.
    auto* smart = control<QCheckBox>(QStringLiteral("ShowSmartPlaylists"));
    ASSERT_NE(smart, nullptr);
    // The options pane opens first, as a user opens it.
    auto* options = control<QPushButton>(QStringLiteral("OptionsButton"));
    ASSERT_NE(options, nullptr);
    QTest::mouseClick(options, Qt::LeftButton);
    if (!smart->isChecked()) clickCheckBox(smart);
    ROAD_WAIT(sidebarTexts().contains(phone.playlists[2]), 10000);
    for (const QString& name : phone.playlists) EXPECT_TRUE(sidebarTexts().contains(name)) << qPrintable(name);

    // Into the iTunes library, only what is missing: all media, then each playlist.
    auto* onlyMissing = control<QCheckBox>(QStringLiteral("TransferOnlyMissingItems"));
    ASSERT_NE(onlyMissing, nullptr);
    ASSERT_TRUE(onlyMissing->isChecked());
    ASSERT_NO_FATAL_FAILURE(chooseTarget(UIText::TargetITunesLibrary()));
    ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
    QString log = transfer();
    EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files copied: %1").arg(kSongs - seededCount))) << qPrintable(log);
    for (const QString& name : phone.playlists) {
        ASSERT_TRUE(clickSidebar(name)) << qPrintable(name);
        log = transfer();
        EXPECT_FALSE(log.contains(QStringLiteral("failed"), Qt::CaseInsensitive)) << qPrintable(log);
    }

    // Every song once in the library, with the bridge's metadata and its file in the
    // stand-in's media folder; each playlist in the phone's order.
    const Dumped dump = readDump();
    EXPECT_EQ(dump.trackCount, kSongs);
    for (const auto& item : device->MediaItems) {
        SCOPED_TRACE(item->name.toStdString());
        ASSERT_TRUE(dump.tracksByName.contains(item->name));
        const QJsonObject t = dump.tracksByName.value(item->name);
        EXPECT_EQ(t.value(QStringLiteral("artist")).toString(), item->artist);
        EXPECT_EQ(t.value(QStringLiteral("album")).toString(), item->album);
        EXPECT_EQ(t.value(QStringLiteral("genre")).toString(), item->genre);
        const QString location = t.value(QStringLiteral("location")).toString();
        EXPECT_TRUE(location.startsWith(mediaFolder_ + '/')) << qPrintable(location);
        EXPECT_EQ(fileBytesKey(location),
                  fileBytesKey(phone.folder + QStringLiteral("/afc/") + QDir::cleanPath(item->sourcePath)));
        if (seededNames.contains(item->name)) continue;
        EXPECT_EQ(item->transferStatus.get(), QStringLiteral("copied"));
        if (item->rating > 0) EXPECT_EQ(t.value(QStringLiteral("rating")).toInt(), static_cast<int>(item->rating));
        if (item->playCount > 0)
            EXPECT_EQ(t.value(QStringLiteral("played count")).toInt(),
                      static_cast<int>(item->playCount + item->playCountRecent));
        if (!item->datePlayed.isEmpty()) EXPECT_FALSE(t.value(QStringLiteral("played date")).isNull());
        if (item->year > 0) EXPECT_EQ(t.value(QStringLiteral("year")).toInt(), static_cast<int>(item->year));
    }
    for (const auto& playlist : device->Playlists) {
        const QString name = playlist->name.get();
        if (!phone.playlists.contains(name)) continue;
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(dump.playlistsByName.contains(name));
        QStringList want, got;
        for (const auto& entry : playlist->entries) want << entry->item->name;
        for (const QJsonValue& v : dump.playlistsByName.value(name).value(QStringLiteral("trackIds")).toArray())
            got << dump.nameByPid.value(v.toString());
        EXPECT_EQ(got, want);
    }

    // A fresh compare finds nothing missing.
    mark = logSize();
    clickCheckBox(onlyMissing);
    clickCheckBox(onlyMissing);
    ROAD_WAIT(!lineStarting(logSince(mark), QStringLiteral("Missing in iTunes: ")).isEmpty(), 60000);
    EXPECT_EQ(lineStarting(logSince(mark), QStringLiteral("Missing in iTunes: ")),
              QStringLiteral("Missing in iTunes: 0 media items, 0 playlists, 0 playlist entries."));

    // Then everything into a folder: the kind, artist and album tree with byte-identical
    // copies, nothing else, and a summary that counts the files.
    QTemporaryDir target(root_ + QStringLiteral("/target-XXXXXX"));
    ASSERT_TRUE(target.isValid());
    const QString targetDir = QFileInfo(target.path()).canonicalFilePath();
    ASSERT_NO_FATAL_FAILURE(chooseFolder(targetDir));
    ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
    log = transfer();
    EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files copied: %1").arg(kSongs))) << qPrintable(log);
    EXPECT_EQ(filesBelow(targetDir), kSongs);
    QSet<QString> copies;
    for (size_t i = 0; i < phone.songs.size(); ++i) {
        const DemoDevice::Song& song = phone.songs[i];
        std::shared_ptr<MediaItem> item;
        for (const auto& candidate : device->MediaItems)
            if (candidate->name == song.title) item = candidate;
        ASSERT_TRUE(item) << qPrintable(song.title);
        const QString copy = Paths::colonToPosix(item->targetPath.get());
        SCOPED_TRACE(copy.toStdString());
        ASSERT_TRUE(copy.startsWith(targetDir + '/'));
        const QStringList parts = copy.mid(targetDir.size() + 1).split('/');
        ASSERT_EQ(parts.size(), 4);
        EXPECT_EQ(parts[0], QStringLiteral("Music"));
        EXPECT_EQ(parts[1], song.artist);
        EXPECT_EQ(parts[2], song.album);
        EXPECT_EQ(fileBytesKey(copy), fileBytesKey(phone.folder + QStringLiteral("/afc") + phone.files[static_cast<int>(i)]));
        copies.insert(copy);
    }
    EXPECT_EQ(copies.size(), kSongs);

    // Quit from the menu.
    EXPECT_EQ(quitFromMenu(), 0);
    const QString finalLog = logText();
    EXPECT_EQ(lastLogLine(finalLog), QStringLiteral("Famous last words")) << qPrintable(finalLog.right(3000));
    EXPECT_FALSE(QFileInfo::exists(tempFolder));
    EXPECT_EQ(standInPreferences(), preferencesBefore);
}
