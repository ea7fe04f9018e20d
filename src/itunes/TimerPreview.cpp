/*
 * Drives the preview bars from two timers and a worker. Event_Action ticks on the main thread and
 * starts a Status_poll, which asks iTunes for its state and stores the parsed answer under mutex_.
 * The poll then arms the status timer, whose action copies those values to the display. Each poll
 * carries the generation it was started with, and one that no longer matches may not publish or
 * end anything. Once the playing flag is clear, the same ticks run the position bar down to 0 and
 * switch the timer off.
 */
#include "itunes/TimerPreview.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/App.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/PreviewDisplay.h"

namespace {

// A real to a whole number held to [lo, hi]; NaN gives lo.
qint32 clampToInt(double v, qint32 lo, qint32 hi) {
    // The negated test also catches NaN, since its comparisons are false. Both bounds are checked
    // before the cast because converting an out-of-range double to an integer is undefined.
    if (!(v >= lo)) return lo;
    if (v >= hi) return hi;
    return qint32(v);
}

// A missing, blank or unreadable field counts as 0. Texts such as "nan" and "inf" do convert, so
// callers still have to check for finite values.
double realField(const QStringList& fields, int index) {
    const QString text = fields.value(index).trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0;
}

}  // namespace

TimerPreview::TimerPreview(QString name, int periodMs, QObject* parent)
    : AppTimer(std::move(name), periodMs, {}, parent) {
    statusTimer_ = std::make_unique<AppTimer>(QStringLiteral("PreviewStatusTimer"), 1,
                                              [this](AppTimer&) { StatusTimer_Action(); });
    // The base class starts with an empty action; the real one is set last, when the status timer
    // already exists.
    setAction([this](AppTimer&) { Event_Action(); });
}

TimerPreview::~TimerPreview() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    // Joined outside the lock: a poll needs mutex_ to finish, so waiting while holding it would
    // deadlock.
    joinPoll();
}

void TimerPreview::Start(const QString& trackID, const std::shared_ptr<MediaDevice>& device) {
    if (!trackID.isEmpty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        trackID_ = trackID;
        device_ = device;
    }
    // The short period brings the first tick at once; Event_Action stretches it to 400 ms while
    // the preview plays.
    setPeriod(1);
    setMode(ModeMultiple);
}

void TimerPreview::Stop() {
    setMode(ModeOff);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shares the lock with the poll's check and arming. A poll either armed the status timer
        // earlier, and it is switched off here, or it sees the new generation and drops its
        // answer.
        ++generation_;
        statusTimer_->setMode(ModeOff);
    }
    setPeriod(1);
}

QString TimerPreview::TimeText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeText_;
}
qint32 TimerPreview::PositionValue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return positionValue_;
}
qint32 TimerPreview::Volume() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}
QString TimerPreview::TrackID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trackID_;
}
std::shared_ptr<MediaDevice> TimerPreview::Device() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null once the preview has ended or the device is gone, as only a weak reference is kept.
    return device_.lock();
}

QString TimerPreview::timeText(qint32 seconds) {
    const qint32 s = std::max(seconds, 0);
    const auto two = [](qint32 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    // 3725 gives "01:02:05"; 125 gives "00:02:05", cut to "02:05". The prefix is cut once, so 0
    // still shows "00:00".
    QString text = two((s / 3600) % 24) + QLatin1Char(':') + two((s / 60) % 60) + QLatin1Char(':') + two(s % 60);
    if (FileStringUtils::startsWith(text, QStringLiteral("00:"))) text = text.mid(3);
    return text;
}

TimerPreview::Status TimerPreview::parseStatus(const QString& answer) {
    // "42***200***50***init***75" gives position 50 * 100 / 200 = 25 percent, so bar value 2500,
    // volume 75 and 50 seconds. The percentage is truncated before the final scaling, so the bar
    // moves in steps of 100. Absent fields read as empty or 0.
    const QStringList fields = answer.split(QStringLiteral("***"));
    Status st;
    st.trackID = fields.value(0);
    const double duration = realField(fields, 1);
    const double position = realField(fields, 2);
    st.state = fields.value(3);
    const double volume = realField(fields, 4);
    // No current track answers a duration of 0: show the start rather than divide by it.
    if (std::isfinite(duration) && std::isfinite(position) && duration > 0)
        st.positionValue = clampToInt(position * 100.0 / duration, 0, 100) * 100;
    st.volume = clampToInt(volume, 0, 100);
    st.seconds = std::isfinite(position) ? clampToInt(position, 0, std::numeric_limits<qint32>::max()) : 0;
    return st;
}

QStringList TimerPreview::doSomethingSource() {
    // The order of the returned fields and the "***" separator must match parseStatus. Any player
    // state other than paused or stopped is reported as "init", and without a current track the id
    // and duration are "0".
    return {QStringLiteral("on DoSomething(command)"),
            QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("if command is \"updateStatus\" then"),
            QStringLiteral(" try"),
            QStringLiteral("  set trackID to id of current track"),
            QStringLiteral("  set trackDuration to finish of current track"),
            QStringLiteral(" on error"),
            QStringLiteral("  set trackID to \"0\""),
            QStringLiteral("  set trackDuration to \"0\""),
            QStringLiteral(" end"),
            QStringLiteral(" set pState to \"init\""),
            QStringLiteral(" set pPosition to \"0\""),
            QStringLiteral(" if player state is in {paused,stopped} then set pState to \"stopped\""),
            QStringLiteral(" if player position is not missing value then set pPosition to player position"),
            QStringLiteral(" return (trackID & \"***\" & trackDuration & \"***\" & pPosition & \"***\" & pState & "
                           "\"***\" & sound volume) as text"),
            QStringLiteral("end"),
            QStringLiteral("if command is \"stopPlayback\" then"),
            QStringLiteral(" pause"),
            QStringLiteral(" return"),
            QStringLiteral("end"),
            QString(),
            QString(),
            QStringLiteral("end tell"),
            QStringLiteral("end DoSomething")};
}

void TimerPreview::joinPoll() {
    Work::wait(poll_);
}

void TimerPreview::waitForPoll() { joinPoll(); }

void TimerPreview::Event_Action() {
    PreviewDisplay* d = display_.load();
    if (!d) {
        setMode(ModeOff);
        return;
    }
    if (d->PreviewPlaying()) {
        if (!pollRunning_.load()) {
            // Redraws the picture only on the change to playing, not at every tick.
            if (!wasPlaying_) d->redrawPlayStop();
            wasPlaying_ = true;
            joinPoll();  // the previous poll has ended; release its thread
            quint64 generation = 0;
            {
                // Taken before the poll starts, so a Stop from here on makes that poll stale.
                std::lock_guard<std::mutex> lock(mutex_);
                generation = generation_;
            }
            // Set before the worker starts: a quick poll could otherwise clear the flag first, and
            // setting it afterwards would block all later polls.
            pollRunning_ = true;
            poll_ = Work::run(QStringLiteral("TimerPreview.Status_poll"), [this, generation] {
                // Clears the flag however Status_poll returns, early exits included.
                struct Done {
                    std::atomic<bool>& flag;
                    ~Done() { flag = false; }
                } done{pollRunning_};
                Status_poll(generation);
            });
        }
        setPeriod(400);
        return;
    }
    if (wasPlaying_) d->redrawPlayStop();
    wasPlaying_ = false;
    const auto device = Globals::SelectedDevice();
    const bool fast = !device || device->ReadingF.load() || device->TransferringF.load() || App::Quitting.load();
    // The slide back takes 10 per tick, or 100 when there is no device, it is busy or the program
    // is quitting. From 2500 that is 250 ticks or 25.
    const qint32 n = d->positionValue() - (fast ? 100 : 10);
    if (n > 0) {
        d->setPositionValue(n);
        if (period() != 1) setPeriod(1);
    } else {
        d->setPositionValue(0);
        d->setPositionCaption(QString());
        setMode(ModeOff);
    }
}

void TimerPreview::StatusTimer_Action() {
    if (App::Quitting.load()) return;
    PreviewDisplay* d = display_.load();
    if (!d) return;
    QString text;
    qint32 position = 0, volume = 0;
    {
        // Copies the values and releases the lock before calling the display, so no display code
        // runs under mutex_ here.
        std::lock_guard<std::mutex> lock(mutex_);
        text = timeText_;
        position = positionValue_;
        volume = volume_;
    }
    // The bar only moves forward here: a polled 2500 leaves a bar at 3000 alone.
    if (d->positionValue() < position) d->setPositionValue(position);
    d->setPositionCaption(text);
    const qint32 current = d->volumeValue();
    if (current != lastVolumeSliderValue_) {
        lastVolumeSliderValue_ = current;
        d->setVolumeValue(volume * 100);
    }
}

void TimerPreview::Status_poll(quint64 generation) {
    const auto bridge = Globals::iTunes();
    // Without a bridge the playing flag stays set, so a later tick tries again.
    if (!bridge) return;

    HandlerCall call;
    // The slot is shared by successive polls without a lock; this holds because only one poll runs
    // at a time.
    call.slot = &script_;
    call.tag = QStringLiteral("TimerPreview");
    call.sourceLines = [] { return doSomethingSource(); };
    call.handler = QStringLiteral("DoSomething");

    // Ends the preview unless Stop came in between; the last values are shown once more.
    const auto endPreview = [&] {
        // The check and the clearing of the flag happen under one lock, so setDisplay(nullptr)
        // cannot detach the display between them. Callers must not hold mutex_ already.
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_) return;
        device_.reset();
        if (PreviewDisplay* d = display_.load()) d->setPreviewPlaying(false);
        statusTimer_->setMode(ModeSingle);
    };

    std::shared_ptr<MediaDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device = device_.lock();
    }
    const auto selected = Globals::SelectedDevice();
    // No selected device ends the preview even when the remembered one has expired too and both
    // pointers are null.
    if (!selected || selected != device) {
        call.params = {QStringLiteral("stopPlayback")};
        call.runError = HandlerCall::RunError::Caller;
        // A script that did not compile leaves the preview marked as playing, so the next tick
        // sends the pause again.
        if (bridge->runHandler(call).stage == HandlerOutcome::Stage::CompileFailed) return;
        endPreview();
        return;
    }
    // Checked before asking for the status, since a tell block can launch an application that is
    // not running.
    if (!bridge->iTunes_isRunning()) {
        endPreview();
        return;
    }
    call.params = {QStringLiteral("updateStatus")};
    call.runError = HandlerCall::RunError::Report;
    call.runErrorText = QStringLiteral("playTrack");
    const HandlerOutcome out = bridge->runHandler(call);
    if (!out.ok()) return;  // logged; the next tick polls again

    const Status st = parseStatus(out.result);
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the first field is written, so a stale answer leaves no trace.
    if (generation != generation_) return;
    positionValue_ = st.positionValue;
    volume_ = st.volume;
    timeText_ = timeText(st.seconds);
    if (st.state != QLatin1String("stopped") && st.trackID == trackID_) {
        statusTimer_->setMode(ModeSingle);
        return;
    }
    // The same steps as endPreview, written out because mutex_ is already held and is not
    // recursive. The values stored above are still shown once.
    device_.reset();
    if (PreviewDisplay* d = display_.load()) d->setPreviewPlaying(false);
    statusTimer_->setMode(ModeSingle);
}

#include "moc_TimerPreview.cpp"
