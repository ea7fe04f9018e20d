/*
 * Checks how a stack of power requests hands them on to the current inhibitor, and how the logind
 * inhibitor answers when no system bus can be reached. The fixture installs a fake as the
 * process-wide inhibitor before each of its tests and clears it afterwards, so what the stack asks
 * for and lets go can be read back from the fake's lists. The logind test uses an object of its
 * own and needs no fake.
 */
#include <gtest/gtest.h>

#include "platform/power/PowerInhibitor.h"

namespace {

class PowerStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = std::make_shared<FakePowerInhibitor>();
        PowerInhibitor::setCurrent(fake);
    }
    void TearDown() override { PowerInhibitor::setCurrent(nullptr); }
    std::shared_ptr<FakePowerInhibitor> fake;
    PowerAssertionStack stack;
};

TEST_F(PowerStackTest, TwoRequestsAndOneReleaseLeaveTheFirstHeld) {
    EXPECT_EQ(stack.request("PreventUserIdleSystemSleep", "Database-read in progress...").code, 0);
    EXPECT_EQ(stack.request("PreventUserIdleSystemSleep", "Transfer in progress...").code, 0);
    bool hadOne = false;
    EXPECT_EQ(stack.release(&hadOne), 0);
    EXPECT_TRUE(hadOne);
    EXPECT_EQ(stack.size(), 1);
    ASSERT_EQ(fake->held.size(), 1u);
    EXPECT_EQ(fake->held.front(), 10);  // the most recent one went
    // The fake numbered the two requests 10 and 11, so releasing 11 first shows that the stack
    // works last in, first out.
    EXPECT_EQ(fake->released, std::vector<int>{11});
}

TEST_F(PowerStackTest, ReleaseOnEmptyDoesNothing) {
    // Set to true so that the check proves release() writes false and does not just leave the
    // variable alone.
    bool hadOne = true;
    EXPECT_EQ(stack.release(&hadOne), 0);
    EXPECT_FALSE(hadOne);
    EXPECT_TRUE(fake->released.empty());
}

TEST_F(PowerStackTest, FailedRequestPushesNothingAndFailedReleaseStillPops) {
    fake->failCode = 5;
    const InhibitResult r = stack.request("PreventUserIdleSystemSleep", "x");
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(stack.size(), 0);
    fake->failCode = 0;
    stack.request("PreventUserIdleSystemSleep", "y");
    // The entry is dropped although letting it go answers 9: the caller learns of the failure, but
    // the stack does not keep the entry for another try.
    fake->releaseCode = 9;
    EXPECT_EQ(stack.release(), 9);
    EXPECT_EQ(stack.size(), 0);
}

// Without a system bus (a container, CI) the first request says so, the later ones are quiet.
TEST(LogindInhibitor, NoSystemBusFailsOnceLoudlyThenQuietly) {
    const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ferrylark-test-bus");
    LogindInhibitor inhibitor;
    const InhibitResult first = inhibitor.inhibit("PreventUserIdleSystemSleep", "Transfer in progress...");
    const InhibitResult second = inhibitor.inhibit("PreventUserIdleSystemSleep", "Transfer in progress...");
    // A null array means the variable was not set at all, which differs from set but empty, so it
    // has to be removed again.
    if (saved.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
    EXPECT_EQ(first.code, LogindInhibitor::NoSystemBus);
    EXPECT_FALSE(first.quiet);
    EXPECT_EQ(second.code, LogindInhibitor::NoSystemBus);
    EXPECT_TRUE(second.quiet);
    EXPECT_EQ(first.fd, -1);
}

}  // namespace
