// The network check: one lookup on its own thread, a time limit and a 2-second answer cache.
#include <QDeadlineTimer>
#include <condition_variable>
#include <mutex>

#include "core/DNSCheckThread.h"
#include "core/SystemUtils.h"
#include "LoggerTestFakes.h"

namespace {

// A resolver whose answers the test sets; it can be held back until released. Shared by
// pointer so a lookup that outlives its check still finds it.
struct FakeResolver {
    // Guards the fields below once a lookup thread may be running. Tests that fill answers or hold
    // without it do so before their first check starts.
    std::mutex m;
    std::condition_variable cv;
    QHash<QString, QStringList> answers;
    QStringList asked;
    bool hold = false;
    // Counts lookups that got past the hold. It goes up before the throw, so a failing lookup
    // counts as finished too.
    int finished = 0;
    bool fail = false;

    static DNSCheckThread::Resolver install(const std::shared_ptr<FakeResolver>& r) {
        return [r](const QString& host) {
            std::unique_lock<std::mutex> lock(r->m);
            r->asked << host;
            // The host is recorded before this wait, so askedHosts() also shows a lookup that is
            // still held back. Waiting gives up the mutex, without which release() could not clear
            // the flag.
            r->cv.wait(lock, [&] { return !r->hold; });
            ++r->finished;
            r->cv.notify_all();
            if (r->fail) throw IOException(QStringLiteral("resolver failed"));
            // A host without an entry yields an empty list, so an unknown name counts as offline.
            return r->answers.value(host);
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
    bool waitFinished(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished >= n; });
    }
    QStringList askedHosts() {
        std::lock_guard<std::mutex> lock(m);
        return asked;
    }
};

class NetworkCheck : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        resolver = std::make_shared<FakeResolver>();
        DNSCheckThread::setResolver(FakeResolver::install(resolver));
        clock = std::make_shared<double>(100.0);
        auto c = clock;
        OnlineCheck::setClockForTests([c] { return *c; });
        // The cached answer outlives a test while the clock starts again at 100, so an old answer
        // could otherwise pass for a fresh one.
        OnlineCheck::resetCacheForTests();
    }
    void TearDown() override {
        // Comes first so that a lookup still held back can end instead of waiting for good.
        resolver->release();
        DNSCheckThread::setResolver(nullptr);
        OnlineCheck::setClockForTests(nullptr);
        OnlineCheck::resetCacheForTests();
        LoggerFixture::TearDown();
    }
    std::shared_ptr<FakeResolver> resolver;
    std::shared_ptr<double> clock;
};

TEST_F(NetworkCheck, AnswerFollowsTheAddressesFound) {
    struct Case {
        const char* name;
        QStringList addresses;
        bool fail;
        bool online;
    } cases[] = {
        {"one address", {"192.0.2.1"}, false, true},
        {"several addresses", {"192.0.2.1", "192.0.2.2", "2001:db8::1"}, false, true},
        {"no address", {}, false, false},
        {"lookup failed", {}, true, false},
    };
    // The rows ask for one host while the clock stands still, so their differing answers also show
    // that Check itself does not go through the two-second cache.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(resolver->m);
            resolver->answers.insert(QStringLiteral("host.test"), c.addresses);
            resolver->fail = c.fail;
        }
        EXPECT_EQ(DNSCheckThread::Check(QStringLiteral("host.test"), 3, QString()), c.online);
    }
}

TEST_F(NetworkCheck, SlowLookupTimesOutAndFinishesOnItsOwn) {
    resolver->answers.insert(QStringLiteral("slow.test"), {"192.0.2.9"});
    resolver->hold = true;
    // The host has an address, but the held resolver cannot deliver it within a limit of 0, so the
    // answer is offline.
    EXPECT_FALSE(DNSCheckThread::Check(QStringLiteral("slow.test"), 0, QString()));
    resolver->release();
    EXPECT_TRUE(resolver->waitFinished(1));  // the lookup ended after its check had gone
}

TEST_F(NetworkCheck, AnswerIsKeptForTwoSecondsWhateverTheHost) {
    resolver->answers.insert(QStringLiteral("a.test"), {"192.0.2.1"});
    EXPECT_TRUE(SystemUtils::isOnline(3, QStringLiteral("a.test")));
    *clock += 1.9;
    EXPECT_TRUE(SystemUtils::isOnline(8, QStringLiteral("unknown.test")));  // cached, no lookup
    EXPECT_EQ(resolver->askedHosts(), QStringList({"a.test"}));
    *clock += 0.2;
    // The clock went from 100.0 to 101.9 and is now at 102.1, past the two seconds, so this host
    // is really asked and has no address.
    EXPECT_FALSE(SystemUtils::isOnline(3, QStringLiteral("unknown.test")));
    EXPECT_EQ(resolver->askedHosts(), QStringList({"a.test", "unknown.test"}));
}

TEST_F(NetworkCheck, EmptyHostIsTheHomepageHost) {
    AppConstants& c = TestEnv::constants();
    const QString saved = c.homepageURL;
    c.homepageURL = QStringLiteral("http://maker.example");
    // The empty host becomes homepageURL without its scheme. The clock then jumps 5 seconds, or
    // the next call would get the cached answer and ask nothing.
    SystemUtils::isOnline(3, QString());
    *clock += 5;
    SystemUtils::isOnline(3, QStringLiteral("http://given.example"));  // a given host is used unchanged
    c.homepageURL = saved;
    EXPECT_EQ(resolver->askedHosts(), QStringList({"maker.example", "http://given.example"}));
}

TEST_F(NetworkCheck, ReservedHostIsNeverLookedUp) {
    EXPECT_EQ(TestEnv::constants().homepageURL, QStringLiteral("http://ferrylark.invalid"));
    EXPECT_FALSE(SystemUtils::isOnline(3, QString()));
    EXPECT_FALSE(SystemUtils::isOnline(3, QStringLiteral("reports.INVALID")));
    EXPECT_TRUE(resolver->askedHosts().isEmpty());
}

TEST_F(NetworkCheck, DiagnosticLinesWithLogFlag) {
    resolver->answers.insert(QStringLiteral("host.test"), {"192.0.2.7", "192.0.2.8"});
    EXPECT_TRUE(DNSCheckThread::Check(QStringLiteral("host.test"), 3, QStringLiteral("log")));
    const QStringList lines = withoutStamps(newLog()).split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.contains(QStringLiteral("dns thread started")));
    ASSERT_GE(lines.size(), 2);
    // Only the first of the two addresses is logged, after the thread's end line. The size check
    // above keeps the start position from going negative.
    EXPECT_EQ(lines.mid(lines.size() - 2), QStringList({"dns thread ended", "dns address: 192.0.2.7"}));
}

}  // namespace
