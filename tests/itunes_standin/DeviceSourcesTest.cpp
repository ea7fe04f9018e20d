#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "itunes_standin/DeviceSources.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/AppleScriptSources.h"
#include "platform/mobiledevice/MobileDeviceApi.h"

namespace {

struct SimRoot {
    QString root;
    QString folder;
    explicit SimRoot(int items) {
        root = TestEnv::freshFolder("sims").posixPath();
        const QString db = TestEnv::freshFolder("simdb").posixPath() + "/MediaLibrary.sqlitedb";
        MediaLibraryFixture::GenOptions o;
        o.items = items;
        o.playlists = 3;
        o.entriesPerPlaylist = 4;
        MediaLibraryFixture::generate(db, o);
        folder = MediaLibraryFixture::writeDevice(root, "phone", "00008030-SIM1", "14.8",
                                                  {{"", MediaLibraryFixture::fileBytes(db)}});
        qputenv("FERRYLARK_SIMULATED_DEVICES", root.toLocal8Bit());
        resetDeviceLayer();
    }
    ~SimRoot() {
        qunsetenv("FERRYLARK_SIMULATED_DEVICES");
        resetDeviceLayer();
    }
    // The device link and its provider are the process's: each test starts with none.
    static void resetDeviceLayer() {
        MediaDevice::Devices.clear();
        MobileDeviceLink::resetForTests();
        MobileDevice::setCurrentProvider(nullptr);
    }
};

// A simulated phone's media library with `items` items and two playlists.
void writeLibrary(const QString& deviceFolder, int items) {
    MediaLibraryFixture::GenOptions o;
    o.items = items;
    o.playlists = 2;
    o.entriesPerPlaylist = 3;
    const QString db = deviceFolder + "/afc" + MediaLibraryFixture::kDevicePath;
    QFile::remove(db);
    MediaLibraryFixture::generate(db, o);
}

std::string namesAndCounts(const std::vector<DeviceSource>& sources) {
    QStringList out;
    for (const DeviceSource& s : sources) out << s.name + ":" + QString::number(s.tracks.size());
    return out.join(", ").toStdString();
}

TEST(DeviceSources, ASimulatedDeviceIsASourceThatMatchesTheProgramsRecord) {
    SimRoot sim(40);
    // The program's own record of the device, read the same way.
    QString error;
    QString name;
    double capacityGB = 0;
    size_t items = 0, playlists = 0;
    {
        ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) << error.toStdString();
        auto device = DeviceFolderSetup::open(DeviceLayer::program(), sim.folder, &error);
        ASSERT_TRUE(device) << error.toStdString();
        QTemporaryDir temp;
        ASSERT_TRUE(DeviceFolderSetup::read(device, FolderItem(temp.path())).ok);
        name = device->DeviceName();
        capacityGB = device->CapacityGB;
        items = device->MediaItemsCount();
        playlists = device->PlaylistsCount();
    }
    DeviceFolderSetup::release();
    ASSERT_GT(items, 0u);

    ConnectedDeviceSources provider;
    std::vector<DeviceSource> sources;
    ASSERT_TRUE(provider.refresh(&sources));
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].name, name);
    EXPECT_EQ(sources[0].tracks.size(), items);
    EXPECT_EQ(sources[0].playlists.size(), playlists);
    EXPECT_NEAR(double(sources[0].capacityBytes) / 1e9, capacityGB, 1e-6);
    // Unchanged: not read again.
    std::vector<DeviceSource> again;
    EXPECT_FALSE(provider.refresh(&again));
    EXPECT_TRUE(again.empty());
    // Gone: an empty list.
    QDir(sim.folder).removeRecursively();
    EXPECT_TRUE(provider.refresh(&again));
    EXPECT_TRUE(again.empty());
}

// Phones come and go through the device link (here its simulated provider, the road a
// real phone takes over libimobiledevice); a changed library is read again from scratch.
TEST(DeviceSources, PhonesFollowTheDeviceLink) {
    SimRoot sim(5);
    QDir(sim.folder).removeRecursively();  // start with no phone
    ConnectedDeviceSources provider;
    std::vector<DeviceSource> sources;
    ASSERT_TRUE(provider.refresh(&sources));
    EXPECT_TRUE(sources.empty());

    const QString a = MediaLibraryFixture::writeDevice(sim.root, "a", "0000A", "14.8", {});
    writeLibrary(a, 7);
    ASSERT_TRUE(provider.refresh(&sources));
    EXPECT_EQ(namesAndCounts(sources), "Sim a:7");
    EXPECT_FALSE(provider.refresh(&sources));  // unchanged: not read again

    writeLibrary(a, 9);  // synced: the same record is read again, not added to
    ASSERT_TRUE(provider.refresh(&sources));
    EXPECT_EQ(namesAndCounts(sources), "Sim a:9");

    const QString b = MediaLibraryFixture::writeDevice(sim.root, "b", "0000B", "14.8", {});
    writeLibrary(b, 3);
    ASSERT_TRUE(provider.refresh(&sources));
    EXPECT_EQ(namesAndCounts(sources), "Sim a:9, Sim b:3");

    QDir(a).removeRecursively();  // unplugged
    ASSERT_TRUE(provider.refresh(&sources));
    EXPECT_EQ(namesAndCounts(sources), "Sim b:3");
}

// With no simulated devices the real provider is asked; here there is no phone and no
// usbmuxd: no source, nothing blocks, and asking again changes nothing.
TEST(DeviceSources, NoPhoneAndNoUsbmuxdGiveNoSource) {
    qunsetenv("FERRYLARK_SIMULATED_DEVICES");
    SimRoot::resetDeviceLayer();
    {
        ConnectedDeviceSources provider;
        std::vector<DeviceSource> sources;
        ASSERT_TRUE(provider.refresh(&sources));
        EXPECT_TRUE(sources.empty());
#ifdef FL_HAVE_IMOBILEDEVICE
        EXPECT_TRUE(MobileDeviceLink::NotificationSubscription());  // the library is listening
#endif
        EXPECT_FALSE(provider.refresh(&sources));
        EXPECT_TRUE(sources.empty());
    }
    SimRoot::resetDeviceLayer();
}

TEST(DeviceSources, GetDevicesReportsTheRecordsFiguresThroughTheHandler) {
    SimRoot sim(12);
    StandInFixture f("devsrc");
    QString error;
    auto service = std::make_shared<StandInService>(
        StandInLibrary::open(f.folder + "/lib2", &error), makeDeviceSourceProvider());
    AppleScript s(std::make_shared<StandInEngine>(service));
    s.Compile(AppleScriptSources::getDevices());
    s.ExecuteEvent("GetDevices", {""});
    ASSERT_EQ(s.Lasterror(), 0);
    const QStringList fields = s.ResultDisplayString().split("**#--#**");
    ASSERT_EQ(fields.size(), 5) << s.ResultDisplayString().toStdString();
    EXPECT_EQ(fields[1], "Sim phone");
    EXPECT_EQ(fields[4], "12");
    // The tracks of that source carry the device's names, in the device's order.
    AppleScript names(std::make_shared<StandInEngine>(service));
    names.Compile(AppleScriptSources::getProperties("name", fields[0]));
    names.ExecuteEvent("getProperties", {"name"});
    ASSERT_EQ(names.Lasterror(), 0);
    EXPECT_EQ(names.ResultDisplayString().split("#\n;").size(), 13);

    // A device track plays on the clock, from a quarter of its length.
    AppleScript ids(std::make_shared<StandInEngine>(service));
    ids.Compile(AppleScriptSources::getProperties("id", fields[0]));
    ids.ExecuteEvent("getProperties", {"id"});
    const QString first = ids.ResultDisplayString().split("#\n;").value(1);
    AppleScript play(std::make_shared<StandInEngine>(service));
    play.Compile(AppleScriptSources::playTrack());
    play.ExecuteEvent("playTrack", {fields[0], first});
    ASSERT_EQ(play.Lasterror(), 0) << play.Error().Message.toStdString();
    AppleScript status(std::make_shared<StandInEngine>(service));
    status.Compile(AppleScriptSources::doSomething());
    status.ExecuteEvent("DoSomething", {"updateStatus"});
    const QStringList st = status.ResultDisplayString().split("***");
    ASSERT_EQ(st.size(), 5);
    EXPECT_EQ(st[0], first);
    EXPECT_GT(st[1].toDouble(), 0.0);
    EXPECT_NEAR(st[2].toDouble(), std::floor(st[1].toDouble() / 4), 1.0);
    EXPECT_EQ(st[3], "init");
}

TEST(DeviceSources, DurationTexts) {
    const std::vector<std::pair<QString, double>> cases{
        {"3:45", 225}, {"1:02:05", 3725}, {"0:00", 0}, {"", 0}, {"abc", 0}, {"5", 0}, {"-1:00", 0}};
    for (const auto& [text, seconds] : cases)
        EXPECT_DOUBLE_EQ(ConnectedDeviceSources::secondsOf(text), seconds) << text.toStdString();
}

}  // namespace
