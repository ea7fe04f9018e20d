/*
 * Checks what SystemEnvironment tells about the machine and how it asks for and gives back
 * requests that keep the system awake. The fixture puts fakes behind the process-wide SystemFacts
 * and PowerInhibitor, and each test sets fields on them, calls env and compares the answer, the
 * fake's records, the log or the queued texts. The count of open requests and the OS version
 * override are static, so they outlive env and have to be reset around each test.
 */
#include <gtest/gtest.h>

#include "core/App.h"
#include "core/LoggerTestFakes.h"
#include "core/SystemEnvironment.h"
#include "platform/power/PowerInhibitor.h"
#include "platform/sysinfo/SystemFacts.h"

namespace {

class SystemEnvironmentTest : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        facts = std::make_shared<FakeSystemFacts>();
        SystemFacts::setCurrent(facts);
        // The fake inhibitor is in place before the loop below empties the shared stack, so a
        // count left by an earlier test can't shift the numbers expected here.
        power = std::make_shared<FakePowerInhibitor>();
        PowerInhibitor::setCurrent(power);
        while (SystemEnvironment::idleSleepAssertionCount() > 0) PowerAssertionStack::instance().release();
        App::setEnvironment(std::make_shared<SystemEnvironment>());
    }
    void TearDown() override {
        while (SystemEnvironment::idleSleepAssertionCount() > 0) PowerAssertionStack::instance().release();
        // SystemVersionIsTheNewestSupportedUnlessSet relies on starting without an override,
        // whichever test ran before it.
        SystemEnvironment::setOSVersionOverride(QString());
        SystemFacts::setCurrent(nullptr);
        PowerInhibitor::setCurrent(nullptr);
        App::setEnvironment(nullptr);
        LoggerFixture::TearDown();
    }
    std::shared_ptr<FakeSystemFacts> facts;
    std::shared_ptr<FakePowerInhibitor> power;
    SystemEnvironment env;
};

// Blanks go two at a time from the left, and an odd one stays. The two before "i7" vanish, giving
// "(TM)i7"; of the three before "CPU" one is left; the four at the end of the AMD line go as two
// pairs.
TEST_F(SystemEnvironmentTest, CpuTextDropsBlankPairsFromTheLeft) {
    struct Case {
        const char* cpuinfo;
        const char* text;
    };
    const Case cases[] = {
        {"model name\t: Intel(R) Core(TM)  i7   CPU\n", "Intel(R) Core(TM)i7 CPU"},
        {"model name\t: AMD Ryzen 5 3600 6-Core Processor    \n", "AMD Ryzen 5 3600 6-Core Processor"},
        {"", ""},
    };
    for (const Case& c : cases) {
        facts->cpuinfo = c.cpuinfo;
        EXPECT_EQ(env.cpuText(), QString::fromUtf8(c.text));
    }
    // On a big-endian machine the text comes from machineText; cpuinfo is still empty here from
    // the last case.
    facts->isBigEndian = true;
    facts->machineText = "ppc64";
    EXPECT_EQ(env.cpuText(), "ppc64");
}

TEST_F(SystemEnvironmentTest, SystemVersionIsTheNewestSupportedUnlessSet) {
    EXPECT_EQ(env.osVersion(), TestEnv::constants().supportedOSVersions.last());
    struct Case {
        const char* version;
        bool is107or108;
    };
    // Both a two-part and a three-part version can match, and "10.10" must not pass for a
    // neighbour of 10.8. A text that is no version is still handed back unchanged and simply
    // doesn't match.
    const Case cases[] = {{"10.7.5", true}, {"10.8", true}, {"10.6.8", false}, {"10.9", false}, {"10.10", false},
                          {"error osx", false}};
    for (const Case& c : cases) {
        SystemEnvironment::setOSVersionOverride(c.version);
        EXPECT_EQ(env.osVersion(), c.version);
        EXPECT_EQ(env.isOS10_7or10_8(), c.is107or108) << c.version;
    }
}

// The reason text doesn't select what is released. Two requests less one release leave 1, the
// second release leaves 0, and a third finds nothing to give back.
TEST_F(SystemEnvironmentTest, RequestsAndReleasesAreCountedNotMatched) {
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "Database-read in progress...");
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "Transfer in progress...");
    env.idleSleepAssertion("Remove my no-sleep request", "Database-read done.");
    EXPECT_EQ(SystemEnvironment::idleSleepAssertionCount(), 1);
    EXPECT_EQ(power->held, std::vector<int>{10});
    env.idleSleepAssertion("Remove my no-sleep request", "Transfer done.");
    env.idleSleepAssertion("Remove my no-sleep request", "Popup changed.");  // empty: nothing
    // An unknown request name changes neither the count nor the log.
    env.idleSleepAssertion("something else", "x");
    EXPECT_EQ(SystemEnvironment::idleSleepAssertionCount(), 0);
    EXPECT_EQ(power->released.size(), 2u);
    EXPECT_EQ(power->types, (QStringList{"PreventUserIdleSystemSleep", "PreventUserIdleSystemSleep"}));
    EXPECT_EQ(newLog(), QString());
}

// The caller passes the same name as on newer systems; the type is exchanged before it reaches the
// inhibitor.
TEST_F(SystemEnvironmentTest, OldSystemsAskForTheOldAssertionType) {
    SystemEnvironment::setOSVersionOverride("10.6.8");
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "x");
    EXPECT_EQ(power->types, QStringList{"NoIdleSleepAssertion"});
}

TEST_F(SystemEnvironmentTest, FailedRequestIsLoggedAndReportedUnlessQuiet) {
    power->failCode = 5;
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "Transfer in progress...");
    EXPECT_EQ(SystemEnvironment::idleSleepAssertionCount(), 0);
    const QString expected = "PreventUserIdleSystemSleep didn't work(Transfer in progress...): 5";
    EXPECT_TRUE(newLog().contains(expected)) << newLog().toStdString();
    EXPECT_TRUE(queuedTexts().contains(expected));

    // failCode is still 5, so this request fails as well; the quiet flag alone keeps it out of the
    // log.
    power->failQuietly = true;
    const QString before = newLog();
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "Transfer in progress...");
    EXPECT_EQ(newLog(), before);
}

// The entry leaves the count even though its release fails with 9, so it isn't kept for another
// try.
TEST_F(SystemEnvironmentTest, FailedReleaseIsLogged) {
    env.idleSleepAssertion("PreventUserIdleSystemSleep", "x");
    power->releaseCode = 9;
    env.idleSleepAssertion("Remove my no-sleep request", "Transfer done.");
    EXPECT_TRUE(newLog().contains("Remove my no-sleep request: Error: 9"));
    EXPECT_EQ(SystemEnvironment::idleSleepAssertionCount(), 0);
}

TEST_F(SystemEnvironmentTest, MailClientIsTheHandlersDesktopId) {
    facts->mailto = "org.mozilla.Thunderbird.desktop";
    EXPECT_EQ(env.EmailClientDefault_get(), "org.mozilla.Thunderbird");
    EXPECT_TRUE(queuedTexts().contains("EmailClient:org.mozilla.Thunderbird"));
}

// An empty answer must not queue an "EmailClient:" message.
TEST_F(SystemEnvironmentTest, NoMailHandlerGivesEmptyWithoutReport) {
    facts->mailto.clear();
    EXPECT_EQ(env.EmailClientDefault_get(), "");
    EXPECT_TRUE(queuedTexts().isEmpty());
}

TEST_F(SystemEnvironmentTest, UserNamesAndFacts) {
    EXPECT_EQ(env.userName(true), "tester");
    EXPECT_EQ(env.userName(false), "Test User");
    // Without a full name the long form throws instead of falling back to the login name.
    facts->fullName.reset();
    EXPECT_THROW(env.userName(false), RuntimeException);
    EXPECT_EQ(env.macModel(), "Test Machine");
    EXPECT_EQ(env.distributionText(), "Test Linux 1");
    EXPECT_EQ(env.kernelText(), "linux 6.0");
}

}  // namespace
