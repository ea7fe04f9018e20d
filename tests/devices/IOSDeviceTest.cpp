// The iOS device record: copying one media file over AFC under the shared copy rules, and
// what its destruction does to the connected handles.
#include "fixtures/simdevice/IOSFixture.h"

#include <QFile>

using namespace MobileDevice;

namespace {

class IOSDeviceTest : public IOSFixture {
protected:
    void SetUp() override {
        IOSFixture::SetUp();
        ASSERT_TRUE(connectPhone());
        device = listed(0);
        out = TestEnv::freshFolder("ios-copy");
    }
    static QByteArray pattern(int n) {
        QByteArray b(n, Qt::Uninitialized);
        // The values repeat every 251 bytes, and a chunk of 100000 or 300000 bytes is no multiple
        // of that (100000 % 251 is 102), so a chunk lost, doubled or swapped shows in the
        // comparison.
        for (int i = 0; i < n; ++i) b[i] = char((i * 7) % 251);
        return b;
    }
    static QByteArray contents(const FolderItem& f) {
        QFile file(f.posixPath());
        // A file that cannot be opened reads as empty, so for size 0 the answer "copied" has to be
        // checked as well.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString copy(const QString& path, const FolderItem& target) {
        return device->MediaItem_copyFromDevice(path, target, false, nullptr);
    }
    std::shared_ptr<IOSDevice> device;
    FolderItem out;
};

}  // namespace

TEST_F(IOSDeviceTest, CopiesInTheSharedChunks) {
    struct Case {
        int size;
        // The chunk is a tenth of the size but at least 100000: 3000000 gives 300000, while 500
        // would give 50 and is raised. Reads after those listed are not compared.
        QList<std::uint64_t> asked;  // the first reads asked for
    } cases[] = {{0, {100000}}, {500, {100000, 500}}, {3000000, {300000, 300000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = "/iTunes_Control/Music/F01/" + QString::number(c.size) + ".mp3";
        store->addFile(path, pattern(c.size));
        const FolderItem target = out.child(QString::number(c.size) + ".mp3");
        const int before = int(fake->readsAsked().size());
        EXPECT_EQ(copy(path, target), "copied");
        EXPECT_EQ(contents(target), pattern(c.size));
        EXPECT_EQ(fake->readsAsked().mid(before, c.asked.size()), c.asked);
        EXPECT_EQ(fake->openFileCount(), 0);
    }
}

TEST_F(IOSDeviceTest, FailuresAndCancelLeaveNoTarget) {
    store->addFile("/f", pattern(2000000));
    EXPECT_EQ(copy("/nope", out.child("a")), "Error: File does not exist: /nope");
    EXPECT_FALSE(out.child("a").exists());

    fake->failRead(3, -402653057);
    EXPECT_EQ(copy("/f", out.child("b")), "Error: Buffer write failure: -402653057 (/f)");  // names the file
    EXPECT_FALSE(out.child("b").exists());
    EXPECT_EQ(fake->openFileCount(), 0);
    // A device gone mid-file says so; its code is for the log.
    fake->failRead(3, MobileDevice::ErrNotConnected);
    EXPECT_EQ(copy("/f", out.child("b")), "Error: The device is no longer connected: /f");
    EXPECT_FALSE(out.child("b").exists());
    fake->failRead(0, 0);

    fake->onRead([this](int n) {
        // The flag goes up from inside the copy. It belongs to the device, so it is put down again
        // before the next copy.
        if (n == 2) device->syncCancelPleaseF = true;
    });
    EXPECT_EQ(copy("/f", out.child("c")), "Cancelling because: status_cancelTransfer = true");
    EXPECT_FALSE(out.child("c").exists());
    EXPECT_EQ(fake->openFileCount(), 0);
    device->syncCancelPleaseF = false;
    fake->onRead(nullptr);

    // The short reads of a slow device: every byte arrives.
    fake->setReadLimit(65536);
    // Reads of at most 65536 bytes answer requests for 200000, so a copy that took a short read
    // for the end of the file would lose the rest.
    EXPECT_EQ(copy("/f", out.child("d")), "copied");
    EXPECT_EQ(contents(out.child("d")), pattern(2000000));
}

TEST_F(IOSDeviceTest, DestructionUnregistersOnlyAConnectedHandle) {
    {
        auto loose = std::make_shared<IOSDevice>(DeviceLayer::program());
        // Shares the connected device's handle but is not marked connected, so an unregistering
        // that went by the handle alone would bring the count to 0.
        loose->DeviceHandle = device->DeviceHandle;
    }
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 1);  // not connected: nothing removed

    {
        auto stray = std::make_shared<IOSDevice>(DeviceLayer::program());
        // A made-up handle on a record that claims to be connected: the destructor finds nothing
        // to remove and reports it in the log and in the queued texts.
        stray->DeviceHandle = reinterpret_cast<Ptr>(0x123450);
        stray->ConnectedF = true;
    }
    EXPECT_TRUE(newLog().contains("that was not the plan imwbdfh3"));
    EXPECT_TRUE(queuedTexts().contains("that was not the plan imwbdfh3"));

    // The record goes with its disconnect, and its AFC connection with it.
    const int connections = fake->openConnectionCount();
    const Ptr h = device->DeviceHandle;
    // The test's own reference has to go first, or the record would outlive its removal from the
    // list and its connection would still be counted.
    device.reset();
    fake->notify(h, 2);
    MobileDeviceLink::Timed_Callback();
    EXPECT_TRUE(MediaDevice::Devices.empty());
    EXPECT_EQ(MobileDeviceLink::ConnectedHandleCount(), 0);
    EXPECT_EQ(fake->openConnectionCount(), connections - 1);
}
