// A second cancel of a device whose cancel already waits on a worker joins that wait: its
// future is done only once the reader thread itself has stopped, whoever owns the wait.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <atomic>
#include <functional>
#include <memory>

#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "support/LateAnswer.h"
#include "support/HeldReader.h"
#include "support/TestEnv.h"

namespace {


}  // namespace

TEST(CancelJoin, ASecondCancelEndsOnlyOnceTheReaderThreadHasStopped) {
    TestEnv::constants();
    struct Case {
        const char* name;
        // Starts the first cancel, which owns the wait, on a worker.
        std::function<QFuture<bool>(const std::shared_ptr<MediaDevice>&)> first;
    };
    const Case cases[] = {
        {"the window's cancel", [](const std::shared_ptr<MediaDevice>& d) { return MediaDevice::cancelOnWorker(d); }},
        // As Eject and a vanished volume do: the flags raised here, the wait elsewhere.
        {"a cancel in halves",
         [](const std::shared_ptr<MediaDevice>& d) {
             const MediaDevice::CancelWait wait = d->beginCancel();
             return Work::runLong(QStringLiteral("owner"), [d, wait] { d->finishCancel(wait); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
        const auto reader = startHeldReader(device);
        ASSERT_TRUE(runEventsUntil([&] { return reader->ends.entered(); }));
        const QFuture<bool> first = c.first(device);

        // The joining cancel waits while the reader runs: its future is not done.
        const QFuture<bool> second = MediaDevice::cancelOnWorker(device, [] { return false; });
        EXPECT_FALSE(runEventsUntil([&] { return second.isFinished(); }, 300))
            << "the second cancel ended while the reader still ran";
        EXPECT_FALSE(first.isFinished());
        EXPECT_FALSE(reader->bodyDone.load());

        reader->ends.answer();
        ASSERT_TRUE(runEventsUntil([&] { return second.isFinished() && first.isFinished(); }));
        EXPECT_TRUE(second.result());
        EXPECT_TRUE(reader->bodyDone.load());
        EXPECT_EQ(device->WorkersAlive.load(), 0);
        EXPECT_FALSE(device->ReadCancelF.load());
        EXPECT_FALSE(device->syncCancelPleaseF.load());
        Work::wait(reader->thread);
        // The cancels' workers let go of the device on the main thread.
        QCoreApplication::sendPostedEvents();
    }
}
