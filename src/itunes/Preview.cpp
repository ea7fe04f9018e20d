// The preview commands: reading the device's track ids in iTunes, playing one of them,
// pausing, volume and position. The running preview is followed by TimerPreview.
#include <QStringList>
#include <algorithm>
#include <functional>

#include "core/Services.h"
#include "core/Logger.h"
#include "core/Threads.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/PreviewDisplay.h"
#include "itunes/TimerPreview.h"

// Each player command pairs an AppleScript handler, kept here as source lines, with a HandlerCall
// that names it and carries its parameters as text to runHandler. Volume, pause and position are
// single calls. Playing a track takes two rounds of work and following step: the first checks the
// track id and the state of iTunes, the second runs the script and then starts the timer. Where
// the checks find the ids missing or outdated, the preview data are read again and nothing is
// played in that run.
QStringList ITunesBridge::setVolumeSource() {
    return {QStringLiteral("on SetVolume(percentValue)"), QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("set sound volume to (percentValue as number)"), QStringLiteral("end tell"),
            QStringLiteral("end SetVolume")};
}

QStringList ITunesBridge::pauseSource() {
    return {QStringLiteral("on Pause(unused)"), QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("pause"), QStringLiteral("end tell"), QStringLiteral("end Pause")};
}

// The sound is muted until the player stands at a quarter of the track, so the jump from the
// beginning is not heard; div drops the fraction, so a finish of 241 seconds gives 60. The track
// is looked up outside the "ignoring application responses" blocks, because inside them an unknown
// id would raise no error, and Track_play relies on that error to read the ids again.
QStringList ITunesBridge::playTrackSource() {
    return {QStringLiteral("on playTrack(sourceID, trackID)"),
            QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("ignoring application responses"),
            QStringLiteral("  set mute to true"),
            QStringLiteral("end ignoring"),
            QStringLiteral("set tr to track id trackID of source id sourceID"),
            QStringLiteral("tell tr to set dur to finish"),
            QStringLiteral("ignoring application responses"),
            QStringLiteral("tell tr  to play with once"),
            QStringLiteral("end ignoring"),
            QStringLiteral("ignoring application responses"),
            QStringLiteral("set player position to (dur div 4)"),
            QStringLiteral("end ignoring"),
            QStringLiteral("if video kind of tr is not none then"),
            QStringLiteral(" if ((count of browser windows) > 1) or (index of browser window 1 = 2) then"),
            QStringLiteral("  ignoring application responses"),
            QStringLiteral("   set visible of browser window 1 to false"),
            QStringLiteral("  end ignoring"),
            QStringLiteral(" end if"),
            QStringLiteral(" activate"),
            QStringLiteral("end if"),
            QStringLiteral("ignoring application responses"),
            QStringLiteral("tell tr to play with once"),
            QStringLiteral("  set mute to false"),
            QStringLiteral("end ignoring"),
            QStringLiteral("end tell"),
            QStringLiteral("end playTrack")};
}

// The value is a percentage of the track's finish, not seconds: 25 on a 200 second track moves to
// second 50. Without a player position or a current track the handler returns quietly instead of
// failing.
QStringList ITunesBridge::setTrackPositionSource() {
    return {QStringLiteral("on SetTrackPosition(percentValue)"),
            QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("set curPos to player position"),
            QStringLiteral("if curPos = missing value then return "),
            QStringLiteral("try"),
            QStringLiteral("current track"),
            QStringLiteral("on error"),
            QStringLiteral("return"),
            QStringLiteral("end try"),
            QStringLiteral("set trackLength to finish of current track"),
            QStringLiteral("set player position to (trackLength / 100) * (percentValue as number)"),
            QStringLiteral("end tell"),
            QStringLiteral("end SetTrackPosition")};
}

bool ITunesBridge::previewSource_find(const std::shared_ptr<MediaDevice>& device) {
    return iTunesDevice_find(device);
}

void ITunesBridge::previewTrackIDs_get(const std::shared_ptr<MediaDevice>& device) { DeviceTrackIDs_get(device); }

// Works on the calling thread and can block it for seconds while iTunes starts and answers. The
// flag only decides whether the two log lines are meant for the user; the steps are the same. An
// early return leaves out the closing "Done.".
void ITunesBridge::PreviewData_get(bool toUser) {
    // 1. Nothing to look for without a selected device (its source is what is looked up),
    //    nor while it is being read.
    const auto device = chosenDevice();
    if (!device || device->ReadingF.load()) return;
    // 2.
    const QString flags = toUser ? QStringLiteral("toUser") : QString();
    Logger::lg(QStringLiteral("Getting preview data from iTunes..."), flags);
    // 3.
    if (!iTunes_isRunning()) {
        // The launch is refused once the quit has begun, or when the existing iTunes preferences
        // could not be backed up.
        if (!iTunes_launchAfterBackup()) return;
        // Gives an iTunes just started time to come up before it is asked whether it responds.
        sleep(3000, Threads::isMainThread());
    }
    // 4.
    if (!iTunes_isResponsive(10, 3)) return;
    // 5.
    iTunesInstance_check(true);
    // 6.
    if (previewSource_find(device)) previewTrackIDs_get(device);
    // 7.
    Logger::lg(QStringLiteral("Done."), flags);
}

// Out of range values are clamped rather than refused: 130 becomes 100 and -5 becomes 0.
void ITunesBridge::Volume_set(qint32 volume) {
    HandlerCall call;
    call.gate = HandlerCall::Gate::Running;
    call.slot = &setVolumeSlot_;
    call.tag = QStringLiteral("SetVolume");
    call.sourceLines = [this] { return previewLines(setVolumeSource()); };
    // Must match the name after "on" in the source lines; the tag is a separate text and may
    // differ, as it does for the pause.
    call.handler = QStringLiteral("SetVolume");
    call.params = {QString::number(std::clamp(volume, 0, 100))};
    call.runErrorText = QStringLiteral("SetVolume");
    runHandler(call);
}

void ITunesBridge::Playback_pause() {
    HandlerCall call;
    call.gate = HandlerCall::Gate::Running;
    call.slot = &pauseSlot_;
    call.tag = QStringLiteral("TrackPause");
    call.sourceLines = [this] { return previewLines(pauseSource()); };
    call.handler = QStringLiteral("Pause");
    // The handler declares one parameter, so one value has to be passed although the script does
    // not use it.
    call.params = {QString()};
    call.runErrorText = QStringLiteral("stopping playback");
    runHandler(call);
}

void ITunesBridge::TrackPosition_set(qint32 position) {
    HandlerCall call;
    call.gate = HandlerCall::Gate::Running;
    call.slot = &setTrackPositionSlot_;
    call.tag = QStringLiteral("SetTrackPosition");
    call.sourceLines = [this] { return previewLines(setTrackPositionSource()); };
    call.handler = QStringLiteral("SetTrackPosition");
    call.params = {QString::number(std::clamp(position, 0, 100))};
    call.runErrorText = QStringLiteral("SetTrackPosition");
    runHandler(call);
}

// With steps given, their runner decides when and on which thread each part runs, so this may
// return before anything has played. What the later parts need is therefore captured by value, and
// the object itself must outlive them.
void ITunesBridge::Track_play(const std::shared_ptr<MediaDevice>& device, const QString& trackID,
                              const PreviewSteps& given) {
    // Without given steps everything runs inline: the work, then its step with true. Either may be
    // empty, as the step of the PreviewData_get request below is. An exception from the work
    // leaves through the caller and its step is not run.
    const PreviewSteps steps = given ? given
                                     : PreviewSteps([](const QString&, std::function<void()> work,
                                                       std::function<void(bool)> step) {
                                           if (work) work();
                                           if (step) step(true);
                                       });
    const auto display = PreviewDisplay::current();
    // What the checks found; written by the work, read by the step after it.
    enum class Next { Nothing, AskLaunch, Play };
    // Nothing is the default, so a work that returns early makes the following step end without
    // playing.
    struct Found {
        Next next = Next::Nothing;
        HandlerOutcome played;
    };
    // Shared by the work and step of both rounds, which may run after this function's own locals
    // are gone.
    const auto found = std::make_shared<Found>();
    steps(
        QStringLiteral("ITunesBridge.Track_play"),
        [this, found, trackID] {
            // 1. Missing data.
            if (trackID.isEmpty()) {
                Logger::lg(QStringLiteral("Error: data missing for preview."));
                // With iTunes running the ids are read at once; otherwise an empty id falls
                // through to the launch question below.
                if (iTunes_isRunning()) {
                    PreviewData_get(true);
                    return;
                }
            }
            // 2. iTunes not running: the user is asked on the display's thread.
            if (!iTunes_isRunning()) {
                found->next = Next::AskLaunch;
                return;
            }
            // 3. iTunes started anew since the preview data were read.
            if (!iTunesInstance_check(false)) {
                // Ids read from the earlier iTunes cannot be relied on in the new one, so they are
                // read again instead of playing this one.
                PreviewData_get(true);
                return;
            }
            found->next = Next::Play;
        },
        [this, steps, display, found, device, trackID](bool ok) {
            if (!ok) return;
            if (found->next == Next::AskLaunch) {
                // Agreeing starts iTunes and reads the ids but does not play the track; that takes
                // another call with an id from the new data.
                if (display->askLaunchITunes())
                    steps(QStringLiteral("ITunesBridge.PreviewData_get"), [this] { PreviewData_get(true); }, {});
                return;
            }
            if (found->next != Next::Play) return;
            // 4., 5.
            if (TimerPreview* timer = display->previewTimer()) timer->Stop();
            // Done after the old timer is stopped and before the script runs, so the timer of the
            // previous preview no longer follows along.
            display->setPositionValue(2400);
            // 6., 7.
            steps(
                QStringLiteral("ITunesBridge.Track_play"),
                [this, found, device, trackID] {
                    HandlerCall call;
                    // Unlike the other commands this one sets no gate; the first round has already
                    // checked that iTunes runs.
                    call.slot = &playTrackSlot_;
                    call.tag = QStringLiteral("TrackPlay");
                    call.sourceLines = [this] { return previewLines(playTrackSource()); };
                    call.handler = QStringLiteral("playTrack");
                    // The order follows the handler's parameters, source before track; without a
                    // device the source id is empty.
                    call.params = {device ? device->iTunesSourceID() : QString(), trackID};
                    call.runErrorText = QStringLiteral("playTrack");
                    found->played = runHandler(call);
                    // 8.
                    const HandlerOutcome& out = found->played;
                    // An id iTunes no longer knows shows up as this message. The ids are then read
                    // again without telling the user, and the failed track is not retried. The
                    // apostrophe is the typographic one, U+2019; a straight one would not match.
                    if (out.stage == HandlerOutcome::Stage::RunFailed &&
                        out.error.Message.contains(QStringLiteral("Can\u2019t get track id"), Qt::CaseInsensitive))
                        PreviewData_get(false);
                },
                [display, found, device, trackID](bool workOk) {
                    // 9.
                    if (!workOk || !found->played.ok()) return;
                    // Reached only when the script succeeded, so a failed start neither marks a
                    // preview as playing nor starts the timer.
                    display->setPreviewPlaying(true);
                    if (TimerPreview* timer = display->previewTimer()) timer->Start(trackID, device);
                });
        });
}
