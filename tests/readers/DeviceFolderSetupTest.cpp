// DeviceFolderSetup: folders standing for devices open as the program meets the devices,
// and reads through it give what the program's reads give.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/App.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "fixtures/ipodsqlite/IPodSqliteFixture.h"
#include "fixtures/itunesdb/ITunesDBGenerator.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"
#include "model/MediaItem.h"
#include "platform/keyboard/Keyboard.h"

namespace {

namespace MLF = MediaLibraryFixture;

// Each test builds its device folders below one temporary root. The device list is shared by the
// whole process, so TearDown releases the devices even when an ASSERT has ended the test early.
class DeviceFolderSetupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    void TearDown() override { DeviceFolderSetup::release(); }
    QString path(const QString& name) const { return root.path() + QLatin1Char('/') + name; }

    // Writes an iTunesDB that reads as 4 items. With musicFolder false the database is still there
    // but the Music folder is not, which open() has to refuse.
    QString binaryVolume(const QString& name, bool musicFolder = true) {
        const QString v = path(name);
        QDir().mkpath(v + QStringLiteral("/iPod_Control/iTunes"));
        if (musicFolder) QDir().mkpath(v + QStringLiteral("/iPod_Control/Music"));
        QFile f(v + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        if (f.open(QIODevice::WriteOnly)) f.write(ITunesDBFixture::generateDatabase(4, 1, 3).bytes());
        return v;
    }
    // Also holds 4 items, so one loop can check both database kinds against the same count.
    QString sqliteVolume(const QString& name) {
        IPodSqliteFixture::generateVolume(FolderItem(path(name)), 4, 1, 3);
        return path(name);
    }
    // Makes a library with two items in a work file and hands its bytes to the simulated device
    // under the null key, which stands for the library file itself. Phones share the `phones`
    // folder, and their ids are "SIM-" plus the name.
    QString phone(const QString& name) {
        const QString work = path(QStringLiteral("work.sqlitedb"));
        MLF::makeDatabase(work, mltest::itemSql(1, 1, QStringLiteral("a")) + mltest::itemSql(2, 1, QStringLiteral("b")));
        QDir().mkpath(path(QStringLiteral("phones")));
        return MLF::writeDevice(path(QStringLiteral("phones")), name, QStringLiteral("SIM-") + name,
                                QStringLiteral("6.1.6"), {{QString(), MLF::fileBytes(work)}});
    }

    QTemporaryDir root;
};

// Both iPod readers take the iPod's location rule through the device the setup makes: every
// item gets a source path on the volume, named from the volume as detection names it.
TEST_F(DeviceFolderSetupTest, IPodVolumesOpenAsDiskIPodsAndItemsGetSourcePaths) {
    // The volumes are built while this table is initialised, so both folders exist before the
    // first one is opened. The volume name expected is the last part of the folder's path.
    const struct {
        const char* what;
        QString folder;
        const char* kind;
        const char* volumeName;
    } cases[] = {
        {"iTunesDB", binaryVolume(QStringLiteral("Blue iPod")), "iPod, bin\u00E4r DB", "Blue iPod"},
        {"SQLite", sqliteVolume(QStringLiteral("Red iPod")), "iPod, SQLite DB", "Red iPod"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        const auto device = DeviceFolderSetup::open(DeviceLayer::program(), c.folder, &error);
        ASSERT_TRUE(device) << error.toStdString();
        const auto ipod = std::dynamic_pointer_cast<IPodDiskDevice>(device);
        ASSERT_TRUE(ipod);
        // The kind contains a non-ASCII letter, so it is decoded as UTF-8; Latin-1 would turn its
        // two bytes into two characters.
        EXPECT_EQ(ipod->DatabaseKind(), QString::fromUtf8(c.kind));
        EXPECT_EQ(ipod->MountPath, c.folder);
        EXPECT_EQ(ipod->MusicFolder.posixPath(), c.folder + QStringLiteral("/iPod_Control/Music"));
        EXPECT_TRUE(ipod->IsConnected());
        EXPECT_NE(std::find(MediaDevice::Devices.begin(), MediaDevice::Devices.end(), device), MediaDevice::Devices.end());

        const auto result = DeviceFolderSetup::read(device);
        EXPECT_TRUE(result.ok) << result.failure.toStdString();
        EXPECT_EQ(result.items, 4);
        ASSERT_EQ(device->MediaItemsCount(), 4u);
        // Source paths use colons between their parts: an item on the first volume starts with
        // "Blue iPod:iPod_Control:Music:", not with the mount path.
        for (const auto& item : device->MediaItemsSnapshot())
            EXPECT_TRUE(item->sourcePath.startsWith(QString::fromLatin1(c.volumeName) + QStringLiteral(":iPod_Control:Music:")))
                << item->sourcePath.toStdString();
        // Releasing inside the loop lets the next case start with an empty device list. `ipod`
        // still holds a reference, so the object can be asked for its state after the release.
        DeviceFolderSetup::release();
        EXPECT_FALSE(ipod->IsConnected());
        EXPECT_TRUE(MediaDevice::Devices.empty());
    }
}

TEST_F(DeviceFolderSetupTest, SimulatedPhoneConnectsAndReads) {
    const QString folder = phone(QStringLiteral("one"));
    QString error;
    const auto device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
    ASSERT_TRUE(device) << error.toStdString();
    ASSERT_TRUE(std::dynamic_pointer_cast<IOSDevice>(device));
    EXPECT_EQ(device->UniqueDeviceID(), QStringLiteral("SIM-one"));
    // The second argument is the folder for the read's temporary copies, kept below the test root
    // so that it goes with it.
    const auto result = DeviceFolderSetup::read(device, FolderItem(path(QStringLiteral("copies"))));
    EXPECT_TRUE(result.ok) << result.failure.toStdString();
    EXPECT_EQ(result.items, 2);
    // A second phone of the same parent folder is found by the same provider.
    const auto second = DeviceFolderSetup::open(DeviceLayer::program(), phone(QStringLiteral("two")), &error);
    ASSERT_TRUE(second) << error.toStdString();
    EXPECT_EQ(second->UniqueDeviceID(), QStringLiteral("SIM-two"));
}

TEST_F(DeviceFolderSetupTest, FoldersThatAreNoDeviceGiveTheirReason) {
    // The first folder is never created. The second has a database but no Music folder, so it is
    // recognised further and fails with a different reason.
    const struct {
        QString folder;
        const char* reason;
    } cases[] = {
        {path(QStringLiteral("nothing here")), "neither an iPod volume"},
        {binaryVolume(QStringLiteral("No Music"), false), "no iPod database or music folder"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(DeviceFolderSetup::open(DeviceLayer::program(), c.folder, &error));
        // The message names the folder before the reason, so a caller can print it as it stands.
        EXPECT_TRUE(error.startsWith(c.folder + QStringLiteral(": "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
    }
    // A refused folder must not leave a half-opened device in the shared list.
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_NE(App::Constants(), nullptr);  // the setup made them as the program's start does
}

// The SQLite copies live only while the read runs; a temporary folder that cannot be made
// fails the read with a message naming it.
TEST_F(DeviceFolderSetupTest, CopiesGoWhenTheReadEndsAndAnUnmakeableTempFolderFails) {
    const auto device = DeviceFolderSetup::open(DeviceLayer::program(), sqliteVolume(QStringLiteral("Temp iPod")), nullptr);
    ASSERT_TRUE(device);
    const QString temp = path(QStringLiteral("temp"));
    auto result = DeviceFolderSetup::read(device, FolderItem(temp));
    EXPECT_TRUE(result.ok) << result.failure.toStdString();
    EXPECT_TRUE(QDir(temp).exists());
    // The temporary folder itself stays; only its contents go. Hidden entries are listed too, so a
    // leftover dot file would also fail this.
    EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // A path below an ordinary file cannot be created by any user, whereas a folder without write
    // permission would not stop a test run as root.
    QFile blocker(path(QStringLiteral("a file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString impossible = blocker.fileName() + QStringLiteral("/temp");
    // The same device is read a second time, so the only thing that differs from the successful
    // read is the temporary folder.
    result = DeviceFolderSetup::read(device, FolderItem(impossible));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, QStringLiteral("Could not make the temporary folder: ") + impossible);
}

}  // namespace

// The stand-in and the bench tools set up the program's constants too; the keys that reset
// the program's settings are read only by the program's own start.
TEST_F(DeviceFolderSetupTest, AToolsSetUpLeavesTheProgramsSettingsAloneWhateverKeysAreHeld) {
    auto keyboard = std::make_shared<FakeKeyboard>();
    Keyboard::setCurrent(keyboard);
    // Run with no keys held, only to learn where the settings file lies.
    AppConstants probe;
    ASSERT_TRUE(probe.init());
    const QString settings = probe.prefsFile.posixPath();
    {
        // The block closes the file, and so flushes it, before anything else looks at it.
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("settings");
    }
    // Together these keys make the program's own start delete the settings file, as the last check
    // shows.
    keyboard->alt = true;
    keyboard->p = true;
    // Clears constants left by earlier tests, so that prepareProgram() meets the state of a newly
    // started tool.
    App::setConstants(nullptr);  // the tool's first set-up
    QString error;
    EXPECT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) << error.toStdString();
    EXPECT_TRUE(QFile::exists(settings));
    // The program's start still reads them.
    AppConstants program;
    EXPECT_TRUE(program.init());
    // Without this counter-check the test would also pass if the held keys had no effect at all.
    EXPECT_FALSE(QFile::exists(settings));
    // The current keyboard is shared by the process; a new fake with no keys held keeps Alt and P
    // from reaching later tests.
    Keyboard::setCurrent(std::make_shared<FakeKeyboard>());
}
