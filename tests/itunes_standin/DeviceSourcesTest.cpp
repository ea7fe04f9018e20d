#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>

#include "devices/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "itunes_standin/DeviceSources.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/AppleScriptSources.h"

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
    }
    ~SimRoot() { qunsetenv("FERRYLARK_SIMULATED_DEVICES"); }
};

TEST(DeviceSources, ASimulatedDeviceIsASourceThatMatchesTheProgramsRecord) {
    SimRoot sim(40);
    // The program's own record of the device, read the same way.
    QString error;
    QString name;
    double capacityGB = 0;
    size_t items = 0, playlists = 0;
    {
        ASSERT_TRUE(DeviceFolderSetup::prepareProgram(&error)) << error.toStdString();
        auto device = DeviceFolderSetup::open(sim.folder, &error);
        ASSERT_TRUE(device) << error.toStdString();
        QTemporaryDir temp;
        ASSERT_TRUE(DeviceFolderSetup::read(device, FolderItem(temp.path())).ok);
        name = device->DeviceName;
        capacityGB = device->CapacityGB;
        items = device->MediaItems.size();
        playlists = device->Playlists.size();
    }
    DeviceFolderSetup::release();
    ASSERT_GT(items, 0u);

    FolderDeviceSources provider;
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
        EXPECT_DOUBLE_EQ(FolderDeviceSources::secondsOf(text), seconds) << text.toStdString();
}

}  // namespace
