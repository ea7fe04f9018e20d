// A question to a drive on a thread of its own: the caller waits within its bound, and a quit
// that begins while the caller waits wakes it at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include "core/DriveLook.h"
#include "core/Services.h"
#include "support/LateAnswer.h"

TEST(DriveLook, AQuitBegunWhileTheCallerWaitsEndsTheWaitAtOnce) {
    QuittingFlag quit;
    LateAnswer drive;
    std::thread quitter([&] {
        while (!drive.entered()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Well inside the wait by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        quit.set();
    });
    QElapsedTimer clock;
    clock.start();
    const auto answer = DriveLook::ask<bool>(quit, [&drive] { return drive.wait(), true; }, std::chrono::seconds(60));
    const qint64 took = clock.elapsed();
    quitter.join();
    EXPECT_FALSE(answer.has_value());
    EXPECT_LT(took, 30000) << "the wait outlasted the quit";
    drive.answer();
    EXPECT_TRUE(DriveLook::waitForAll(std::chrono::seconds(30)));
}
