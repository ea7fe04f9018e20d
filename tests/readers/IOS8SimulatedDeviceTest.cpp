// Whole readings of simulated iOS 7 and iOS 8 phones: the device folder is listed, its
// media library copied over AFC, items and playlists read, cloud-only items dropped.
#include "fixtures/simdevice/IOSFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include "fixtures/ios7library/IOS7LibraryFixture.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "readers/IOS7ItemReader.h"
#include "readers/MediaLibraryReader.h"

using IOS7LibraryFixture::Schema;

namespace {

// One simulated phone. The folder doubles as the test's name suffix, so it may hold only letters,
// digits and underscores. kindText says whether items read from it should carry a kind text.
struct PhoneCase {
    const char* folder;
    const char* version;
    Schema schema;
    bool kindText;
};

// IOSFixture is already a test class, so the parameter is added through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class IOSSimulatedReading : public IOSFixture, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(IOSSimulatedReading, WholeReadingFillsTheCategories) {
    const PhoneCase& c = GetParam();
    IOS7ItemReader::registerReaders();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path());
    // The provider has to be in place before launch(). The phone's folder is written only
    // afterwards, so it takes the rescan() below for the device to be listed.
    MobileDevice::setCurrentProvider(sim);
    launch();
    IOS7LibraryFixture::Generated generated;
    IOS7LibraryFixture::writeSimulatedDevice(root.path(), QString::fromLatin1(c.folder), QString::fromLatin1(c.version),
                                             c.schema, 2000, 10, 11, &generated);
    sim->rescan();
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    auto device = listed(0);
    ASSERT_TRUE(device);

    // The copy goes to the program's temporary folder.
    QDir().mkpath(TestEnv::constants().tempFolder.posixPath());
    const auto reader = MediaLibraryReader::readDeviceForTool(device);
    EXPECT_TRUE(reader->lastFailure().isEmpty()) << reader->lastFailure().toStdString();
    // Both counters cover the cloud-only items too, since those are read like the rest and dropped
    // only later: 2000 read, 2000 / 20 = 100 dropped, 1900 left.
    EXPECT_EQ(reader->itemCount.load(), 2000);
    EXPECT_EQ(reader->itemsRead.load(), 2000);
    // Every 20th item lives in the cloud only and is dropped after the playlists.
    EXPECT_EQ(device->MediaItemsByIdCount(), 1900);
    EXPECT_EQ(device->MediaItemsCount(), 1900u);
    // The nine categories after All Media add up to its 1900, as each remaining item is filed in
    // exactly one of them. When the generator's mix of kinds changes, these numbers have to change
    // with it.
    const struct {
        const char* key;
        int items;
    } expected[] = {
        {"200 categoryPlaylist: All Media", 1900},   {"300 categoryPlaylist: All Music", 1000},
        {"400 categoryPlaylist: All Music Videos", 100}, {"500 categoryPlaylist: All Movies", 100},
        {"600 categoryPlaylist: All TV Shows", 100}, {"700 categoryPlaylist: All Podcasts", 200},
        {"800 categoryPlaylist: All iTunes U", 100}, {"900 categoryPlaylist: All Books", 100},
        {"950 categoryPlaylist: All Voice Memos", 100}, {"990 categoryPlaylist: All Unknown", 100},
    };
    for (const auto& e : expected)
        EXPECT_EQ(int(device->PlaylistByKey(QString::fromLatin1(e.key))->items.size()), e.items) << e.key;
    EXPECT_EQ(device->PlaylistsCount(), 10u);
    EXPECT_EQ(reader->entryCount.load(), generated.entries);

    // Item keys are the database's 64-bit pids in decimal.
    const auto first = device->MediaItemById(QString::number(generated.itemPids.front()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, QStringLiteral("Title 0"));
    EXPECT_TRUE(first->sourcePath.startsWith(QStringLiteral("iTunes_Control/Music/F")));
    // Both phones hold generated libraries of the same size, but a kind text is expected only from
    // the iOS 7 one.
    EXPECT_EQ(!first->kindText.isEmpty(), c.kindText);
}

INSTANTIATE_TEST_SUITE_P(Phones, IOSSimulatedReading,
                         ::testing::Values(PhoneCase{"ios7phone", "7.1.2", Schema::IOS7, true},
                                           PhoneCase{"ios8phone", "8.4.1", Schema::IOS8, false}),
                         [](const auto& test) { return std::string(test.param.folder); });

}  // namespace
