// Nominal capacity classes: one table per kind of device, bounds exclusive, no class -> 0
// with a red message.
#include "BridgeFixture.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"

namespace {

class NominalCapacity : public BridgeFixture {};

// A null device selects the iTunes source table, and an IPodDiskDevice or IOSDevice its own, so
// one capacity can land in different classes: 63.958 gives 64, 60 and 64 in turn. A plain
// MediaDevice gets its capacity back as it came.
TEST_F(NominalCapacity, TablePerKind) {
    IPodDiskDevice ipod(DeviceLayer::program());
    IOSDevice ios(DeviceLayer::program());
    MediaDevice plain(DeviceLayer::program());
    struct Case {
        const MediaDevice* device;
        double capacity;
        double nominal;  // 0: no class, with a message
    };
    // Rows on both sides of a gap pin the bounds: iTunes takes 16.9 as 16 but has no class for 17,
    // and iOS takes 139.9 as 128 but not 140.
    const Case cases[] = {
        // iTunes source table
        {nullptr, 0, 0.5}, {nullptr, 2.5, 4}, {nullptr, 17, 0}, {nullptr, 16.9, 16}, {nullptr, 59.6, 60},
        {nullptr, 63.958, 64}, {nullptr, 140, 160}, {nullptr, 200, 0}, {nullptr, 232, 220}, {nullptr, 235, 0},
        {nullptr, -0.2, 0},
        // disk-mode iPod
        {&ipod, 0, 0}, {&ipod, 2.5, 0}, {&ipod, 5.5, 6}, {&ipod, 17, 0}, {&ipod, 59.6, 60}, {&ipod, 63.958, 60},
        {&ipod, 140, 160}, {&ipod, 220, 220}, {&ipod, 230, 0}, {&ipod, 235, 0},
        {&ipod, 7.45, 8},  // an 8 GB nano in GiB: 8 like its iTunes source, never 6
        // iOS device
        {&ios, 0, 0}, {&ios, 2.5, 4}, {&ios, 5, 0}, {&ios, 7.3, 8}, {&ios, 10, 0}, {&ios, 14.9, 16},
        {&ios, 20, 0}, {&ios, 29.1, 32}, {&ios, 40, 0}, {&ios, 59.6, 64}, {&ios, 63.958, 64}, {&ios, 80, 0},
        {&ios, 139.9, 128}, {&ios, 140, 0}, {&ios, 235, 0},
        // another device: unchanged, silent
        {&plain, 59.6, 59.6}, {&plain, 235, 235},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.device == &ipod ? "iPod " : c.device == &ios ? "iOS " : c.device ? "other " : "iTunes ") << c.capacity);
        // The queue keeps growing from case to case, so a message shows as growth over this size,
        // not as a non-empty queue.
        const qsizetype before = queuedTexts().size();
        EXPECT_DOUBLE_EQ(ITunesBridge::NominalCapacity_get(c.capacity, c.device), c.nominal);
        const bool messaged = queuedTexts().size() > before;
        EXPECT_EQ(messaged, c.nominal == 0);
    }
    // Each opening carries the refused capacity without trailing zeros; the three come from the
    // rows {nullptr, 17}, {&ipod, 2.5} and {&ios, 140} above.
    const QString kind[] = {"Unknown Device Size(iTunes)(17): ", "Unknown Device Size(iPod)(2.5): ",
                            "Unknown Device Size(iOS)(140): "};
    for (const QString& k : kind) {
        bool found = false;
        for (const QString& t : queuedTexts()) found = found || t.startsWith(k);
        EXPECT_TRUE(found) << k.toStdString();
    }
    EXPECT_TRUE(shown().contains(QStringLiteral(
        "Unknown Device Size(iOS)(140): Please choose from the Help menu \"Email\" to report this, thanks!")));
}

}  // namespace
