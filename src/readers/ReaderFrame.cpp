#include "readers/ReaderFrame.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Services.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "platform/memory/HeapTuning.h"
#include "readers/ReaderCommon.h"
#include "settings/Prefs.h"

namespace {

void deleteTimerLater(AppTimer* t) {
    if (!t) return;
    // A reader dropped while the application object is going (its last reference was in a
    // queued call Qt now discards, under the queue's lock) can post nothing: deleteLater
    // would wait for that lock for ever. The timer is the main thread's, as is this call then.
    if (QCoreApplication::closingDown() && t->thread() == QThread::currentThread()) {
        delete t;
        return;
    }
    t->deleteLater();
}

// Drops a reference to the reader on the main thread, after the current event.
void releaseLater(std::shared_ptr<void> self) {
    if (!self) return;
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [self] {}, Qt::QueuedConnection);
}

}  // namespace

ReaderFrame::ReaderFrame(const QString& timerName, std::function<void()> tick)
    : progressTimer_(nullptr, &deleteTimerLater) {
    progressTimer_.reset(new AppTimer(timerName, 0, [tick = std::move(tick)](AppTimer&) { tick(); }));
}

ReaderFrame::~ReaderFrame() = default;

QString ReaderFrame::lastFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex_);
    return lastFailure_;
}

QString ReaderFrame::readFailure() const {
    std::lock_guard<std::mutex> lock(failureMutex_);
    return readFailure_;
}

bool ReaderFrame::afterRead(MediaDevice& device, const std::function<bool()>& cancelled, QString* step) {
    if (cancelled()) return false;
    const DeviceLayer::LibraryStep library = device.layer().libraryStep();
    if (library && !library(device, cancelled)) return false;

    if (step) *step = QStringLiteral("foreground");
    const Services& services = device.services();
    auto prefs = services.prefs();
    if (prefs && prefs->appToForegroundAfterCopyF()) {
        if (const AppConstants* c = services.constants()) SystemUtils::process_bringToFront(c->bundleIdentifier);
    }
    return true;
}

bool ReaderFrame::deviceStillChosen() const {
    if (stillChosen_) return stillChosen_();
    return !device_ || device_->layer().anyDeviceChosen();
}

int ReaderFrame::readerDebugLevel() const { return device_ ? device_->services().debug().reader.load() : 0; }

const AppConstants* ReaderFrame::constants() const { return device_ ? device_->services().constants() : nullptr; }

void ReaderFrame::noteFailure(const QString& text) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    lastFailure_ = text;
    readFailure_ = text;
}

void ReaderFrame::noteWarning(const QString& text) {
    std::lock_guard<std::mutex> lock(failureMutex_);
    lastFailure_ = text;
}

void ReaderFrame::startThread(std::shared_ptr<void> self, std::shared_ptr<MediaDevice> device,
                              const QString& threadName) {
    device_ = std::move(device);
    keepAlive_ = self;
    startedByStart_ = true;
    threadRunning_ = true;
    requireObject(device_, "device")
        ->AdoptWorker(Work::runLong(threadName, [self = std::move(self), this] {
            MediaDevice::WorkerScope scope(*device_);
            ReaderThread_Run();
        }));
}

void ReaderFrame::ReaderThread_Run() {
    const auto display = ReaderCommon::readDisplay();
    QString step = QStringLiteral("start");
    // The closing steps run however the body ends, so Cancel never waits on a ReadingF
    // that nobody clears and no database stays open on the device.
    EndGuard guard(*this, [&] { endSteps(display); });
    try {
        runSteps(step, display);
    } catch (const EndException&) {
        throw;  // the guard still clears ReadingF
    } catch (const ThreadEndException&) {
        throw;
    } catch (const RuntimeException& e) {
        reportThreadFailure(e, step);
    } catch (const std::exception& e) {
        reportThreadFailure(toRuntimeException(e), step);
    }
}

void ReaderFrame::reportThreadFailure(const RuntimeException& e, const QString& step) {
    ExceptionReporter::HandleException(e, QStringLiteral("ReaderThread_Run"), step, true, true, true);
}

void ReaderFrame::startProgressTimer() {
    if (!startedByStart_) return;
    // The mode is set before the flag, so whoever sees the flag sees the timer on (the
    // QTimer itself starts on the main thread).
    progressTimer_->setPeriod(250);
    progressTimer_->setMode(AppTimer::ModeMultiple);
    timerStarted_ = true;
}

void ReaderFrame::threadEnded() {
    // The read's windows, text pools and chunk buffers are freed by now but their pages
    // sit between the items kept; a transfer after the read would add its own on top.
    HeapTuning::releaseFreePages();
    threadRunning_ = false;
    // Without a timer nothing else lets the reader go (keepAlive_ keeps it valid until
    // the queued call has run).
    if (startedByStart_ && !timerStarted_.load()) {
        Threads::postTo(QCoreApplication::instance(), [this] { releaseLater(std::move(keepAlive_)); });
    }
}

void ReaderFrame::progressTick(const std::function<int()>& progress, const std::function<bool()>& endedCancelled) {
    const auto display = ReaderCommon::readDisplay();
    if ((device_ && device_->services().quitting().load()) || (display && display->FastQuit())) return;
    // A read left behind by a cancel (its device gone) ends unseen: the window may show
    // another device's read by now.
    if (device_ && device_->leftBehind()) {
        if (threadRunning_.load()) return;
        progressTimer_->setMode(AppTimer::ModeOff);
        releaseLater(std::move(keepAlive_));
        return;
    }
    if (display) display->DeviceReadProgress_set(progress());
    if (threadRunning_.load()) return;

    progressTimer_->setMode(AppTimer::ModeOff);
    if (display) {
        display->DeviceReadProgress_set(endedCancelled() ? 0 : 100);
        display->BuildSidebar(QString());
    }
    if (AppTimer* done = MediaDevice::DatabaseDoneTimer.load()) done->setMode(AppTimer::ModeMultiple);
    // Nothing calls the reader after this tick; let it go once the tick has returned.
    releaseLater(std::move(keepAlive_));
}
