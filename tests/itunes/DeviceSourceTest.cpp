// Finding the device's source among iTunes' sources, and the ids of its tracks there.
#include "core/Globals.h"
#include "BridgeFixture.h"
#include "devices/IOSDevice.h"
#include "devices/MediaDevice.h"

#include <QRegularExpression>

namespace {

// Builds one record of a GetDevices reply: source id, name, capacity in GB, playlist count, track
// count. The capacity is passed as text so that a case controls its exact spelling, such as "30.0"
// or "8".
QString sourceLine(const QString& id, const QString& name, const QString& gb, int playlists, int tracks) {
    return QStringList{id, name, gb, QString::number(playlists), QString::number(tracks)}.join(
        QStringLiteral("**#--#**"));
}
// Puts the row of asterisks between records only, so a single record would come out unchanged.
QString sources(const QStringList& lines) { return lines.join(QStringLiteral("\n**********\n")); }

// Gives each test a device named "My iPod" with 30 GB, 2 playlists and 3 tracks; the sources in
// the replies are made to match or miss these figures.
class DeviceSource : public BridgeFixture {
protected:
    void SetUp() override {
        // Has to run first: it creates the process table that runStandIn() adds to.
        BridgeFixture::SetUp();
        runStandIn();
        device = std::make_shared<MediaDevice>(DeviceLayer::program());
        device->setDeviceName(QStringLiteral("My iPod"));
        device->CapacityGB = 30;  // a plain device keeps its figure
        device->replacePlaylists({std::make_shared<Playlist>(), std::make_shared<Playlist>()});
        for (int i = 0; i < 3; ++i) device->addMediaItem(std::make_shared<MediaItem>());
    }
    // Counts only the one-second waits without event processing, which are the pauses between
    // tries. The count runs on until a test clears the list.
    size_t pauses() {
        std::lock_guard<std::mutex> lock(waitsMutex);
        return size_t(std::count(waits.begin(), waits.end(), Wait{1000, false}));
    }
    std::shared_ptr<MediaDevice> device;
};

TEST_F(DeviceSource, MatchingRules) {
    struct Case {
        const char* what;
        QString reply;
        QString expected;  // the source id taken; empty: none
    };
    // The device to match is "My iPod", 30 GB, 2 playlists, 3 tracks. In the third case both
    // sources share the name and the 2 playlists, but only 12 also has 3 tracks. In the sixth
    // neither name nor counts fit, and 29.9 GB belongs with 30 while 8 does not.
    const Case cases[] = {
        {"single source whatever it holds", sourceLine("11", "Other", "500", 9, 9), "11"},
        {"first by unique name", sources({sourceLine("11", "my ipod", "1", 0, 0), sourceLine("12", "X", "1", 0, 0)}),
         "11"},
        {"same names, second matches all counts",
         sources({sourceLine("11", "My iPod", "30.0", 2, 9), sourceLine("12", "My iPod", "30.5", 2, 3)}), "12"},
        {"same names, unique track count",
         sources({sourceLine("11", "My iPod", "8", 7, 3), sourceLine("12", "My iPod", "8", 7, 5)}), "11"},
        {"same names, playlist count unique on the second",
         sources({sourceLine("11", "My iPod", "8", 7, 5), sourceLine("12", "My iPod", "8", 2, 5)}), "12"},
        {"unique capacity class",
         sources({sourceLine("11", "A", "8", 7, 5), sourceLine("12", "B", "29.9", 0, 0)}), "12"},
        {"nothing fits", sources({sourceLine("11", "A", "8", 7, 5), sourceLine("12", "B", "8", 7, 5)}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker: it must survive a search that finds nothing and be replaced by one that
        // succeeds.
        device->setITunesSourceID(QStringLiteral("old"));
        engine->answer(QStringLiteral("GetDevices"), c.reply);
        {
            // Emptied for each case, so that pauses() below counts this search alone.
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
        }
        const bool found = bridge->iTunesDevice_find(device);
        EXPECT_EQ(found, !c.expected.isEmpty());
        EXPECT_EQ(device->iTunesSourceID(), c.expected.isEmpty() ? QStringLiteral("old") : c.expected);
        // A failed search makes five tries with a pause between them, hence 4; a match on the
        // first try needs none.
        EXPECT_EQ(pauses(), c.expected.isEmpty() ? 4u : 0u);
    }
    EXPECT_TRUE(shown().contains(QStringLiteral("Media Preview will not work this time.")));
}

TEST_F(DeviceSource, TriesAndFailures) {
    int calls = 0;
    // The first two tries find nothing and the third gets a source, so two pauses are expected and
    // the user is told nothing.
    engine->on(QStringLiteral("GetDevices"), [&](const AppleScriptRequest&) {
        ++calls;
        return AppleScriptReply::ok(calls <= 2 ? QStringLiteral("no device found")
                                               : sourceLine("77", "My iPod", "1", 0, 0));
    });
    EXPECT_TRUE(bridge->iTunesDevice_find(device));
    EXPECT_EQ(device->iTunesSourceID(), QStringLiteral("77"));
    EXPECT_EQ(pauses(), 2u);
    EXPECT_TRUE(shown().isEmpty());

    engine->answer(QStringLiteral("GetDevices"), QStringLiteral("no device found"));
    EXPECT_FALSE(bridge->iTunesDevice_find(device));
    // The list was not cleared: 2 pauses from the search above plus 4 from this one.
    EXPECT_EQ(pauses(), 6u);
    // Reported once for the whole search, not once per try.
    EXPECT_EQ(queuedTexts().count(QStringLiteral("After 5 seconds, no device was found in iTunes(1)")), 1);
    const QStringList texts = shown();
    EXPECT_TRUE(texts.contains(QStringLiteral("This could be because of a faulty USB cable-/port.")));
    EXPECT_EQ(device->iTunesSourceID(), QStringLiteral("77"));

    engine->fail(QStringLiteral("GetDevices"), -1728, QStringLiteral("gone"));
    EXPECT_FALSE(bridge->iTunesDevice_find(device));
    // Unlike the "no device" report, a script error is reported on each of the five tries. The
    // 12.1.3 is the version the fixture wrote to the version file.
    EXPECT_EQ(queuedTexts().count(QStringLiteral("Error getiTunesDevices(12.1.3): -1728: gone")), 5);

    // An iOS device of 59.6 GiB and a source of 63.958 GB share the class 64.
    auto ios = std::make_shared<IOSDevice>(DeviceLayer::program());
    ios->setDeviceName(QStringLiteral("Phone"));
    // 59.6 GiB is about 63.995 GB. Neither source has the device's name and their counts are
    // equal, so only the capacity can decide between them.
    ios->CapacityGB = 59.6;
    engine->answer(QStringLiteral("GetDevices"),
                   sources({sourceLine("21", "Pad", "32", 4, 4), sourceLine("22", "Pod", "63.958", 4, 4)}));
    EXPECT_TRUE(bridge->iTunesDevice_find(ios));
    EXPECT_EQ(ios->iTunesSourceID(), QStringLiteral("22"));
}

// A bridge whose device-source handler lost the closing parenthesis of its "on" line.
class BrokenSourceBridge : public ITunesBridge {
public:
    BrokenSourceBridge() : ITunesBridge(DeviceLayer::program()) {}

protected:
    QStringList previewLines(QStringList lines) const override {
        // value(2) gives an empty string when there are fewer than three lines, so lines[2] is
        // touched only where it exists. Other scripts pass through unchanged.
        if (lines.value(2).startsWith(QLatin1String("on GetDevices("))) lines[2].chop(1);
        return lines;
    }
};

TEST_F(DeviceSource, HandlerThatDoesNotCompileAnswersFalseAtOnceAndOnlyReportsIt) {
    auto broken = std::make_shared<BrokenSourceBridge>();
    // The fixture's sleeper belongs to its own bridge; this one needs the same recorder for
    // pauses() to see its waits.
    broken->setSleeper([this](int ms, bool events) {
        std::lock_guard<std::mutex> lock(waitsMutex);
        waits.push_back({ms, events});
    });
    // This reply would match by name, so the failure below can only come from the handler not
    // compiling.
    engine->answer(QStringLiteral("GetDevices"), sourceLine("11", "My iPod", "1", 0, 0));
    device->setITunesSourceID(QStringLiteral("old"));
    const auto logBefore = logLines().size();
    const auto queuedBefore = queuedTexts().size();

    EXPECT_FALSE(broken->iTunesDevice_find(device));

    EXPECT_EQ(device->iTunesSourceID(), QStringLiteral("old"));
    EXPECT_EQ(engine->count(QStringLiteral("GetDevices")), 0);
    EXPECT_EQ(pauses(), 0u);  // no further try
    const QStringList lines = logLines().mid(logBefore);
    // Stops the test here unless there is exactly one line, since lines[0] is read below.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    // The character range and the message text may vary; the version and the error number may not.
    const QRegularExpression form(
        QStringLiteral("^Error sCompile UniqueDev\\(12\\.1\\.3\\): Range\\(True: \\d+-\\d+\\): -2741: .+$"));
    EXPECT_TRUE(form.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(queuedTexts().mid(queuedBefore), lines);  // sent as an error report
    EXPECT_TRUE(shown().isEmpty());                      // and nothing told to the user
}

TEST_F(DeviceSource, TrackIdsByMatchKey) {
    // Entries at the same position in each list describe one track. The first two tracks both join
    // to "abc" from name and artist ("ab"+"c", "a"+"bc"), so a key without a boundary between
    // fields would confuse them.
    std::map<QString, QStringList> columns{
        {"name", {"ab", "a", "Song", "Song"}},
        {"id", {"1", "2", "3", "4", "5"}},  // one extra id is ignored
        {"artist", {"c", "bc", "Art", "Art"}},
        {"album", {"", "", "Alb", "Alb"}},
        {"genre", {"", "", "G", "G"}},
    };
    // The first parameter names the column. Each value has the separator in front, so "ab", "a"
    // becomes "#\n;ab#\n;a". The columns are captured by reference, so later changes to them show
    // up in the next call.
    engine->on(QStringLiteral("getProperties"), [&](const AppleScriptRequest& r) {
        const QStringList& v = columns[r.params.value(0)];
        return AppleScriptReply::ok(v.isEmpty() ? QString() : QStringLiteral("#\n;") + v.join(QStringLiteral("#\n;")));
    });
    engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
    device->setITunesSourceID(QStringLiteral("1000000001"));
    const auto item = [&](int i, const char* name, const char* artist, const char* album, const char* genre) {
        MediaItem& m = *device->MediaItemAt(size_t(i));
        m.name = QString::fromUtf8(name);
        m.artist = QString::fromUtf8(artist);
        m.album = QString::fromUtf8(album);
        m.genre = QString::fromUtf8(genre);
    };
    item(0, "a", "bc", "", "");
    item(1, "Song", "Art", "Alb", "G");
    // Differs from item 1 only in letter case and must get the same id.
    item(2, "SONG", "art", "alb", "g");
    // SetUp() made three tracks; index 3 needs a fourth.
    device->addMediaItem(std::make_shared<MediaItem>());
    item(3, "Gone", "", "", "");
    // No track in the reply is called "Gone", so this id must stay as it is.
    device->MediaItemAt(3)->deviceSourceTrackID.set(QStringLiteral("old"));
    bridge->DeviceTrackIDs_get(device);
    EXPECT_EQ(device->MediaItemAt(0)->deviceSourceTrackID.get(), QStringLiteral("2"));  // not "ab"+"c"
    EXPECT_EQ(device->MediaItemAt(1)->deviceSourceTrackID.get(), QStringLiteral("4"));  // the later duplicate
    EXPECT_EQ(device->MediaItemAt(2)->deviceSourceTrackID.get(), QStringLiteral("4"));
    EXPECT_EQ(device->MediaItemAt(3)->deviceSourceTrackID.get(), QStringLiteral("old"));

    // Fewer artists than names: reported, no item changed.
    columns["artist"] = {"c"};
    // New ids make a wrong update visible: item 0 would change from 2 to 92 if the uneven columns
    // were still used.
    columns["id"] = {"91", "92", "93", "94"};
    bridge->DeviceTrackIDs_get(device);
    EXPECT_EQ(device->MediaItemAt(0)->deviceSourceTrackID.get(), QStringLiteral("2"));
    EXPECT_TRUE(newLog().contains(QStringLiteral("exc:DeviceTrackIDs_get(cmio3)")));
}

}  // namespace
