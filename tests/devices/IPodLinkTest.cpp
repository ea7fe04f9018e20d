// Disk-mode iPods and shuffles on temporary folders: database location, registration,
// duplicates, vanished volumes, shuffle ids and the eject rules.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "platform/ipod/IPodFramework.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/volumes/MountTable.h"
#include "core/Work.h"
#include "support/LateAnswer.h"
#include "support/TestDrives.h"
#include "support/TestEnv.h"

namespace {

constexpr qint64 GiB = 1024LL * 1024 * 1024;

// Puts fakes in place of the mount table, the iPod framework and the ejector, and hooks that write
// down what they are asked. A test arranges folders and mount entries, runs a scan or an eject,
// then reads the device list, the known tables and these records.
class IPodLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        ASSERT_TRUE(root.isValid());
        // The link's tables and the device list are static and outlive a test, so they are emptied
        // both here and in TearDown; an iPod left from another test could pass for a duplicate.
        IPodLink::resetForTests();
        MediaDevice::Devices.clear();
        mounts = std::make_shared<FakeMountTable>();
        MountTable::setCurrent(mounts);
        fw = std::make_shared<FakeIPodFramework>();
        IPodFramework::setCurrent(fw);
        ejector = std::make_shared<FakeVolumeEjector>();
        VolumeEjector::setCurrent(ejector);
        IPodLink::Hooks hooks;
        // Pauses are noted and not waited for, so fifty attempts at a name or ten eject passes
        // cost no time.
        hooks.delayMs = [this](int ms) { delays << ms; };
        hooks.messageSheet = [this](const QString& m, const QString& e) { sheets << m + "|" + e; };
        hooks.releaseIdleSleep = [this](const QString& r) { sleepReleases << r; };
        // Every volume has 16 GiB with 4 GiB free, whatever the disk below the temporary folder
        // holds; the property test therefore expects 16 as capacity and 16 - 4 = 12 as used.
        hooks.volumeTotalBytes = [](const FolderItem&) { return 16 * GiB; };
        hooks.volumeFreeBytes = [](const FolderItem&) { return 4 * GiB; };
        hooks.forceDetach = [this](const QString& p) {
            forced << p;
            return forceAnswer;
        };
        IPodLink::setHooks(hooks);
    }
    void TearDown() override {
        IPodLink::resetForTests();
        MediaDevice::Devices.clear();
        MountTable::setCurrent(nullptr);
        IPodFramework::setCurrent(nullptr);
        VolumeEjector::setCurrent(nullptr);
    }

    // Which database a made volume carries: the SQLite kind is a folder, the binary kind a file,
    // and the file stays empty because the tests only need it to exist.
    enum Db { Sqlite, Binary, Both, NoDb };
    // A volume folder below the temporary root, mounted in the fake table.
    QString volume(const QString& rel, bool deviceFolder, Db db = Binary, bool music = true, bool mount = true) {
        const QString mp = root.filePath(rel);
        QDir().mkpath(mp + "/iPod_Control/iTunes");
        // This folder decides which scan a volume belongs to: with it the volume is the
        // framework's iPod, without it the shuffle scan takes it.
        if (deviceFolder) QDir().mkpath(mp + "/iPod_Control/Device");
        if (music) QDir().mkpath(mp + "/iPod_Control/Music");
        if (db == Sqlite || db == Both) QDir().mkpath(mp + "/iPod_Control/iTunes/iTunes Library.itlp");
        if (db == Binary || db == Both) {
            QFile f(mp + "/iPod_Control/iTunes/iTunesDB");
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
            // function that returns a path.
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        if (mount) mountAt(mp);
        return mp;
    }
    // The device number is the count of entries so far, so the first volume is /dev/fake0, and one
    // that is unmounted and mounted again on its own is /dev/fake0 once more.
    void mountAt(const QString& mp) { mounts->entries_.append({"/dev/fake" + QString::number(mounts->entries_.size()), mp, "vfat"}); }
    // Takes the entry out of the fake table but leaves the folder on disk, so mountAt can bring
    // the same volume back with its contents.
    void unmount(const QString& mp) {
        mounts->entries_.removeIf([&](const MountEntry& m) { return m.mountPoint == mp; });
    }
    FakeIPodFramework::IPod ipod(qint32 id, const QString& name, const QString& mp) {
        FakeIPodFramework::IPod p;
        p.uniqueId = id;
        p.name = name;
        p.mountPoint = mp;
        return p;
    }
    // Gives null for a record that is no IPodDiskDevice, and at() throws past the end of the list,
    // so the tests check the size first where a scan may have registered nothing.
    std::shared_ptr<IPodDiskDevice> listed(int i) {
        return std::dynamic_pointer_cast<IPodDiskDevice>(MediaDevice::Devices.at(size_t(i)));
    }

    QTemporaryDir root;
    std::shared_ptr<FakeMountTable> mounts;
    std::shared_ptr<FakeIPodFramework> fw;
    std::shared_ptr<FakeVolumeEjector> ejector;
    QList<int> delays;
    QStringList sheets;
    QStringList sleepReleases;
    QStringList forced;
    // What the forced detach answers, as a code and its output; unless a test changes it, 0 with
    // no text.
    std::pair<int, QString> forceAnswer{0, QString()};
};

}  // namespace

TEST_F(IPodLinkTest, DevicePropertiesTable) {
    struct Case {
        Db db;
        bool music;
        bool result;
        const char* kind;
        const char* type;
        // Kept apart from the result because the music folder is found even when no database is:
        // the NoDb row fails and still has it set.
        bool musicSet;
    } cases[] = {
        {Both, true, true, "iPod, SQLite DB", "sql", true},  // SQLite wins
        {Sqlite, true, true, "iPod, SQLite DB", "sql", true},
        {Binary, true, true, "iPod, binär DB", "bin", true},
        {NoDb, true, false, "", "", true},
        {Binary, false, false, "", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Not mounted, as the properties are read straight from the Volume set below and no scan
        // takes part. The count goes up here, so the first row, props0, is reported as 1.
        const QString mp = volume("props" + QString::number(n++), true, c.db, c.music, false);
        IPodDiskDevice d(DeviceLayer::program());
        d.setDeviceName("Blue");
        d.Volume = FolderItem(mp);
        EXPECT_EQ(IPodLink::DeviceProperties_get(d), c.result) << n;
        EXPECT_EQ(d.DeviceClass(), "iPod");
        EXPECT_EQ(d.SerialNumber(), "n/a");
        EXPECT_DOUBLE_EQ(d.CapacityGB, 16.0);
        EXPECT_DOUBLE_EQ(d.UsedGB, 12.0);
        EXPECT_EQ(d.DatabaseKind(), QString::fromUtf8(c.kind)) << n;
        EXPECT_EQ(d.ProductType(), QString::fromUtf8(c.type)) << n;
        EXPECT_EQ(!d.MusicFolder.isNull(), c.musicSet) << n;
        // The database file is set exactly when the whole answer is true. In the row without a
        // music folder a binary database does lie on the disk, and the field still has to be null.
        EXPECT_EQ(d.DatabaseFile.isNull(), !c.result) << n;
    }
    IPodDiskDevice noVolume(DeviceLayer::program());  // reported, not thrown
    EXPECT_FALSE(IPodLink::DeviceProperties_get(noVolume));
    IPodDiskDevice noFolder(DeviceLayer::program());
    noFolder.Volume = FolderItem(root.filePath("nothing-here"));
    EXPECT_FALSE(IPodLink::DeviceProperties_get(noFolder));
    EXPECT_TRUE(noFolder.DatabaseFolder.isNull());
}

TEST_F(IPodLinkTest, RegistersOnceAndASecondScanTakesNoNewLock) {
    const QString mp = volume("Blue", true, Sqlite);
    // The unique id is the name followed by the number, here Blue1234, and that is the key in the
    // table of known iPods.
    fw->ipods = {ipod(1234, "Blue", mp)};
    ASSERT_TRUE(IPodLink::ScanIPods());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    auto d = listed(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->UniqueDeviceID(), "Blue1234");
    EXPECT_EQ(d->DeviceName(), "Blue");
    EXPECT_EQ(d->ProductVersion(), "1.0");
    EXPECT_EQ(d->MountPath, mp);
    EXPECT_EQ(d->DatabaseKind(), "iPod, SQLite DB");
    EXPECT_TRUE(d->IsConnected());
    EXPECT_TRUE(IPodLink::KnownNames().hasKey("Blue"));
    EXPECT_TRUE(IPodLink::KnownVolumes().hasKey("Blue"));
    EXPECT_EQ(fw->lockCount(), 1);
    // Counted after the first scan, so equal numbers below mean the second scan neither locked nor
    // mounted the iPod again.
    const int locks = fw->lockCalls, mountCalls = fw->mountCalls;

    ASSERT_TRUE(IPodLink::ScanIPods());
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(fw->lockCalls, locks);
    EXPECT_EQ(fw->mountCalls, mountCalls);
    // Compares pointers: the list holds the very record of the first scan, not a new one with
    // equal values.
    EXPECT_EQ(MediaDevice::Devices.at(0), d);
}

TEST_F(IPodLinkTest, NameOnTheFiftiethAttemptStillRegisters) {
    const QString mp = volume("Slow", true);
    auto p = ipod(9, "Slow", mp);
    // 49 refusals and then an answer: the fiftieth attempt succeeds, with a pause of 100 ms after
    // each failed one, so 49 pauses.
    p.nameFailures = 49;
    fw->ipods = {p};
    ASSERT_TRUE(IPodLink::ScanIPods());
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(delays.count(100), 49);
    EXPECT_TRUE(sheets.isEmpty());

    auto never = ipod(10, "Never", volume("Never", true));
    never.nameFailures = 50;  // never answers: one sheet, nothing registered
    fw->ipods = {never};
    ASSERT_TRUE(IPodLink::ScanIPods());
    // The one record is still that of Slow: the framework's list no longer has it, but its volume
    // is still mounted.
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets[0].startsWith("Could not properly connect to the iPod.|"));
}

TEST_F(IPodLinkTest, SkippedIPodsDoNotKeepTheirLock) {
    const QString noDb = volume("NoDb", true, NoDb);
    // Two reasons to be skipped: the first iPod has a volume without a database, the second has no
    // mount point at all.
    fw->ipods = {ipod(1, "NoDb", noDb), ipod(2, "NoMount", QString())};
    ASSERT_TRUE(IPodLink::ScanIPods());
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_EQ(fw->lockCount(), 0);
    const int before = fw->lockCalls;
    ASSERT_TRUE(IPodLink::ScanIPods());  // tried again, and the lock can be taken again
    // One lock call for each of the two iPods; a skipped iPod is not remembered as known, or the
    // second scan would pass it by.
    EXPECT_EQ(fw->lockCalls, before + 2);
    EXPECT_EQ(fw->lockCount(), 0);
}

TEST_F(IPodLinkTest, DuplicateNameCancelsEjectsForgetsAndKeepsIOSRecords) {
    // The last folder names differ, so the volumes do not clash and the refusal can come from the
    // device name alone.
    const QString a = volume("a/IPOD_A", true);
    const QString b = volume("b/IPOD_B", true);
    // A plain MediaDevice stands for the phone. Clearing the whole list on a duplicate would take
    // it along, while only the iPods may go.
    auto ios = std::make_shared<MediaDevice>(DeviceLayer::program());
    ios->setDeviceName("Phone");
    MediaDevice::Devices.push_back(ios);
    fw->ipods = {ipod(1, "Blue", a), ipod(2, "Blue", b)};

    EXPECT_FALSE(IPodLink::ScanIPods());
    // The first Blue goes as well as the second: after a clash no iPod stays registered, known or
    // locked, so the next scan starts afresh.
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(MediaDevice::Devices.at(0), ios);
    EXPECT_TRUE(IPodLink::KnownIPods().isEmpty());
    EXPECT_TRUE(IPodLink::KnownNames().isEmpty());
    EXPECT_TRUE(IPodLink::KnownVolumes().isEmpty());
    EXPECT_EQ(fw->lockCount(), 0);
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets[0].startsWith("Could not read: Blue|There is already another iPod connected with the same name: Blue\n"));
    EXPECT_TRUE(sheets[0].endsWith("When ready, click \"OK\"..."));
    EXPECT_FALSE(ejector->ejected.isEmpty());
}

TEST_F(IPodLinkTest, DuplicateVolumeNamesTheNewDeviceAndTheVolume) {
    // Both mount points end in IPOD while the device names differ, so here the volume name is what
    // clashes. The message names Red, the iPod that came second.
    const QString a = volume("a/IPOD", true);
    const QString b = volume("b/IPOD", true);
    fw->ipods = {ipod(1, "Blue", a), ipod(2, "Red", b)};
    EXPECT_FALSE(IPodLink::ScanIPods());
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_TRUE(sheets[0].startsWith(
        "Could not read: Red|There is already another iPod Volume mounted with the same volume name: IPOD\n"));
    EXPECT_TRUE(sheets[0].endsWith("Then click \"OK\"..."));
    EXPECT_TRUE(MediaDevice::Devices.empty());
}

TEST_F(IPodLinkTest, VanishedVolumeIsDroppedAndRegisteredAgainWhenRemounted) {
    const QString mp = volume("Blue", true);
    fw->ipods = {ipod(1234, "Blue", mp)};
    ASSERT_TRUE(IPodLink::ScanIPods());
    auto d = listed(0);

    // The framework still reports the iPod, so the drop below is decided by the mount table.
    unmount(mp);
    ASSERT_TRUE(IPodLink::ScanIPods());
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_FALSE(d->IsConnected());
    EXPECT_FALSE(IPodLink::KnownNames().hasKey("Blue"));
    EXPECT_FALSE(IPodLink::KnownVolumes().hasKey("Blue"));
    EXPECT_FALSE(IPodLink::KnownIPods().hasKey("Blue1234"));
    EXPECT_EQ(fw->lockCount(), 0);
    EXPECT_EQ(sleepReleases, QStringList{"iPod Volume ejected."});

    // Same name, volume and id as before: anything the drop had left in the known tables would now
    // make the iPod look known already or a duplicate of itself.
    mountAt(mp);
    ASSERT_TRUE(IPodLink::ScanIPods());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_NE(MediaDevice::Devices.at(0), d);
}

TEST_F(IPodLinkTest, NoLongerReportedKeysAreForgottenButShuffleEntriesStay) {
    const QString mp = volume("Blue", true);
    const QString shuffle = volume("SHUF", false);
    fw->ipods = {ipod(1234, "Blue", mp)};
    ASSERT_TRUE(IPodLink::ScanIPods());
    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    // One key from each scan; both scans write to the same table.
    ASSERT_EQ(IPodLink::KnownIPods().count(), 2);

    // Both volumes stay mounted and only the framework's report is empty. The shuffle came from
    // its folders and is not in that report, so its absence there must not cost it its key.
    fw->ipods.clear();
    ASSERT_TRUE(IPodLink::ScanIPods());
    EXPECT_FALSE(IPodLink::KnownIPods().hasKey("Blue1234"));
    EXPECT_EQ(IPodLink::KnownIPods().count(), 1);  // the shuffle's
    EXPECT_EQ(fw->lockCount(), 0);
}

// A disk-mode iPod or a shuffle on a drive that stops answering (the tests' FUSE folder,
// its daemon stopped) stays listed as it is while the scans pass the drive by, and is the
// same record once the drive answers: not dropped, not refused as a duplicate of itself.
TEST_F(IPodLinkTest, AnIPodOnADriveThatStopsAnsweringStaysListedAsItIs) {
    struct Case {
        const char* name;
        bool diskMode;
        bool (*scan)();
    };
    const Case cases[] = {{"disk-mode iPod", true, &IPodLink::ScanIPods}, {"shuffle", false, &IPodLink::ScanIPodShuffles}};
    // The Linux framework takes the place of the fake for this test, so the scan has to look at
    // the drive itself; TearDown takes it out again.
    IPodFramework::setCurrent(std::make_shared<LinuxIPodFramework>());
    // The baseline for the wait further down: when the count is back at this number, the looks
    // begun on the stopped drive have ended.
    const int threadsBefore = TestDrives::lookThreadsRunning();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPodLink::resetForTests();
        // Made without a mount entry, because the iPod must be found only through the FUSE folder
        // laid over it; otherwise the scan could read it by the path that keeps answering.
        const QString below = volume(QStringLiteral("below ") + QLatin1String(c.name), c.diskMode, Binary, true, false);
        const QString point = root.filePath(QStringLiteral("POD ") + QLatin1String(c.name));
        TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point, QStringList{});
        if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
        mounts->entries_ = {{below, point, QStringLiteral("fuse.fuse_folder")}};
        ASSERT_TRUE(c.scan());
        ASSERT_EQ(MediaDevice::Devices.size(), 1u);
        auto d = listed(0);
        EXPECT_EQ(d->MountPath, point);
        {
            // The 30000 ms bound a hang: a scan that blocks on the drive is let go by the rescue,
            // and the check of rescued() then fails instead of the test standing still.
            TestDrives::StoppedProcess stopped(fuse.daemonPid(), 30000);
            ASSERT_TRUE(stopped.stopped());
            // The second scan meets a drive that has already failed to answer one, and must
            // neither wait for it nor drop the iPod.
            for (int scan = 0; scan < 2; ++scan) {
                ASSERT_TRUE(c.scan());
                EXPECT_EQ(MediaDevice::Devices, (std::vector<std::shared_ptr<MediaDevice>>{d}));
                EXPECT_TRUE(IPodLink::KnownIPods().hasKey(d->UniqueDeviceID()));
            }
            EXPECT_FALSE(stopped.rescued()) << "a scan waited on the stopped drive till its rescue";
            stopped.goOn();
            // The scan after this must meet no look still pending from the stopped time, so the
            // threads are waited for first.
            ASSERT_TRUE(TestDrives::waitFor([&] { return TestDrives::lookThreadsRunning() == threadsBefore; }, 30000));
        }
        ASSERT_TRUE(c.scan());
        EXPECT_EQ(MediaDevice::Devices, (std::vector<std::shared_ptr<MediaDevice>>{d}));
        EXPECT_TRUE(sheets.isEmpty()) << sheets.join('\n').toStdString();
        EXPECT_TRUE(ejector->ejected.isEmpty());
        // The next case expects a list of one, and the record of this one would be counted with
        // it.
        MediaDevice::Devices.clear();
    }
}

TEST_F(IPodLinkTest, MissingFrameworkChangesNothing) {
    fw->available = false;
    EXPECT_FALSE(IPodLink::ScanIPods());
    EXPECT_TRUE(MediaDevice::Devices.empty());
}

TEST_F(IPodLinkTest, ShuffleIsFoundByItsFoldersAndKeepsItsId) {
    const QString shuffle = volume("SHUFFLE", false, Binary);
    volume("IPOD", true, Binary);  // the framework's, never a shuffle
    // A mount without iPod folders; the scan has to pass it by and still find the shuffle.
    mounts->entries_.append({"/dev/root", "/", "ext4"});

    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    auto d = listed(0);
    EXPECT_EQ(d->ModelName(), "iPod Shuffle");
    EXPECT_EQ(d->DeviceName(), "SHUFFLE");
    EXPECT_EQ(d->ProductVersion(), "n/a");
    EXPECT_TRUE(d->UniqueDeviceID().startsWith("SHUFFLE"));
    // Worked out again from the volume name and the database folder, the id must come out the
    // same, since a later scan knows the shuffle by it.
    EXPECT_EQ(d->UniqueDeviceID(), IPodLink::shuffleUniqueId("SHUFFLE", FolderItem(shuffle + "/iPod_Control/iTunes")));
    const auto* value = IPodLink::KnownIPods().find(d->UniqueDeviceID());
    // find gives a null pointer for an unknown key, so this has to stop the test before the value
    // is read.
    ASSERT_NE(value, nullptr);
    // A shuffle is known by this text in place of a lock, as the framework has no part in finding
    // it.
    EXPECT_EQ(std::get<QString>(*value), "iPod Shuffle");

    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(MediaDevice::Devices.at(0), d);
}

TEST_F(IPodLinkTest, UnpluggedShuffleIsCancelledForgottenAndFoundAgain) {
    const QString shuffle = volume("SHUFFLE", false, Binary);
    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    auto d = listed(0);

    unmount(shuffle);
    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_FALSE(d->IsConnected());
    EXPECT_TRUE(IPodLink::KnownIPods().isEmpty());
    EXPECT_EQ(sleepReleases, QStringList{"iPod Volume ejected (shuffle)."});

    // The same folder gives the same id, so the shuffle can only be registered if the drop took
    // its old key away.
    mountAt(shuffle);
    ASSERT_TRUE(IPodLink::ScanIPodShuffles());
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_TRUE(sheets.isEmpty());  // not refused as a duplicate of itself
}

TEST_F(IPodLinkTest, EjectReleasesTheLockOnceAndMapsTheAnswers) {
    const QString mp = volume("Blue", true);
    fw->ipods = {ipod(1234, "Blue", mp)};
    ASSERT_TRUE(IPodLink::ScanIPods());

    IPodLink::EjectIPod("Blue1234");
    EXPECT_EQ(fw->releaseCalls, 2);  // the release, then one that finds nothing held
    // The entry stays after the eject and only its value changes to this text, which is how the
    // second call sees that there is no lock left to release.
    EXPECT_EQ(std::get<QString>(*IPodLink::KnownIPods().find("Blue1234")), "ich bin frei");
    IPodLink::EjectIPod("Blue1234");
    EXPECT_EQ(fw->releaseCalls, 2);

    struct Case {
        int code;
        const char* output;
        bool forced;
    } cases[] = {
        {0, "", false},
        {1, "not mounted", false},
        {5, "Unable to find disk", false},
        {3, "org.freedesktop.UDisks2.Error.NotMounted: Device is not mounted", false},
        {4, "Device or resource busy", true},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so a detach forced by an earlier row does not count for this one.
        forced.clear();
        ejector->answer = EjectResult{c.code, QString::fromUtf8(c.output)};
        IPodLink::EjectIPod("Blue1234");
        // Any answer that says the disk is gone or not mounted counts as ejected, whatever its
        // code (1, 3 and 5 here). Only the busy volume leads to the forced detach.
        EXPECT_EQ(!forced.isEmpty(), c.forced) << c.output;
    }

    IPodLink::EjectIPod("NobodyKnowsMe");  // logged, nothing else
}

TEST_F(IPodLinkTest, EjectAllStopsAfterTenPassesOrAtTheLastVolume) {
    volume("IPOD", true);
    volume("plain", false, NoDb, false);  // no iPod folders: not ejected, but last in the list
    // volume() makes the iPod_Control folder in every case, so it is removed again to leave a
    // volume that is no iPod.
    QDir(root.filePath("plain/iPod_Control")).removeRecursively();
    ejector->answer = EjectResult{4, "busy"};
    IPodLink::EjectAllIPods();
    // The iPod stays busy and is not the last entry, so only the limit of ten passes ends the
    // loop, with a pause of 2000 ms noted for each.
    EXPECT_EQ(ejector->ejected.size(), 10);
    EXPECT_EQ(delays.count(2000), 10);

    ejector->ejected.clear();
    mounts->entries_.removeLast();  // now the iPod is the last volume: one pass
    IPodLink::EjectAllIPods();
    EXPECT_EQ(ejector->ejected.size(), 1);
}

TEST_F(IPodLinkTest, EjectAllInHalvesWaitsForTheReaderOffTheMainThreadAndStopsWhenToldTo) {
    struct Case {
        const char* name;
        bool giveUp;  // the waiter goes while the reader still runs
    };
    for (const Case c : {Case{"reader stops", false}, Case{"waiter gives up", true}}) {
        SCOPED_TRACE(c.name);
        // The case before has forgotten its iPod.
        mounts->entries_.clear();
        ejector->ejected.clear();
        const QString mp = volume(QStringLiteral("halves/") + QLatin1String(c.name) + QStringLiteral("/IPOD"), true);
        fw->ipods = {ipod(1, "Blue", mp)};
        ASSERT_TRUE(IPodLink::ScanIPods());
        ASSERT_EQ(MediaDevice::Devices.size(), 1u);
        const auto pod = listed(0);
        // Only the flag is raised and no reader thread runs, so the test decides by itself when
        // the reader has stopped.
        pod->ReadingF = true;

        // The main thread's half: the device is stopped and forgotten; the framework and
        // the volume layer are not asked yet.
        const auto plan = IPodLink::prepareEjectAll();
        EXPECT_TRUE(pod->ReadCancelF.load());
        EXPECT_TRUE(MediaDevice::Devices.empty());
        EXPECT_TRUE(IPodLink::KnownIPods().isEmpty());
        // Still locked after the first half: the lock is let go in runEjectAll, once the reader is
        // done.
        EXPECT_EQ(fw->lockCount(), 1);

        std::atomic<bool> giveUp{false}, done{false};
        // The worker uses the locals by reference, so it has to be joined before the round ends.
        std::thread worker([&] {
            IPodLink::runEjectAll(*plan, [&] { return giveUp.load(); });
            done = true;
        });
        // Gives the worker some time to go wrong: an eject that did not wait for the reader would
        // be likely to show by the check below.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(ejector->ejected.isEmpty()) << "ejected under a running reader";
        if (c.giveUp) {
            // The flag is set before the waiter is roused, so that it finds it set when it looks
            // again.
            giveUp = true;
            MediaDevice::activityChanged();  // as the window going away does
        } else {
            pod->ReadingF = false;
        }
        while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Joined only after done is seen, with events handled until then; a join straight away
        // would keep the main thread from serving them.
        worker.join();
        // A waiter that gave up must leave the volume alone, as the reader may still be using it;
        // the other case must have ejected it.
        EXPECT_EQ(ejector->ejected.isEmpty(), c.giveUp);
        if (!c.giveUp) { EXPECT_EQ(fw->lockCount(), 0); }
        pod->ReadingF = false;
    }
}

// An iPod whose volume goes while its reader runs is dropped at once, but the framework's
// lock on it is let go only once the reader thread has stopped.
TEST_F(IPodLinkTest, AVanishedIPodKeepsItsLockUntilItsReaderStops) {
    const QString mp = volume("Blue", true);
    fw->ipods = {ipod(1234, "Blue", mp)};
    ASSERT_TRUE(IPodLink::ScanIPods());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    const auto pod = listed(0);
    ASSERT_EQ(fw->lockCount(), 1);
    // Holds the reader inside its thread until the test answers, so the moment it ends is known
    // exactly.
    LateAnswer readerEnds;
    pod->ReadingF = true;
    const QFuture<bool> reader = Work::runLong(QStringLiteral("reader"), [pod, &readerEnds] {
        // Lives to the end of the lambda, so the worker still counts as alive for a moment after
        // ReadingF has gone down; the lock has to wait for the thread and not just for the flag.
        MediaDevice::WorkerScope alive(*pod);
        readerEnds.wait();
        pod->ReadingF = false;
    });
    // Hands the thread's future to the device. Only once the reader has reached its wait does the
    // volume vanish below, or it might not have begun by then.
    pod->AdoptWorker(reader);
    ASSERT_TRUE(runEventsUntil([&] { return readerEnds.entered(); }));

    // The window's scan in its halves: the record goes on the main thread ...
    unmount(mp);
    const auto probe = IPodLink::prepareScan();
    IPodLink::probeIPods(*probe);
    ASSERT_TRUE(IPodLink::applyIPods(*probe));
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_FALSE(IPodLink::KnownIPods().hasKey("Blue1234"));
    EXPECT_TRUE(pod->ReadCancelF.load());
    // The probe carries the vanished iPod on from here, as the record is no longer in the list or
    // the known table.
    ASSERT_TRUE(IPodLink::vanishedToWait(*probe));
    EXPECT_EQ(fw->lockCount(), 1) << "let go while the reader still runs";

    // ... and the wait for its reader on a worker.
    const QFuture<bool> wait = Work::runLong(QStringLiteral("waitVanished"), [probe] {
        // Never gives up, so nothing but the reader's end can finish this wait. The probe is
        // captured by value and stays alive with the thread.
        IPodLink::waitVanished(*probe, [] { return false; });
    });
    // Expected to run out: 1500 ms pass with the reader held, and the wait must not have finished.
    EXPECT_FALSE(runEventsUntil([&] { return wait.isFinished(); }, 1500)) << "the scan did not wait for the reader";
    EXPECT_EQ(fw->lockCount(), 1) << "let go while the reader still runs";

    readerEnds.answer();
    ASSERT_TRUE(runEventsUntil([&] { return wait.isFinished(); }));
    EXPECT_EQ(pod->WorkersAlive.load(), 0);
    EXPECT_EQ(fw->lockCount(), 0);
    // With the lock let go the probe has nothing left to wait for, so a second wait would not be
    // started.
    EXPECT_FALSE(IPodLink::vanishedToWait(*probe));
}
