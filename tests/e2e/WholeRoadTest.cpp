// The road of one user with a phone: start, licence, startup help, the phone read and
// compared with a library that already holds some of its songs, the missing songs and the
// playlists into the iTunes stand-in, everything into a folder, and quit from the menu.
#include <gtest/gtest.h>

#include <QHash>
#include <QSet>

#include "RoadSupport.h"

using namespace Road;

namespace {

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
    const auto device = pickDevice(phoneName);
    ASSERT_TRUE(device);
    ASSERT_EQ(static_cast<int>(device->MediaItemsCount()), kSongs);
    EXPECT_TRUE(lastCompare_.startsWith(QStringLiteral("Missing in iTunes: %1 media items, ").arg(kSongs - seededCount)))
        << qPrintable(lastCompare_);
    const SourceOf sourceOf = [&](const MediaItem& item) {
        return phone.folder + QStringLiteral("/afc/") + QDir::cleanPath(item.sourcePath);
    };
    QSet<QString> seededNames;
    for (const Seed& s : seeds) seededNames.insert(s.name);
    ASSERT_NO_FATAL_FAILURE(checkComparedRows(*device, seededNames));

    // The smart playlist shows once smart playlists are asked for (the options pane
    // opens first, as a user opens it).
    auto* smart = control<QCheckBox>(QStringLiteral("ShowSmartPlaylists"));
    auto* options = control<QPushButton>(QStringLiteral("OptionsButton"));
    ASSERT_TRUE(smart && options);
    QTest::mouseClick(options, Qt::LeftButton);
    if (!smart->isChecked()) clickCheckBox(smart);
    ROAD_WAIT(sidebarTexts().contains(phone.playlists[2]), 10000);
    for (const QString& name : phone.playlists) EXPECT_TRUE(sidebarTexts().contains(name)) << qPrintable(name);

    ASSERT_NO_FATAL_FAILURE(transferMissingToITunes(phone.playlists, kSongs - seededCount));
    ASSERT_NO_FATAL_FAILURE(checkStandInHolds(*device, seededNames, phone.playlists, sourceOf, kSongs));
    ASSERT_NO_FATAL_FAILURE(checkNothingMissing());
    ASSERT_NO_FATAL_FAILURE(transferAllToFolder(*device, sourceOf));

    ASSERT_NO_FATAL_FAILURE(quitAndCheck(tempFolder, preferencesBefore));
}
