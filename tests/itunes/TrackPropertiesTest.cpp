// Track property lists: the split of iTunes' reply, one compiled script per property and
// source, the refused inputs, and the two mends (stopped iTunes, run errors).
#include "BridgeFixture.h"

namespace {

const QString kLib = ITunesBridge::kLibrarySource;
const QString kSep = QStringLiteral("#\n;");

class TrackProperties : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        runStandIn();
        engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
    }
    int propertyRuns() { return engine->count(QStringLiteral("getProperties")); }
};

TEST_F(TrackProperties, RepliesSplitAtTheDelimiterWithElementZeroEmpty) {
    struct Case {
        const char* what;
        QString reply;
        QStringList expected;
    };
    const Case cases[] = {
        {"three tracks", kSep + "One" + kSep + "Two" + kSep + "missing value", {"", "One", "Two", "missing value"}},
        {"an empty library", QString(), {""}},
        {"a value with the delimiter's characters apart", kSep + "a#b\n;c", {"", "a#b\n;c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->answer(QStringLiteral("getProperties"), c.reply);
        EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), c.expected);
    }
}

TEST_F(TrackProperties, OneScriptPerPropertyAndSourceEachRunWithItsOwnSource) {
    engine->on(QStringLiteral("getProperties"), [](const AppleScriptRequest& r) {
        return AppleScriptReply::ok(kSep + r.property + QLatin1Char('@') + r.source);
    });
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({"", "name@"}));
    EXPECT_EQ(bridge->propertyScriptCount(), 1u);
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({"", "name@"}));
    EXPECT_EQ(bridge->propertyScriptCount(), 1u);
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), QStringLiteral("4711")), QStringList({"", "name@4711"}));
    EXPECT_EQ(bridge->propertyScriptCount(), 2u);
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("persistent id"), QStringLiteral("4711")),
              QStringList({"", "persistent id@4711"}));
    EXPECT_EQ(bridge->propertyScriptCount(), 3u);
    // Each read probes iTunes once, with 5 s and one try.
    int probes = 0;
    for (const auto& r : engine->calls())
        if (r.handler == QStringLiteral("itunes_responsive")) {
            ++probes;
            EXPECT_EQ(r.params, QStringList({"5"}));
        }
    EXPECT_EQ(probes, 4);
}

// The property and the source become script text: anything but the eight properties the
// library read asks for and the library or an all-digit source id is refused before any
// script is made.
TEST_F(TrackProperties, RefusedPropertiesAndSourcesMakeNoScript) {
    engine->answer(QStringLiteral("getProperties"), kSep + QStringLiteral("x"));
    const struct {
        const char* property;
        QString source;
    } cases[] = {
        {"name of every track & (do shell script \"id\")", kLib},
        {"comment", kLib},
        {"Name", kLib},
        {"name", QStringLiteral("12a")},
        {"name", QStringLiteral("1\" & x & \"")},
        {"name", QString()},
        {"name", QStringLiteral("-5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property + std::string(" / ") + c.source.toStdString());
        EXPECT_EQ(bridge->TrackProperty_getAll(QString::fromUtf8(c.property), c.source), QStringList({""}));
    }
    EXPECT_EQ(propertyRuns(), 0);
    EXPECT_EQ(bridge->propertyScriptCount(), 0u);
    EXPECT_EQ(logLines().filter(QStringLiteral("TrackProperty_getAll: refused")).size(), int(std::size(cases)));
    for (const QString& p : ITunesBridge::readProperties())
        EXPECT_EQ(bridge->TrackProperty_getAll(p, QStringLiteral("0123")), QStringList({"", "x"})) << p.toStdString();
}

TEST_F(TrackProperties, QuittingAndAStoppedITunesAskNothing) {
    engine->answer(QStringLiteral("getProperties"), kSep + QStringLiteral("x"));
    App::Quitting.set();
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({""}));
    App::Quitting.resetForTests();
    stopStandIn();
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({""}));
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_TRUE(processes->launched.isEmpty());
}

// A failed run's result is never split: it could be an earlier run's and line up with
// other stale lists. The user is told, the log gets the details.
TEST_F(TrackProperties, RunErrorsAnswerNothingAndLogThreeLines) {
    engine->answer(QStringLiteral("getProperties"), kSep + QStringLiteral("earlier"));
    ASSERT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({"", "earlier"}));
    engine->fail(QStringLiteral("getProperties"), -1728, QStringLiteral("Can't get library playlist 1."));
    const auto before = logLines().size();
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), kLib), QStringList({""}));
    const QString told = QStringLiteral(
        "Could not get iTunes data. Please choose from the Help menu \"Email...\" and send the application logfile "
        "to the author.");
    EXPECT_EQ(logLines().mid(before),
              QStringList({told, QStringLiteral("Error: Could not get iTunes data: -1728: Can't get library playlist 1."),
                           QStringLiteral("Range: 0, 0")}));
    EXPECT_EQ(shown().last(), told);
    EXPECT_EQ(bridge->propertyScriptCount(), 1u);  // the script stays; only its run failed
}

// Two threads on one bridge: each gets the answer of its own run, never the other's.
TEST_F(TrackProperties, ConcurrentCallersNeverSeeEachOthersResults) {
    engine->on(QStringLiteral("getProperties"), [](const AppleScriptRequest& r) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return AppleScriptReply::ok(kSep + r.property + QLatin1Char('@') + r.source);
    });
    std::atomic<int> wrong{0};
    std::atomic<int> unresponsive{0};
    const auto reader = [&](const QString& property, const QString& source) {
        for (int i = 0; i < 150; ++i) {
            const QStringList got = bridge->TrackProperty_getAll(property, source);
            if (got != QStringList({QString(), property + QLatin1Char('@') + (source == kLib ? QString() : source)}))
                ++wrong;
        }
    };
    std::thread a(reader, QStringLiteral("name"), kLib);
    std::thread b(reader, QStringLiteral("name"), QStringLiteral("77"));
    std::thread c(reader, QStringLiteral("artist"), kLib);
    std::thread d([&] {
        for (int i = 0; i < 150; ++i)
            if (!bridge->iTunes_isResponsive(5, 1)) ++unresponsive;
    });
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(unresponsive.load(), 0);
    EXPECT_EQ(bridge->propertyScriptCount(), 3u);
}

}  // namespace
