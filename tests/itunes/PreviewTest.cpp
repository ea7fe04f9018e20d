// The preview: the bridge's commands (play, pause, volume, position, preview data) and the
// timer that follows a playing preview, on a scripted engine and the headless display.
#include <QCoreApplication>
#include <QRegularExpression>
#include <condition_variable>
#include <functional>
#include <limits>
#include <thread>

#include "BridgeFixture.h"
#include "core/App.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/PreviewDisplay.h"
#include "itunes/TimerPreview.h"
#include "itunes_standin/StandInLibrary.h"
#include "itunes_standin/StandInService.h"

namespace {

// A bridge whose device-source lookups answer from the test.
class PreviewBridge : public ITunesBridge {
public:
    PreviewBridge() : ITunesBridge(DeviceLayer::program()) {}
    bool sourceFound = true;
    std::atomic<int> finds{0};
    std::atomic<int> trackIdReads{0};

protected:
    // Leaves the device untouched, so its source id stays the one the test gave it; sourceFound
    // decides whether PreviewData_get goes on to the track ids.
    bool previewSource_find(const std::shared_ptr<MediaDevice>&) override {
        ++finds;
        return sourceFound;
    }
    void previewTrackIDs_get(const std::shared_ptr<MediaDevice>&) override { ++trackIdReads; }
};

class PreviewFixture : public BridgeFixture {
protected:
    // Puts the counting bridge both in the base fixture's member and in Globals, so code that goes
    // through either reaches the same object.
    void SetUp() override {
        BridgeFixture::SetUp();
        preview = std::make_shared<PreviewBridge>();
        preview->setSleeper([this](int ms, bool events) {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.push_back({ms, events});
        });
        bridge = preview;
        Globals::setITunes(preview);
        display = std::make_shared<HeadlessPreviewDisplay>();
        PreviewDisplay::install(display);
        device = std::make_shared<MediaDevice>(DeviceLayer::program());
        device->setITunesSourceID(QStringLiteral("77"));
        Globals::setSelectedDevice(device);
        runStandIn();
        engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
        for (const char* h : {"SetVolume", "Pause", "playTrack", "SetTrackPosition"})
            engine->answer(QString::fromLatin1(h), QString());
    }
    // Stop does not wait for a poll already running, so waitForPoll follows it. Both come before
    // the display is dropped, because the timer is reached through it, and before the bridge goes,
    // which a poll may still be using.
    void TearDown() override {
        timer()->Stop();
        timer()->waitForPoll();
        PreviewDisplay::install(nullptr);
        display.reset();
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        preview.reset();
        BridgeFixture::TearDown();
    }

    TimerPreview* timer() { return display->previewTimer(); }
    // One entry for each call of the handler, in order, its parameters joined by '|'. A call
    // without parameters gives an empty string, so QStringList{QString()} means called once and an
    // empty list not called.
    QStringList params(const QString& handler) {
        QStringList out;
        for (const auto& c : engine->calls())
            if (c.handler.compare(handler, Qt::CaseInsensitive) == 0) out << c.params.join(QLatin1Char('|'));
        return out;
    }
    bool logged(const QString& line) { return logLines().contains(line); }

    std::shared_ptr<PreviewBridge> preview;
    std::shared_ptr<HeadlessPreviewDisplay> display;
    std::shared_ptr<MediaDevice> device;
};

// ---------------------------------------------------------------- commands

using PreviewCommands = PreviewFixture;

// Values out of range are pulled to the nearer end rather than refused: -5 goes out as 0 and 101
// as 100.
TEST_F(PreviewCommands, VolumeAndPositionAreHeldToZeroToHundred) {
    const struct {
        qint32 in;
        const char* sent;
    } cases[] = {{std::numeric_limits<qint32>::min(), "0"}, {-5, "0"}, {0, "0"}, {57, "57"},
                 {100, "100"}, {101, "100"}, {std::numeric_limits<qint32>::max(), "100"}};
    for (const auto& c : cases) {
        engine->clearCalls();
        preview->Volume_set(c.in);
        preview->TrackPosition_set(c.in);
        EXPECT_EQ(params(QStringLiteral("SetVolume")), QStringList{QString::fromLatin1(c.sent)}) << c.in;
        EXPECT_EQ(params(QStringLiteral("SetTrackPosition")), QStringList{QString::fromLatin1(c.sent)}) << c.in;
    }
    preview->Playback_pause();
    EXPECT_EQ(params(QStringLiteral("Pause")), QStringList{QString()});
}

TEST_F(PreviewCommands, NothingIsSentWhileITunesIsOff) {
    stopStandIn();
    preview->Volume_set(50);
    preview->TrackPosition_set(50);
    preview->Playback_pause();
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_TRUE(logLines().isEmpty());
}

// The opening does not always follow the handler's name: a failed Pause is reported as "Error
// stopping playback".
TEST_F(PreviewCommands, RunErrorsAreReportedWithTheirOwnOpenings) {
    engine->fail(QStringLiteral("SetVolume"), -10, QStringLiteral("v"));
    engine->fail(QStringLiteral("Pause"), -11, QStringLiteral("p"));
    engine->fail(QStringLiteral("SetTrackPosition"), -12, QStringLiteral("s"));
    preview->Volume_set(1);
    preview->Playback_pause();
    preview->TrackPosition_set(1);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Error SetVolume(12.1.3): -10: v"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Error stopping playback(12.1.3): -11: p")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Error SetTrackPosition(12.1.3): -12: s")));
}

TEST_F(PreviewCommands, PlaySuccessStartsThePreviewAndItsTimer) {
    // The bridge has to note the running instance first, or Track_play could take it for a
    // restarted iTunes and refuse, as in the last row of PlayRefusals.
    preview->iTunesInstance_check(true);
    display->setPositionValue(9000);
    preview->Track_play(device, QStringLiteral("4242"));
    EXPECT_EQ(params(QStringLiteral("playTrack")), QStringList{QStringLiteral("77|4242")});
    EXPECT_TRUE(display->PreviewPlaying());
    // The bar is set a little under 2500, the quarter where the in-process player used further
    // down begins. A status only moves the bar forward, so a value above the real position would
    // hold it still.
    EXPECT_EQ(display->positionValue(), 2400);
    EXPECT_EQ(timer()->mode(), AppTimer::ModeMultiple);
    EXPECT_EQ(timer()->TrackID(), QStringLiteral("4242"));
    EXPECT_EQ(timer()->Device(), device);
}

// Each case: what is set up, then Track_play; nothing plays in any of them.
TEST_F(PreviewCommands, PlayRefusals) {
    // A non-null readFlags asks for the log line that opens the preview read, null for its
    // absence. Cancel in the launch dialog ends without a read, while Launch leads to one even
    // though the start fails.
    const struct Case {
        const char* name;
        const char* trackID;
        bool running;
        bool restarted;
        bool launchAnswer;
        int dialogs;
        const char* readFlags;  // the preview data read again: its first line's flags, or null
    } cases[] = {
        {"empty id, iTunes running", "", true, false, false, 0, "toUser"},
        {"iTunes off, Cancel", "5", false, false, false, 1, nullptr},
        {"empty id, iTunes off, Cancel", "", false, false, false, 1, nullptr},
        {"iTunes off, Launch", "5", false, false, true, 1, "toUser"},
        {"iTunes restarted", "5", true, true, false, 0, "toUser"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runStandIn(1'700'000'000);
        // Noted before the restarted row swaps the instance for another, so that Track_play meets
        // one it does not know.
        preview->iTunesInstance_check(true);
        if (c.restarted) runStandIn(1'700'000'100);
        if (!c.running) stopStandIn();
        // Added again in each round because the Launch row empties the registry.
        registry->add(ITunesBridge::kBundleId, program);
        if (c.launchAnswer) registry->entries.clear();  // the launch fails: nothing to start
        engine->clearCalls();
        const int before = int(logLines().size());
        display->dialogsShown = 0;
        display->launchAnswer = c.launchAnswer;
        // 777 is not the 2400 that a play sets, so finding it again shows that the refusal came
        // before the bar was touched.
        display->setPositionValue(777);
        display->setPreviewPlaying(false);

        preview->Track_play(device, QString::fromLatin1(c.trackID));

        const QStringList lines = logLines().mid(before);
        EXPECT_EQ(engine->count(QStringLiteral("playTrack")), 0);
        EXPECT_EQ(display->dialogsShown, c.dialogs);
        EXPECT_EQ(display->positionValue(), 777);
        EXPECT_FALSE(display->PreviewPlaying());
        EXPECT_EQ(timer()->mode(), AppTimer::ModeOff);
        EXPECT_EQ(lines.contains(QStringLiteral("Error: data missing for preview.")), c.trackID[0] == 0);
        if (c.readFlags)
            EXPECT_TRUE(lines.contains(QStringLiteral("Getting preview data from iTunes..."))) << lines.join('\n').toStdString();
        else
            EXPECT_FALSE(lines.contains(QStringLiteral("Getting preview data from iTunes...")));
    }
}

// A preview bridge whose handlers lost the closing parenthesis of their first line, so
// none of them compiles.
class BrokenPreviewBridge : public PreviewBridge {
protected:
    QStringList previewLines(QStringList lines) const override {
        lines[0].chop(1);
        return lines;
    }
};

// A handler that does not compile leaves one log line, also queued, and does not reach the engine.
// The tag in the message can differ from the handler's name, as TrackPause does for Pause, so each
// case gives both.
TEST_F(PreviewCommands, HandlerThatDoesNotCompileIsReportedAndNothingRuns) {
    const struct Case {
        const char* tag;      // in the compile-error text
        const char* handler;  // as the engine would receive it
        std::function<void(ITunesBridge&, const std::shared_ptr<MediaDevice>&)> call;
    } cases[] = {
        {"SetVolume", "SetVolume", [](ITunesBridge& b, const auto&) { b.Volume_set(40); }},
        {"TrackPause", "Pause", [](ITunesBridge& b, const auto&) { b.Playback_pause(); }},
        {"SetTrackPosition", "SetTrackPosition", [](ITunesBridge& b, const auto&) { b.TrackPosition_set(40); }},
        {"TrackPlay", "playTrack", [](ITunesBridge& b, const auto& d) { b.Track_play(d, QStringLiteral("4242")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // A new bridge starts with finds at 0; its sleeper and the noted instance belong to the
        // object, so both are set again.
        preview = std::make_shared<BrokenPreviewBridge>();
        preview->setSleeper([](int, bool) {});
        bridge = preview;
        Globals::setITunes(preview);
        preview->iTunesInstance_check(true);
        // A preview was playing: a failed play keeps the flag, leaves the timer stopped.
        display->setPreviewPlaying(true);
        display->setPositionValue(9000);
        timer()->Start(QStringLiteral("1"), device);
        engine->clearCalls();
        const auto logBefore = logLines().size();
        const auto queuedBefore = queuedTexts().size();

        c.call(*preview, device);

        EXPECT_EQ(engine->count(QString::fromLatin1(c.handler)), 0);
        const QStringList lines = logLines().mid(logBefore);
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        // The tag and 12.1.3 are matched literally, the error number and text may vary. The
        // captured numbers are the ends of the reported range, and an empty range fails the check
        // below.
        const QRegularExpression form(QStringLiteral("^Error sCompile %1\\(12\\.1\\.3\\): Range\\(True: (\\d+)-(\\d+)\\): "
                                                     "-?\\d+: .+$")
                                          .arg(QString::fromLatin1(c.tag)));
        const auto m = form.match(lines[0]);
        ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
        EXPECT_LT(m.captured(1).toInt(), m.captured(2).toInt());
        EXPECT_EQ(queuedTexts().mid(queuedBefore), QStringList{lines[0]});  // sent as an error report
        EXPECT_TRUE(display->PreviewPlaying());
        EXPECT_EQ(preview->finds.load(), 0);  // no preview data read again
        // Track_play stops the timer and sets the bar before it compiles its handler, so a failure
        // leaves 2400 and a stopped timer. The other three commands touch neither.
        if (QLatin1String(c.tag) == QLatin1String("TrackPlay")) {
            EXPECT_EQ(display->positionValue(), 2400);
            EXPECT_EQ(timer()->mode(), AppTimer::ModeOff);
        } else {
            EXPECT_EQ(display->positionValue(), 9000);
            EXPECT_EQ(timer()->mode(), AppTimer::ModeMultiple);
        }
        timer()->Stop();
        timer()->waitForPoll();
    }
}

// Both errors here carry -1728, so the wording decides, not the number: the text with the
// typographic apostrophe makes Track_play read the preview data again, which finds counts.
TEST_F(PreviewCommands, UnknownTrackReadsThePreviewDataQuietly) {
    preview->iTunesInstance_check(true);
    // U+2019 as iTunes writes it; case does not matter.
    engine->fail(QStringLiteral("playTrack"), -1728, QStringLiteral("CAN\u2019T GET TRACK ID 9 of source id 77."));
    display->setPreviewPlaying(true);
    timer()->Start(QStringLiteral("1"), device);
    preview->Track_play(device, QStringLiteral("9"));
    EXPECT_TRUE(logged(QStringLiteral("Error playTrack(12.1.3): -1728: CAN\u2019T GET TRACK ID 9 of source id 77.")));
    EXPECT_EQ(preview->finds.load(), 1);
    EXPECT_EQ(display->positionValue(), 2400);
    EXPECT_EQ(timer()->mode(), AppTimer::ModeOff);  // stopped before the attempt, not started again
    EXPECT_TRUE(display->PreviewPlaying());          // kept as it was

    // Another error (an ASCII apostrophe is not iTunes' text) reads nothing.
    engine->fail(QStringLiteral("playTrack"), -1728, QStringLiteral("Can't get track id 9"));
    preview->Track_play(device, QStringLiteral("9"));
    EXPECT_EQ(preview->finds.load(), 1);
}

// The library read finds the device's source on its worker while the window plays: each
// play names one whole id, the one before or the one found.
TEST_F(PreviewCommands, PlaysWhileTheSourceIsFoundOnAWorkerNameAWholeId) {
    preview->iTunesInstance_check(true);
    // 88 is the source id that iTunesDevice_find stores in the device in place of 77.
    engine->answer(QStringLiteral("GetDevices"),
                   QStringList{"88", "Phone", "1", "0", "0"}.join(QStringLiteral("**#--#**")));
    std::atomic<bool> done{false};
    std::thread finder([&] {
        for (int i = 0; i < 200; ++i) preview->iTunesDevice_find(device);
        done = true;
    });
    int plays = 0;
    // The worker may finish before the first pass; plays == 0 forces at least one play, so the
    // checks below have something to look at.
    while (!done.load() || plays == 0) {
        preview->Track_play(device, QStringLiteral("5"));
        ++plays;
    }
    finder.join();
    // As many calls as plays means none was refused or lost; an id read halfway through a change
    // would be neither 77 nor 88.
    const QStringList played = params(QStringLiteral("playTrack"));
    EXPECT_EQ(played.size(), plays);
    for (const QString& p : played) EXPECT_TRUE(p == QLatin1String("77|5") || p == QLatin1String("88|5")) << p.toStdString();
    EXPECT_EQ(device->iTunesSourceID(), QStringLiteral("88"));
}

// A device that is missing or being read ends PreviewData_get before its first log line, and an
// iTunes that does not respond ends it after that line. A source not found skips the track ids but
// still logs "Done.".
TEST_F(PreviewCommands, PreviewDataSteps) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        bool firstLine;
        bool done;
        int finds;
        int trackIdReads;
    };
    const Case cases[] = {
        {"selected device being read", [&] { device->ReadingF = true; }, false, false, 0, 0},
        {"no device selected", [&] { Globals::setSelectedDevice(nullptr); }, false, false, 0, 0},
        {"iTunes does not respond", [&] { engine->answer(QStringLiteral("itunes_responsive"), "false"); }, true,
         false, 0, 0},
        {"source not found", [&] { preview->sourceFound = false; }, true, true, 1, 0},
        {"source found", [] {}, true, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row's setup, since the rows share the device, the bridge and the
        // engine.
        device->ReadingF = false;
        Globals::setSelectedDevice(device);
        preview->sourceFound = true;
        preview->finds = 0;
        preview->trackIdReads = 0;
        engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
        const int before = int(logLines().size());
        c.setup();
        preview->PreviewData_get(false);
        const QStringList lines = logLines().mid(before);
        EXPECT_EQ(lines.contains(QStringLiteral("Getting preview data from iTunes...")), c.firstLine);
        EXPECT_EQ(lines.contains(QStringLiteral("Done.")), c.done);
        EXPECT_EQ(preview->finds.load(), c.finds);
        EXPECT_EQ(preview->trackIdReads.load(), c.trackIdReads);
    }
}

// The opening line is logged before iTunes is launched, so a failed launch leaves it without a
// "Done." and the source is not looked up.
TEST_F(PreviewCommands, PreviewDataEndsWhenTheLaunchFails) {
    stopStandIn();
    registry->entries.clear();  // no iTunes program to start
    preview->PreviewData_get(true);
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Getting preview data from iTunes..."))) << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("Done.")));
    EXPECT_EQ(preview->finds.load(), 0);
}

// ---------------------------------------------------------------- timer

class TimerPreviewTest : public PreviewFixture {
protected:
    void SetUp() override {
        PreviewFixture::SetUp();
        // The first parameter names the command: updateStatus gets the text from setStatus, others
        // such as stopPlayback succeed with an empty answer. The lock is needed because a poll
        // asks from its own thread.
        engine->on(QStringLiteral("DoSomething"), [this](const AppleScriptRequest& r) {
            std::lock_guard<std::mutex> lock(answerMutex);
            if (r.params.value(0) == QStringLiteral("updateStatus")) return AppleScriptReply::ok(status);
            return AppleScriptReply::ok(QString());
        });
    }
    void setStatus(const QString& s) {
        std::lock_guard<std::mutex> lock(answerMutex);
        status = s;
    }
    // One tick that starts a poll, waited for, then the status timer's run if armed.
    void pollOnce() {
        timer()->fireNow();
        timer()->waitForPoll();
        // The outcome of a poll reaches the display through this timer. After a run error it is
        // not armed, and then there is nothing to apply.
        if (timer()->statusTimer()->mode() != AppTimer::ModeOff) timer()->statusTimer()->fireNow();
    }
    void startPreview(const QString& id = QStringLiteral("4242")) {
        // The flag decides what a tick does: set, it polls iTunes; clear, it slides the bar back
        // towards 0.
        display->setPreviewPlaying(true);
        timer()->Start(id, device);
    }
    // Status requests and pauses from the timer share one handler, so the first parameter tells
    // them apart.
    int sent(const char* command) {
        int n = 0;
        for (const auto& c : engine->calls())
            if (c.handler == QStringLiteral("DoSomething") && c.params.value(0) == QLatin1String(command)) ++n;
        return n;
    }

    std::mutex answerMutex;
    QString status;
};

using TimerPreviewParse = TimerPreviewTest;
using TimerPreviewPoll = TimerPreviewTest;
using TimerPreviewSlide = TimerPreviewTest;
using TimerPreviewBars = TimerPreviewTest;

// Hours appear when there are some: 3725 is 1 h, 2 min and 5 s. Whole days are dropped, so 86465
// leaves 65 seconds, "01:05", and a negative time counts as 0.
TEST_F(TimerPreviewParse, TimeText) {
    const struct {
        qint32 seconds;
        const char* text;
    } cases[] = {{0, "00:00"}, {59, "00:59"}, {125, "02:05"}, {3599, "59:59"}, {3725, "01:02:05"},
                 {86400 + 65, "01:05"}, {-3, "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(TimerPreview::timeText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// The fields are track id, duration, position, state and volume. The bar value is the position in
// whole percent of the duration, times 100: 50 of 200 is 25 percent, so 2500, and 199.9 of 200 is
// cut to 99 percent, so 9900.
TEST_F(TimerPreviewParse, StatusFieldsAreClampedAndNeverDivideByZero) {
    const struct {
        const char* answer;
        qint32 position;
        qint32 volume;
        qint32 seconds;
    } cases[] = {
        {"5***200***50***init***70", 2500, 70, 50},
        {"5***200***199.9***init***70", 9900, 70, 199},
        {"0***0***0***init***40", 0, 40, 0},           // no current track
        {"5***0***30***init***40", 0, 40, 30},         // duration 0
        {"5***nan***30***init***40", 0, 40, 30},
        {"5***200***inf***init***40", 0, 40, 0},
        {"5***200***500***init***140", 10000, 100, 500},  // past the end, volume above 100
        {"5***200***-20***init***-4", 0, 0, 0},
        {"5***1e-300***1e300***init***1e300", 10000, 100, std::numeric_limits<qint32>::max()},
        {"5", 0, 0, 0},
        {"", 0, 0, 0},
    };
    // A nan duration costs the bar value but not the 30 seconds, while an inf position makes both
    // 0. In the 1e300 row the quotient is too large for a double, yet the bar stops at 10000 and
    // the seconds at the largest qint32.
    for (const auto& c : cases) {
        const auto st = TimerPreview::parseStatus(QString::fromLatin1(c.answer));
        EXPECT_EQ(st.positionValue, c.position) << c.answer;
        EXPECT_EQ(st.volume, c.volume) << c.answer;
        EXPECT_EQ(st.seconds, c.seconds) << c.answer;
    }
}

TEST_F(TimerPreviewPoll, SameTrackPlayingGoesOn) {
    startPreview();
    setStatus(QStringLiteral("4242***200***50***init***70"));
    pollOnce();
    EXPECT_TRUE(display->PreviewPlaying());
    EXPECT_EQ(timer()->Device(), device);
    // Start sets a period of 1; while the preview goes on it is 400.
    EXPECT_EQ(timer()->period(), 400);
    EXPECT_EQ(display->positionValue(), 2500);
    EXPECT_EQ(display->positionCaption(), QStringLiteral("00:50"));
    EXPECT_EQ(sent("updateStatus"), 1);
    EXPECT_EQ(display->playStopRedraws, 1);
    pollOnce();
    EXPECT_EQ(display->playStopRedraws, 1);  // only when the state changes
}

// Each answer breaks one condition for going on: the state is stopped, the track is not 4242, or
// there is no current track. The timer then lets go of the device.
TEST_F(TimerPreviewPoll, EndsOnStoppedAnotherTrackOrNone) {
    const char* answers[] = {"4242***200***50***stopped***70", "99***200***50***init***70", "0***0***0***init***70"};
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        startPreview();
        setStatus(QString::fromLatin1(answer));
        pollOnce();
        EXPECT_FALSE(display->PreviewPlaying());
        EXPECT_EQ(timer()->Device(), nullptr);
        EXPECT_EQ(timer()->TrackID(), QStringLiteral("4242"));  // kept
        // After a preview ends the timer runs on to slide the bar back, so it is stopped before
        // the next round.
        timer()->Stop();
    }
}

TEST_F(TimerPreviewPoll, AnotherDeviceSelectedPausesITunes) {
    startPreview();
    Globals::setSelectedDevice(std::make_shared<MediaDevice>(DeviceLayer::program()));
    pollOnce();
    EXPECT_EQ(sent("stopPlayback"), 1);
    EXPECT_EQ(sent("updateStatus"), 0);
    EXPECT_FALSE(display->PreviewPlaying());
    EXPECT_EQ(timer()->Device(), nullptr);
}

TEST_F(TimerPreviewPoll, ITunesGoneEndsWithoutSending) {
    startPreview();
    stopStandIn();
    pollOnce();
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_FALSE(display->PreviewPlaying());
}

TEST_F(TimerPreviewPoll, RunErrorChangesNothing) {
    startPreview();
    engine->fail(QStringLiteral("DoSomething"), -600, QStringLiteral("gone"));
    pollOnce();
    EXPECT_TRUE(logged(QStringLiteral("Error playTrack(12.1.3): -600: gone")));
    EXPECT_TRUE(display->PreviewPlaying());
    EXPECT_EQ(timer()->Device(), device);
    EXPECT_EQ(timer()->statusTimer()->mode(), AppTimer::ModeOff);
}

TEST_F(TimerPreviewPoll, StartWithEmptyIdKeepsTrackAndDevice) {
    startPreview(QStringLiteral("4242"));
    timer()->Stop();
    // An empty id leaves the stored pair as it is, so the device passed with it is ignored. With
    // an id, as in the call with "7", both are replaced, even by a null device.
    timer()->Start(QString(), std::make_shared<MediaDevice>(DeviceLayer::program()));
    EXPECT_EQ(timer()->TrackID(), QStringLiteral("4242"));
    EXPECT_EQ(timer()->Device(), device);
    EXPECT_EQ(timer()->mode(), AppTimer::ModeMultiple);
    EXPECT_EQ(timer()->period(), 1);
    timer()->Start(QStringLiteral("7"), nullptr);
    EXPECT_EQ(timer()->TrackID(), QStringLiteral("7"));
    EXPECT_EQ(timer()->Device(), nullptr);
}

TEST_F(TimerPreviewPoll, StalePollAfterStopIsDropped) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false, entered = false;
    // Holds the poll inside the engine until the test sets release. entered reports that the poll
    // is here, and cv.wait gives up the mutex meanwhile, so the test can take it.
    engine->on(QStringLiteral("DoSomething"), [&](const AppleScriptRequest&) {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        // Applied, this answer would end the preview and move the bar to 7500, so a late result
        // that got through would show.
        return AppleScriptReply::ok(QStringLiteral("4242***200***150***stopped***10"));
    });
    startPreview();
    timer()->fireNow();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    EXPECT_TRUE(timer()->pollRunning());
    timer()->fireNow();  // a poll still runs: no second one
    timer()->Stop();     // returns while the poll waits
    {
        std::lock_guard<std::mutex> lock(m);
        // Set after Stop has returned: a Stop that waited for its poll would hang before this
        // line.
        release = true;
    }
    cv.notify_all();
    // The handler uses m, cv and the flags by reference, so the poll has to end before they go out
    // of scope.
    timer()->waitForPoll();
    EXPECT_EQ(engine->count(QStringLiteral("DoSomething")), 1);
    EXPECT_TRUE(display->PreviewPlaying());
    EXPECT_EQ(timer()->Device(), device);
    EXPECT_EQ(timer()->PositionValue(), 0);
    EXPECT_EQ(timer()->statusTimer()->mode(), AppTimer::ModeOff);
}

TEST_F(TimerPreviewSlide, FromFullBarInStepsOfTenToZero) {
    display->setPositionValue(10000);
    display->setPositionCaption(QStringLiteral("03:20"));
    timer()->Start(QString(), nullptr);
    std::vector<qint32> seen;
    // 10000 in steps of 10 takes 1000 ticks. The 999th leaves 10, at seen[998], and the one that
    // reaches 0 also stops the timer and clears the caption. The limit of 2000 ends the loop if
    // the timer does not.
    while (timer()->mode() != AppTimer::ModeOff && seen.size() < 2000) {
        timer()->fireNow();
        seen.push_back(display->positionValue());
    }
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(seen.front(), 9990);
    EXPECT_EQ(seen[998], 10);
    EXPECT_EQ(seen.back(), 0);
    EXPECT_EQ(display->positionCaption(), QString());
    EXPECT_EQ(timer()->period(), 1);
}

TEST_F(TimerPreviewSlide, StepOfHundredWhenBusyQuittingOrWithoutDevice) {
    struct Case {
        const char* name;
        std::function<void()> set;
        qint32 after;
    };
    const Case cases[] = {
        {"idle device", [] {}, 4990},
        {"no device", [] { Globals::setSelectedDevice(nullptr); }, 4900},
        {"reading", [&] { device->ReadingF = true; }, 4900},
        {"transferring", [&] { device->TransferringF = true; }, 4900},
        {"quitting", [] { App::Quitting.set(); }, 4900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Globals::setSelectedDevice(device);
        device->ReadingF = false;
        device->TransferringF = false;
        // Quitting belongs to the program, not to the fixture, so it is cleared before each row
        // and again after the loop; left set, it could reach later tests.
        App::Quitting.resetForTests();
        c.set();
        display->setPositionValue(5000);
        timer()->Start(QString(), nullptr);
        timer()->fireNow();
        EXPECT_EQ(display->positionValue(), c.after);
    }
    App::Quitting.resetForTests();
}

TEST_F(TimerPreviewSlide, BarAlreadyAtZeroStopsAtOnce) {
    display->setPositionCaption(QStringLiteral("00:10"));
    timer()->Start(QString(), nullptr);
    timer()->fireNow();
    EXPECT_EQ(timer()->mode(), AppTimer::ModeOff);
    EXPECT_EQ(display->positionCaption(), QString());
}

TEST_F(TimerPreviewBars, PositionOnlyMovesForwardAndVolumeTakeRule) {
    startPreview();
    display->setPositionValue(6000);  // the user moved it forward
    setStatus(QStringLiteral("4242***100***30***init***40"));
    pollOnce();
    // 30 of 100 s would be 3000, behind the bar at 6000, so the bar stays while the caption
    // follows iTunes.
    EXPECT_EQ(display->positionValue(), 6000);
    EXPECT_EQ(display->positionCaption(), QStringLiteral("00:30"));
    // Volume bar at 0 at the first status: equal to the last value (0), nothing taken.
    EXPECT_EQ(display->volumeValue(), 0);

    // Each check remembers the bar as it was before a volume was taken: 0, then 2000, 4000 and
    // 5500. A take sets the bar to the volume times 100, so the next check sees a change and takes
    // again, until bar and remembered value agree.
    display->setVolumeValue(2000);  // the user moved it: the next status takes iTunes' volume
    pollOnce();
    EXPECT_EQ(display->volumeValue(), 4000);
    setStatus(QStringLiteral("4242***100***70***init***55"));
    pollOnce();  // the take changed the bar: take again
    EXPECT_EQ(display->volumeValue(), 5500);
    EXPECT_EQ(display->positionValue(), 7000);
    pollOnce();  // changed since the last check (4000): taken once more, the same value
    setStatus(QStringLiteral("4242***100***71***init***90"));
    pollOnce();  // unchanged since the last check: iTunes' own change is not shown
    EXPECT_EQ(display->volumeValue(), 5500);
}

TEST_F(TimerPreviewBars, NothingChangesWhileQuitting) {
    startPreview();
    setStatus(QStringLiteral("4242***100***30***init***40"));
    // The status would give 3000 and "00:30"; while Quitting is set, bar and caption stay as they
    // were.
    App::Quitting.set();
    pollOnce();
    App::Quitting.resetForTests();
    EXPECT_EQ(display->positionValue(), 0);
    EXPECT_EQ(display->positionCaption(), QString());
}

// ---------------------------------------------------------------- with the stand-in

// A preview plays in the in-process stand-in on a clock the test moves, is followed, ends
// when iTunes pauses and slides back; an unknown id leaves the stand-in unmuted.
TEST_F(TimerPreviewPoll, FollowsAPreviewInTheStandIn) {
    const QString libFolder = TestEnv::freshFolder(QStringLiteral("preview-lib")).posixPath();
    QString error;
    auto lib = StandInLibrary::open(libFolder, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    const qint64 track = lib->addTrack({libFolder + QStringLiteral("/song.mp3"),
                                        {{"name", QStringLiteral("Song")}, {"finish", 200.0}}});
    // The service reads this clock through a reference, also from the thread of a poll, hence
    // atomic.
    std::atomic<qint64> nowMs{1'000'000};
    auto service = std::make_shared<StandInService>(std::move(lib), nullptr, [&] { return nowMs.load(); });
    AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));
    // A play names its source by id, so the device needs this library's own in place of 77.
    device->setITunesSourceID(QString::number(service->librarySourceId()));
    preview->iTunesInstance_check(true);

    preview->Track_play(device, QString::number(track + 1000));
    EXPECT_TRUE(logged(QStringLiteral("Error playTrack(12.1.3): -1728: Can’t get track id %1.").arg(track + 1000)));
    EXPECT_FALSE(service->player().mute);
    EXPECT_FALSE(display->PreviewPlaying());

    preview->Track_play(device, QString::number(track));
    ASSERT_TRUE(display->PreviewPlaying());
    EXPECT_EQ(display->positionValue(), 2400);
    EXPECT_FALSE(service->player().mute);
    nowMs += 10'000;  // from 50 s (a quarter) to 60 s
    pollOnce();
    EXPECT_TRUE(display->PreviewPlaying());
    // 60 of 200 s is 30 percent, so 3000, ahead of 2400: the bar moves.
    EXPECT_EQ(display->positionValue(), 3000);
    EXPECT_EQ(display->positionCaption(), QStringLiteral("01:00"));

    preview->Playback_pause();
    pollOnce();
    EXPECT_FALSE(display->PreviewPlaying());
    int ticks = 0;
    // The poll that ended the preview left the timer running, and each tick now takes 10 off the
    // bar. The limit ends the loop if the timer does not stop.
    while (timer()->mode() != AppTimer::ModeOff && ticks < 1000) {
        timer()->fireNow();
        ++ticks;
    }
    EXPECT_EQ(ticks, 300);  // 3000 in steps of 10
    EXPECT_EQ(display->positionValue(), 0);
    EXPECT_EQ(display->positionCaption(), QString());
    EXPECT_EQ(display->playStopRedraws, 2);  // the stop picture, then the play picture
}

}  // namespace
