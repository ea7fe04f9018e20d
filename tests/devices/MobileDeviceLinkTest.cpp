// The MobileDevice link against the scriptable fake: binding, device values, the connect
// sequence with its messages and failures, and the notification flow.
#include "fixtures/simdevice/IOSFixture.h"

#include "core/App.h"
#include "core/SystemEnvironment.h"

using namespace MobileDevice;
using MobileDeviceLink::fn;

namespace {
// Runs the device link against a scripted fake and checks what it leaves behind: the list of
// device records, the count of connected handles, coloured grid lines, sheets, log text and scan
// requests. In the usual path a test calls launch, attaches a model phone to the fake, and the
// link's notification handler runs the connect sequence that adds a record to
// MediaDevice::Devices. A disconnect is merely noted when it arrives and takes effect in the next
// Timed_Callback. The link, the device list and Globals hold static state, so a loop that repeats
// a whole connect has to reset what it compares.
class MobileDeviceBindingTest : public IOSFixture {};
class MobileDeviceConnectTest : public IOSFixture {};
class MobileDeviceNotifyTest : public IOSFixture {};
}  // namespace

// ---------------------------------------------------------------- binding

TEST_F(MobileDeviceBindingTest, MissingLibraryFunctionsFailWithTheirMessage) {
    struct Case {
        QString library;
        const char* name;
        const char* message;
        // Expected state of the device functions after the failure. They are bound as a group:
        // leaving out the subscribe function also leaves fAMDeviceConnect and fAFCFileRefRead
        // unbound.
        bool mobileDeviceBound;
    } cases[] = {
        {MobileDeviceLibrary, "AMDeviceNotificationSubscribe", "Library not found (m1). Please install libimobiledevice and usbmuxd.", false},
        {CoreFoundationLibrary, "__CFStringMakeConstantString", "Library not found (m2). Please re-install Ferrylark.", true},
    };
    for (const Case& c : cases) {
        // A new fake per case keeps the omissions apart; otherwise the second case would still
        // miss the function left out by the first and stop with the m1 message.
        fake = std::make_shared<FakeMobileDevice>();
        fake->omit(c.library, c.name);
        setCurrentProvider(fake);
        // The red lines are compared as a complete list below, so rows of the previous case have
        // to go first.
        grid.rows.clear();
        EXPECT_FALSE(MobileDeviceLink::Load_DLL_Functions()) << c.name;
        EXPECT_EQ(gridLines(red()), QStringList{c.message});
        EXPECT_TRUE(newLog().contains(c.message));
        // A missing string function comes too late to undo the device functions: in the m2 case
        // these stay bound although the load as a whole returns false.
        EXPECT_EQ(bool(fn().fAMDeviceConnect), c.mobileDeviceBound);
        EXPECT_EQ(bool(fn().fAFCFileRefRead), c.mobileDeviceBound);
        // Unbound in both cases. In the m1 case its own library is complete, but the earlier
        // failure already ended the load.
        EXPECT_FALSE(fn().fCFStringMakeConstantString);
    }
    // A call through an unbound reference is a nil-object failure, never a crash.
    EXPECT_THROW(MobileDeviceLink::MakeCFString("x"), NilObjectException);
}

TEST_F(MobileDeviceBindingTest, BindsEverythingFromAFullProvider) {
    ASSERT_TRUE(MobileDeviceLink::Load_DLL_Functions());
    EXPECT_TRUE(fn().fAMDeviceNotificationSubscribe && fn().fAMDeviceCopyValue && fn().fAFCDeviceInfoOpen &&
                fn().fAFCFileRefSeek && fn().fAMSInitialize && fn().fCFStringMakeConstantString);
}

TEST_F(MobileDeviceBindingTest, CStringToTextTakesEachByteAsOneCharacter) {
    // QString compares null and empty as equal, so this accepts either one for a null pointer.
    EXPECT_EQ(MobileDeviceLink::CStringToText(nullptr), QString());
    // E9 followed by 42 is not valid UTF-8, so decoding it as such would not give the expected
    // text. Taken byte by byte it becomes U+00E9. The zero byte ends the string, so the trailing
    // 43 must not show up.
    const char bytes[] = {'\x41', '\xE9', '\x42', '\0', '\x43'};
    EXPECT_EQ(MobileDeviceLink::CStringToText(bytes), QString::fromUtf16(u"A\u00E9B"));
}

TEST_F(MobileDeviceBindingTest, CopyValueReadsNarrowWideAndLongValues) {
    launch();
    // 200 characters that each need two bytes in UTF-8, so 400 bytes there: a length counted in
    // characters would be too short for the encoded text.
    const QString wide200 = QString(200, QChar(0x00FC));
    // The curly apostrophe is U+2019, which does not fit into one byte, so this name cannot
    // survive a byte-per-character conversion.
    const QString wideName = QString::fromUtf16(u"Jürgen’s iPhone");
    ModelDevice d = phone();
    d.values["Narrow"] = "Anna";
    d.values["Wide"] = wideName;
    d.values["Long"] = wide200;
    fake->setResult("AMDeviceConnect", 5);  // keep it unconnected: only values are read here
    const Ptr h = fake->attach(d);
    EXPECT_EQ(MobileDeviceLink::MyAMDeviceCopyValue(h, 0, "Narrow"), "Anna");
    EXPECT_EQ(MobileDeviceLink::MyAMDeviceCopyValue(h, 0, "Wide"), wideName);
    EXPECT_EQ(MobileDeviceLink::MyAMDeviceCopyValue(h, 0, "Long"), wide200);
    // A key the device does not have reads as empty text, the same result as an empty value, so
    // callers cannot tell the two apart.
    EXPECT_EQ(MobileDeviceLink::MyAMDeviceCopyValue(h, 0, "NoSuchKey"), QString());
}

TEST_F(MobileDeviceBindingTest, ReadKeyValuesStopsAtAnEmptyValueAndAlwaysCloses) {
    const Ptr afc = connectPhone();
    ASSERT_TRUE(afc);
    // Opens a new iterator for each read, because ReadKeyValues closes the one it is given and it
    // cannot be used twice.
    auto it = [&] {
        Ptr i = nullptr;
        EXPECT_EQ(fn().fAFCDeviceInfoOpen(afc, &i), 0);
        return i;
    };
    // The numbers arrive as text; converting them to sizes is left to the caller.
    auto all = MobileDeviceLink::ReadKeyValues(it());
    EXPECT_EQ(all.value("FSTotalBytes"), "16000000000");
    EXPECT_EQ(all.value("FSFreeBytes"), "4000000000");
    EXPECT_EQ(fake->openIterators(), 0);

    // A read that fails at once: empty, and the iterator is still closed.
    const Ptr stale = it();
    // 0x7 was not handed out by the fake, so the first read fails and the result has no entries.
    EXPECT_TRUE(MobileDeviceLink::ReadKeyValues(reinterpret_cast<Ptr>(0x7)).isEmpty());
    // The result does not matter here; the call is made so that the iterator opened above is
    // closed and the count below can reach zero.
    MobileDeviceLink::ReadKeyValues(stale);
    EXPECT_EQ(fake->openIterators(), 0);
}

TEST_F(MobileDeviceBindingTest, ReadKeyValuesEndsAtTheFirstEmptyValue) {
    launch();
    ModelDevice d = phone();
    d.values["Model"] = "iPhone12,1";
    d.values["FSTotalBytes"] = "";  // empty value: reading stops here, before the free bytes
    fake->attach(d);
    auto dev = listed(0);
    ASSERT_TRUE(dev);
    // The empty total ends the read, so neither total nor free bytes are known. Both figures stay
    // at 0, and the phone is listed all the same.
    EXPECT_DOUBLE_EQ(dev->CapacityGB, 0.0);
    EXPECT_DOUBLE_EQ(dev->UsedGB, 0.0);
    EXPECT_EQ(fake->openIterators(), 0);
}

// ---------------------------------------------------------------- connect

TEST_F(MobileDeviceConnectTest, ConnectsAPairedPhoneAndListsItOnce) {
    launch();
    // The database flags are combined as bits; this phone carries both kinds, which makes the
    // choice between them visible further down.
    const Ptr h = fake->attach(phone(Sqlite | ITunesDB));
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    auto d = listed(0);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->IsConnected());
    EXPECT_EQ(d->DeviceHandle, h);
    EXPECT_EQ(d->DeviceName(), "Anna's iPhone");
    EXPECT_EQ(d->DeviceClass(), "iPhone");
    EXPECT_EQ(d->UniqueDeviceID(), "00008030-A1");
    EXPECT_EQ(d->ProductVersion(), "14.8");
    EXPECT_EQ(d->DeviceColor(), QString());
    EXPECT_EQ(d->DatabaseKind(), "iOS Device, SQLite DB");  // SQLite wins over the iTunesDB
    EXPECT_EQ(d->DatabaseFileName, "MediaLibrary.sqlitedb");
    // Sizes are in units of 1024^3 bytes: 16000000000 / 1073741824 = 14.901161193847656.
    EXPECT_DOUBLE_EQ(d->CapacityGB, 14.901161193847656);
    // Used space is total minus free: (16000000000 - 4000000000) / 1073741824 =
    // 11.175870895385742.
    EXPECT_DOUBLE_EQ(d->UsedGB, 11.175870895385742);
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 1);
    EXPECT_EQ(controller.scans, QStringList{"AM Notification Callback"});
    const QStringList calls = fake->calls();
    // The session and the device connection serve only to start the services and are closed again
    // within the connect. The AFC connection outlives them, which is the one still counted as open
    // below.
    EXPECT_TRUE(calls.contains("AMDeviceStopSession") && calls.contains("AMDeviceDisconnect"));
    EXPECT_EQ(fake->openConnectionCount(), 1);

    // The scan the callback asked for finds nothing pending.
    EXPECT_EQ(MobileDeviceLink::Timed_Callback(), nullptr);
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
}

// Each row removes the database that won the row before, which shows the order of preference:
// SQLite, then iTunesDB in the iTunes folder, then iTunesDB directly under iTunes_Control.
TEST_F(MobileDeviceConnectTest, DatabaseLocationTable) {
    struct Case {
        int dbs;
        const char* kind;
        const char* path;
        // The path up to and including its last slash, so a file name can be appended directly.
        const char* folder;
        // Filled for SQLite only; the binary databases leave it empty although their path does end
        // in a file name.
        const char* file;
    } cases[] = {
        {Sqlite | ITunesDB | OldITunesDB, "iOS Device, SQLite DB", "/iTunes_Control/iTunes/MediaLibrary.sqlitedb",
         "/iTunes_Control/iTunes/", "MediaLibrary.sqlitedb"},
        {ITunesDB | OldITunesDB, "iOS Device, binär DB", "/iTunes_Control/iTunes/iTunesDB", "/iTunes_Control/iTunes/", ""},
        {OldITunesDB, "iOS Device, binär DB", "/iTunes_Control/iTunesDB", "/iTunes_Control/", ""},
    };
    launch();
    for (const Case& c : cases) {
        // listed(0) has to be the phone of this case, so the record of the previous one is dropped
        // first.
        MediaDevice::Devices.clear();
        fake->attach(phone(c.dbs));
        auto d = listed(0);
        ASSERT_TRUE(d) << c.path;
        EXPECT_EQ(d->DatabaseKind(), QString::fromUtf8(c.kind));
        EXPECT_EQ(d->DatabasePath, c.path);
        EXPECT_EQ(d->DatabaseFolderPath, c.folder);
        EXPECT_EQ(d->DatabaseFileName, c.file);
    }
}

TEST_F(MobileDeviceConnectTest, NoDatabaseLeavesNothingRegistered) {
    launch();
    fake->attach(phone(0));
    EXPECT_TRUE(MediaDevice::Devices.empty());
    // A connect that fails this late must also take back the current device and the handle count;
    // a handle left in the count would look connected without having a record.
    EXPECT_EQ(MobileDeviceLink::CurrentDevice(), nullptr);
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 0);
    EXPECT_EQ(fake->openConnectionCount(), 0);  // the record took its AFC connection with it
    EXPECT_EQ(gridLines(red()), QStringList{"Error: DB file does not exist."});
    EXPECT_TRUE(queuedTexts().contains("Error: DB file does not exist."));
}

TEST_F(MobileDeviceConnectTest, AlreadyConnectedHandleMakesNoCalls) {
    launch();
    const Ptr h = fake->attach(phone());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    // Forgets the calls of the first connect, so that the list afterwards holds just what the
    // repeated notification causes.
    fake->clearCalls();
    // Message 1 announces an attached device. For a handle that is already connected the link has
    // to return before its first library call, or the running connection would be opened twice.
    fake->notify(h, 1);
    EXPECT_TRUE(fake->calls().isEmpty()) << fake->calls().join(",").toStdString();
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
}

TEST_F(MobileDeviceConnectTest, LockedPhoneGetsRedAndBlueLinesAndTheSheet) {
    App::setEnvironment(std::make_shared<SystemEnvironment>());
    const QString app = Globals::ExpandPlaceholders("#AppName#");
    const QString t1 = app + " did not connect to the iPhone \"Anna's iPhone\" because it is locked with a passcode.";
    const QString t2 = "You must enter your passcode on the iPhone before it can be used.";
    const QString t3 = "After doing so, please re-connect the USB-cable.";
    const QString note =
        "You also need usbmuxd running (package \"usbmuxd\") and must confirm \"Trust\" on your device. No fear, it "
        "will not sync with anything.";
    // The pairing note belongs to 10.6 alone, so one version on each side of that choice is run.
    for (const char* os : {"10.8.5", "10.6.8"}) {
        SCOPED_TRACE(os);
        SystemEnvironment::setOSVersionOverride(os);
        // Starts the link afresh for the second version. The order matters: reset, hooks, new
        // fake, cleared output, and launch last, since attaching relies on all of these.
        MobileDeviceLink::resetForTests();
        installHooks();
        fake = std::make_shared<FakeMobileDevice>();
        setCurrentProvider(fake);
        grid.rows.clear();
        sheets.clear();
        launch();
        fake->attach(phone(Sqlite, Pairing::Locked));
        const bool v106 = QString(os).startsWith("10.6");
        EXPECT_EQ(gridLines(red()), QStringList{t1});
        EXPECT_EQ(gridLines(blue()), (v106 ? QStringList{t2, t3, note} : QStringList{t2, t3}));
        // The sheet is recorded as title, bar and body. It carries the same three sentences as the
        // grid, here separated by blank lines.
        QStringList expectedSheets{"Locked Device|" + t1 + "\n\n" + t2 + "\n\n" + t3};
        // The note gets a sheet of its own after the first one, and the list comparison checks
        // that order too.
        if (v106) expectedSheets << "Pairing Note|" + note;
        EXPECT_EQ(sheets, expectedSheets);
        EXPECT_TRUE(newLog().contains("Error, fAMDevicePair: -402653158"));
        EXPECT_TRUE(MediaDevice::Devices.empty());
        EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 0);
        EXPECT_TRUE(fake->calls().contains("AMDeviceDisconnect"));  // the connection is closed again
    }
    // The override is static and would outlast this test, leaving later ones running as 10.6.8.
    SystemEnvironment::setOSVersionOverride(QString());
}

TEST_F(MobileDeviceConnectTest, UntrustedPhoneGetsItsLinesAndOneSheet) {
    launch();
    fake->attach(phone(Sqlite, Pairing::Untrusted));
    const QString app = Globals::ExpandPlaceholders("#AppName#");
    const QString t1 = app + " did not connect to the iPhone \"Anna's iPhone\" because it hasn't been used with this "
                             "computer before.";
    const QString t2 = "Please unlock your iPhone and confirm the upcoming dialog...";
    const QString t3 = "If there's no dialog, check that usbmuxd is running (package \"usbmuxd\") for this iPhone...";
    EXPECT_EQ(gridLines(red()), QStringList{t1});
    // The reconnect hint appears as a third blue line but is not part of the sheet, whose text
    // ends after the second hint.
    EXPECT_EQ(gridLines(blue()), (QStringList{t2, t3, "After doing so, please re-connect the USB-cable."}));
    EXPECT_EQ(sheets, QStringList{"Locked Device|" + t1 + "\n\n" + t2 + "\n" + t3 + "\n"});
    EXPECT_TRUE(newLog().contains("fAMDeviceValidatePairing: -402653156"));
    EXPECT_TRUE(MediaDevice::Devices.empty());
}

TEST_F(MobileDeviceConnectTest, FailuresAlongTheSequence) {
    struct Case {
        const char* function;
        std::int32_t code;
        // False means no record and no counted handle. The notification proxy is the one step in
        // this table whose failure still lets the phone connect.
        bool connects;
        const char* logLine;  // expected in the log; empty: none of the failure lines
        // Set where the failure comes after the session was started, so it still has to be
        // stopped. False makes no demand either way.
        bool stopsSession;
    } cases[] = {
        {"AMDeviceConnect", 3, false, "Error, fAMDeviceConnect: 3", false},
        {"AMDeviceValidatePairing", 7, false, "fAMDeviceValidatePairing: 7", false},
        {"AMDeviceStartSession", -9, false, "fAMDeviceStartSession: -9", false},
        {"AMDeviceStartService:com.apple.afc", ErrServiceUnavailable, false, "", true},
        {"AMDeviceStartService:com.apple.afc", 12, false, "MyAMDeviceStartService return: 12", true},
        {"AMDeviceStartService:com.apple.mobile.notification_proxy", 12, true, "", false},
        {"AMDeviceStopSession", 4, false, "fAMDeviceStopSession: 4", false},
        {"AMDeviceDisconnect", 4, false, "fAMDeviceDisconnect: 4", false},
        {"AFCConnectionOpen", 8, false, "fAFCConnectionOpen: 8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        MobileDeviceLink::resetForTests();
        MediaDevice::Devices.clear();
        fake = std::make_shared<FakeMobileDevice>();
        setCurrentProvider(fake);
        // A name with a colon limits the scripted result to one service, so the AFC service can
        // fail while the notification proxy starts, and the other way round.
        fake->setResult(c.function, c.code);
        grid.rows.clear();
        // The log keeps growing over the cases. Its length is noted here and cut off afterwards,
        // so a line from an earlier case cannot satisfy this one.
        const QString before = newLog();
        launch();
        fake->attach(phone());
        const QString log = newLog().mid(before.size());
        EXPECT_EQ(MediaDevice::Devices.size(), c.connects ? 1u : 0u);
        EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), c.connects ? 1 : 0);
        if (*c.logLine) { EXPECT_TRUE(log.contains(c.logLine)) << log.toStdString(); }
        // An unavailable AFC service ends the connect without the return-code line, while another
        // code such as 12 does write it.
        if (QString(c.function).startsWith("AMDeviceStartService:com.apple.afc") && c.code == ErrServiceUnavailable) {
            EXPECT_FALSE(log.contains("MyAMDeviceStartService return"));
        }
        // Failures of these calls go to the log alone; red lines are for conditions the user can
        // act on, such as a locked phone.
        EXPECT_TRUE(gridLines(red()).isEmpty());
        EXPECT_EQ(controller.scans.isEmpty(), false);
        if (c.stopsSession) { EXPECT_TRUE(fake->calls().contains("AMDeviceStopSession")); }
    }
}

TEST_F(MobileDeviceConnectTest, OtherPairingErrorsGoOn) {
    launch();
    // Reporting the phone as not paired makes the link call AMDevicePair, whose result is scripted
    // next.
    fake->setResult("AMDeviceIsPaired", 0);
    // Unlike the code for a locked phone, -402653158, which ends the connect, this one is logged
    // and the sequence carries on to a listed device.
    fake->setResult("AMDevicePair", -5);
    fake->attach(phone());
    EXPECT_TRUE(newLog().contains("Error, fAMDevicePair: -5"));
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
}

// ---------------------------------------------------------------- notifications

TEST_F(MobileDeviceNotifyTest, DisconnectAppliesOnTheNextScanAndTheHandleMayReconnect) {
    launch();
    const Ptr h = fake->attach(phone());
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    // Keeps hold of the record beyond its removal from the list, so its state can still be checked
    // after the scan.
    auto first = listed(0);
    // Message 2 announces a disconnect.
    fake->notify(h, 2);
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);  // still listed until the scan
    EXPECT_TRUE(first->IsConnected());
    // One request from the connect and one from the disconnect.
    EXPECT_EQ(controller.scans.size(), 2);
    EXPECT_EQ(MobileDeviceLink::Timed_Callback(), nullptr);
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_FALSE(first->IsConnected());
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 0);
    EXPECT_EQ(MobileDeviceLink::CurrentDevice(), nullptr);

    // The same handle value attaches again in the same run.
    fake->notify(h, 1);
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    // Reconnecting has to build a new record; the old one was marked as disconnected and is not
    // revived.
    EXPECT_NE(listed(0), first);
}

TEST_F(MobileDeviceNotifyTest, DisconnectsAreNeverLost) {
    launch();
    const Ptr a = fake->attach(phone(Sqlite, Pairing::Paired, "A"));
    const Ptr b = fake->attach(phone(Sqlite, Pairing::Paired, "B"));
    ASSERT_EQ(MediaDevice::Devices.size(), 2u);
    fake->notify(a, 2);
    fake->notify(b, 2);
    // If the link remembered just one pending disconnect, or a connect overwrote it, a or b would
    // stay listed after the scan.
    const Ptr c = fake->attach(phone(Sqlite, Pairing::Paired, "C"));  // a connect in between
    // Both disconnects are still waiting here, so the two departed phones count along with the new
    // one.
    ASSERT_EQ(MediaDevice::Devices.size(), 3u);
    // A single scan has to work off both waiting disconnects.
    MobileDeviceLink::Timed_Callback();
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(listed(0)->DeviceHandle, c);
}

TEST_F(MobileDeviceNotifyTest, OtherHandlesAndRecordsAreLeftAlone) {
    launch();
    fake->attach(phone());
    // A disconnect for a handle that was not attached must neither remove the listed phone nor
    // remain behind as the last handle.
    fake->notify(reinterpret_cast<Ptr>(0x99990), 2);
    MobileDeviceLink::Timed_Callback();
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 1);
    EXPECT_EQ(MobileDeviceLink::LastDeviceHandle(), nullptr);
}

TEST_F(MobileDeviceNotifyTest, ScanRequestsByMessage) {
    launch();
    struct Case {
        std::int32_t message;
        bool scans;
    } cases[] = {{3, false}, {7, true}, {2, true}};
    for (const Case& c : cases) {
        controller.scans.clear();
        // The handle belongs to no attached phone, so the request for a scan depends on the
        // message alone.
        fake->notify(reinterpret_cast<Ptr>(0x5550), c.message);
        EXPECT_EQ(controller.scans.size(), c.scans ? 1 : 0) << c.message;
    }
    // The gate of the application holds the request back.
    Globals::NotificationScansEnabled = false;
    controller.scans.clear();
    fake->attach(phone());
    EXPECT_TRUE(controller.scans.isEmpty());
    // The gate stops just the scan request; the connect itself runs inside the notification and
    // still lists the phone.
    EXPECT_EQ(MediaDevice::Devices.size(), 1u);
}

TEST_F(MobileDeviceNotifyTest, NotificationsDuringAConnectWaitTheirTurn) {
    launch();
    Ptr second = nullptr;
    // While the locked phone's sheet waits for the user, another phone attaches.
    onSheet = [&] {
        onSheet = nullptr;
        // The handle is returned at once although the connect for it is put off until the first
        // one has ended.
        second = fake->attach(phone(Sqlite, Pairing::Paired, "Second"));
        EXPECT_TRUE(MediaDevice::Devices.empty());  // not connected inside the first connect
        // A scan that falls into a running connect returns without a device.
        EXPECT_EQ(MobileDeviceLink::Timed_Callback(), nullptr);
    };
    fake->attach(phone(Sqlite, Pairing::Locked, "Locked"));
    // When the outer attach returns, the locked phone has failed and the waiting notification has
    // been worked off, without a scan in between.
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    EXPECT_EQ(listed(0)->DeviceHandle, second);
    EXPECT_EQ(listed(0)->DeviceName(), "Second");
    EXPECT_EQ(sheets.size(), 1);
}

TEST_F(MobileDeviceNotifyTest, SubscribesOnce) {
    launch();
    const Ptr sub = MobileDeviceLink::NotificationSubscription();
    EXPECT_TRUE(sub);
    fake->clearCalls();
    MobileDeviceLink::MyIPhoneConnectionListener();
    // A repeated subscription reports success with 0 but does not reach the library, as the empty
    // call list shows. A second real one could deliver each notification twice.
    EXPECT_EQ(MobileDeviceLink::MyAMDeviceNotificationSubscribe(&MobileDeviceLink::OnDeviceNotification, 0, 0, 0), 0);
    EXPECT_TRUE(fake->calls().isEmpty());
    EXPECT_EQ(MobileDeviceLink::NotificationSubscription(), sub);
}

// Text from the device becomes a single name inside the folder: slashes turn into underscores
// while dots and hyphens stay, so "../../etc/passwd" gives ".._.._etc_passwd", one file instead of
// a path upwards. Names that are empty or consist of one or two dots have no usable form and give
// a null item.
TEST_F(MobileDeviceNotifyTest, LocalFileNamesFromDeviceTextsStayInTheFolder) {
    const FolderItem folder = TestEnv::freshFolder("ios-temp");
    struct Case {
        const char* text;
        const char* name;  // empty: no file
    } cases[] = {
        {"00008030-001A2B3C4D5E", "00008030-001A2B3C4D5E"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"a/b", "a_b"},
        {"Jürgen", "J_rgen"},
    };
    for (const Case& c : cases) {
        // Decoded first, so the umlaut in "Jürgen" is one character and becomes one underscore
        // rather than two.
        const FolderItem f = MobileDeviceLink::LocalFileFor(folder, QString::fromUtf8(c.text));
        if (!*c.name) {
            EXPECT_TRUE(f.isNull()) << c.text;
            continue;
        }
        ASSERT_FALSE(f.isNull()) << c.text;
        EXPECT_EQ(f.name(), QString::fromUtf8(c.name));
        // The parent is checked as well as the name, because a correct name alone would not show
        // that the file stayed in the folder.
        EXPECT_EQ(f.parent(), folder);
    }
}
