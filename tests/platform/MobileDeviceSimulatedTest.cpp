// Simulated iOS devices: device folders attach and detach, device.json is read, AFC paths
// never leave a device's afc folder, and device texts become safe file names.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "fixtures/simdevice/SimDevice.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"

using namespace MobileDevice;

namespace {
QList<DeviceNotificationInfo> g_seen;
void record(DeviceNotificationInfo* info) { g_seen << *info; }
}  // namespace

TEST(MobileDeviceSimulatedTest, FoldersAttachAndDetach) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    g_seen.clear();
    SimulatedDeviceProvider provider(root.path());
    Functions f;
    f.bindMobileDevice(provider);
    f.bindCoreFoundation(provider);
    ASSERT_TRUE(f.fAMDeviceNotificationSubscribe && f.fCFStringMakeConstantString);
    Ptr sub = nullptr;
    ASSERT_EQ(f.fAMDeviceNotificationSubscribe(&record, 0, 0, 0, &sub), 0);

    SimDevice::write(root.path(), "phone1", SimDevice::phoneValues("Sim One", "SIM-1"),
                     {{"/iTunes_Control/iTunes/iTunesDB", "mhbd"}}, "locked");
    QDir().mkpath(root.path() + "/not-a-device");  // no device.json: ignored
    provider.rescan();
    ASSERT_EQ(g_seen.size(), 1);
    EXPECT_EQ(g_seen[0].Message, 1);
    const Ptr h = g_seen[0].DeviceHandle;
    EXPECT_EQ(f.fAMDeviceConnect(h), 0);
    EXPECT_EQ(f.fAMDeviceIsPaired(h), 0);
    EXPECT_EQ(f.fAMDevicePair(h), ErrPasscodeLocked);
    const Ptr value = f.fAMDeviceCopyValue(h, 0, f.fCFStringMakeConstantString("DeviceName"));
    EXPECT_EQ(ProviderBase::cfText(value), "Sim One");

    provider.rescan();  // nothing changed: nothing told
    EXPECT_EQ(g_seen.size(), 1);
    QDir(root.path() + "/phone1").removeRecursively();
    provider.rescan();
    ASSERT_EQ(g_seen.size(), 2);
    EXPECT_EQ(g_seen[1].Message, 2);
    EXPECT_EQ(g_seen[1].DeviceHandle, h);
    EXPECT_EQ(f.fAMDeviceConnect(h), ErrNotConnected);
}

TEST(MobileDeviceSimulatedTest, AfcPathsStayInsideTheDeviceFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString dir = SimDevice::write(root.path(), "p", SimDevice::phoneValues("P", "U"),
                                         {{"/iTunes_Control/Music/F00/a.mp3", "abc"}});
    QFile secret(root.path() + "/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("x");
    secret.close();
    ASSERT_TRUE(QFile::link(root.path() + "/secret.txt", dir + "/afc/outside"));
    ASSERT_TRUE(QFile::link(dir + "/afc/iTunes_Control/Music", dir + "/afc/musiclink"));
    FolderAfcStore store(dir + "/afc");
    struct Case {
        const char* path;
        const char* ifmt;  // empty: no entry
    } cases[] = {
        {"/iTunes_Control/Music/F00/a.mp3", "S_IFREG"},
        {"/iTunes_Control/Music", "S_IFDIR"},
        {"/musiclink", "S_IFLNK"},
        {"/../secret.txt", ""},
        {"/iTunes_Control/../../secret.txt", ""},
        {"/outside", ""},
        {"relative", ""},
        // Locations as the media library stores them: rooted like AFC roots them.
        {"iTunes_Control/Music/F00/a.mp3", "S_IFREG"},
        {"../secret.txt", ""},
        {"/missing", ""},
    };
    for (const Case& c : cases) {
        const auto e = store.stat(c.path);
        EXPECT_EQ(e ? QString(e->ifmt) : QString(), QString(c.ifmt)) << c.path;
    }
    EXPECT_TRUE(store.stat("/musiclink")->opensAsDirectory);
    EXPECT_EQ(store.stat("/iTunes_Control/Music/F00/a.mp3")->size, 3u);
    EXPECT_EQ(store.openRead("/outside"), nullptr);
    auto io = store.openRead("/iTunes_Control/Music/F00/a.mp3");
    ASSERT_TRUE(io);
    EXPECT_FALSE(io->isWritable());
}

TEST(MobileDeviceSimulatedTest, SafeFileNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"00008030-001A2B3C4D5E", "00008030-001A2B3C4D5E"},
                 {"a b/c\\d", "a_b_c_d"},
                 {"..", ""},
                 {".", ""},
                 {"", ""},
                 {"...", "..."},
                 {"x.y_z-1", "x.y_z-1"}};
    for (const Case& c : cases) EXPECT_EQ(safeFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// A device record let go after its provider was replaced (the next test's, or a restarted
// one) closes its AFC connection by its handle through whichever provider is current then:
// the handle must name nothing there, or it closes a connection of the new provider.
TEST(MobileDeviceSimulatedTest, AHandleOfAnEarlierProviderNamesNothingInTheNext) {
    struct Opened {
        Ptr device = nullptr, afc = nullptr;
    };
    const auto open = [](SimulatedDeviceProvider& provider, Functions& f, const QString& root) {
        f.bindMobileDevice(provider);
        f.bindCoreFoundation(provider);
        Opened o;
        Ptr sub = nullptr;
        EXPECT_EQ(f.fAMDeviceNotificationSubscribe(&record, 0, 0, 0, &sub), 0);
        SimDevice::write(root, "phone", SimDevice::phoneValues("Sim", "SIM-1"), {{"/iTunes_Control/iTunes/iTunesDB", "mhbd"}});
        g_seen.clear();
        provider.rescan();
        if (g_seen.isEmpty()) return o;
        o.device = g_seen.last().DeviceHandle;
        Ptr service = nullptr;
        EXPECT_EQ(f.fAMDeviceConnect(o.device), 0);
        EXPECT_EQ(f.fAMDeviceStartSession(o.device), 0);
        EXPECT_EQ(f.fAMDeviceStartService(o.device, f.fCFStringMakeConstantString("com.apple.afc"), &service, nullptr), 0);
        EXPECT_EQ(f.fAFCConnectionOpen(service, 0, &o.afc), 0);
        return o;
    };
    QTemporaryDir rootA, rootB;
    ASSERT_TRUE(rootA.isValid() && rootB.isValid());
    Functions fa, fb;
    Opened a, b;
    {
        SimulatedDeviceProvider earlier(rootA.path());
        a = open(earlier, fa, rootA.path());
    }
    SimulatedDeviceProvider next(rootB.path());
    b = open(next, fb, rootB.path());
    ASSERT_TRUE(a.afc && b.afc);
    EXPECT_NE(a.device, b.device);
    EXPECT_NE(fb.fAFCConnectionClose(a.afc), 0);  // the earlier record's close, through the next provider
    EXPECT_NE(fb.fAMDeviceDisconnect(a.device), 0);
    Ptr info = nullptr;
    EXPECT_EQ(fb.fAFCFileInfoOpen(b.afc, "/iTunes_Control/iTunes/iTunesDB", &info), 0);
    EXPECT_EQ(fb.fAFCConnectionClose(b.afc), 0);
}

#ifdef FL_HAVE_IMOBILEDEVICE
#include "platform/system/LibIMobileDeviceProvider.h"

// On a machine without a phone the real provider subscribes, finds nothing, and says at
// most once that usbmuxd is missing.
TEST(MobileDeviceLibraryTest, SubscribesAndTellsAMissingUsbmuxdOnce) {
    g_seen.clear();
    QStringList notices;
    {
        LibIMobileDeviceProvider provider;
        provider.setNoticeSink([&](const QString& t) { notices << t; });
        Functions f;
        f.bindMobileDevice(provider);
        f.bindCoreFoundation(provider);
        ASSERT_TRUE(f.fAMDeviceNotificationSubscribe && f.fAFCFileRefRead && f.fCFStringMakeConstantString);
        Ptr sub = nullptr;
        EXPECT_EQ(f.fAMDeviceNotificationSubscribe(&record, 0, 0, 0, &sub), 0);
        EXPECT_EQ(f.fAMDeviceNotificationSubscribe(&record, 0, 0, 0, &sub), 0);
        EXPECT_LE(notices.size(), 1);
        EXPECT_EQ(f.fAMDeviceConnect(reinterpret_cast<Ptr>(0x10)), ErrNotConnected);
    }
    EXPECT_TRUE(g_seen.isEmpty());
}
#endif

#ifdef FL_HAVE_IMOBILEDEVICE
#include <libimobiledevice/afc.h>

// A missing file answers as it does on the simulated phones, so callers can tell it from
// a lost device or a refused look.
TEST(MobileDeviceLibraryTest, AfcErrorsKeepTheirMeaning) {
    const struct {
        afc_error_t error;
        std::int32_t code;
    } cases[] = {
        {AFC_E_SUCCESS, 0},
        {AFC_E_OBJECT_NOT_FOUND, ErrNotFound},
        {AFC_E_MUX_ERROR, ErrNotConnected},
        {AFC_E_PERM_DENIED, std::int32_t(0xE8001000u | AFC_E_PERM_DENIED)},
        {AFC_E_IO_ERROR, std::int32_t(0xE8001000u | AFC_E_IO_ERROR)},
    };
    for (const auto& c : cases) EXPECT_EQ(afcResultCode(int(c.error)), c.code) << int(c.error);
}
#endif
