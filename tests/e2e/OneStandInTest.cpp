// The program's first library read and another caller need iTunes at the same moment:
// one stand-in starts, both talk to it, and the read neither waits for a second copy nor
// finds iTunes silent.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "RoadSupport.h"
#include "platform/applescript/AppleScript.h"

using namespace Road;

TEST_F(EndToEnd, OneStandInWhenTheProgramsReadAndAnotherCallerStartItAtOnce) {
    if (!beginRoad()) return;
    writePhone(QStringLiteral("Start iPhone"), 3);
    QString why;
    ASSERT_TRUE(seedStandIn({}, &why)) << qPrintable(why);
    ASSERT_TRUE(standInsOfThisUser().empty());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    if (IsSkipped()) return;

    // Every stand-in process seen from here on, however briefly it lived.
    std::atomic<bool> watching{true};
    std::mutex seenMutex;
    std::set<pid_t> seen;
    std::thread watcher([&] {
        while (watching.load()) {
            for (pid_t p : standInsOfThisUser()) {
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.insert(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // The other caller asks the moment the program's read begins (it starts iTunes next).
    const qint64 mark = logSize();
    const QString logFile = App::Constants()->logFile.posixPath();
    std::atomic<int> otherError{1};
    std::thread other([&] {
        E2E::waitUntil([&] { return QString::fromUtf8(E2E::readAll(logFile).mid(mark)).contains("Getting media data"); },
                       120000);
        SocketAppleScriptEngine engine;  // a client of its own, as another program part has
        otherError = engine.send(QStringLiteral("version"), {}, 60000, true).error;
    });
    const auto device = pickDevice(QStringLiteral("Start iPhone"));
    other.join();
    ROAD_WAIT(libraryIdle(), 120000);
    watching = false;
    watcher.join();

    EXPECT_NE(device, nullptr);
    EXPECT_EQ(otherError.load(), 0);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(standInsOfThisUser().size(), 1u);
    const QString log = logSince(mark);
    for (const char* never : {"does not respond", "Trying again", "ferrylark-itunes:"})
        EXPECT_FALSE(log.contains(QString::fromLatin1(never))) << never << qPrintable(log);
    EXPECT_EQ(quitFromMenu(), 0);
}
