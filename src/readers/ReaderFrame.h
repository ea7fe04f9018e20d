#pragma once
// The lifecycle the device database readers share: the worker thread started by Start,
// the 250 ms progress timer on the main thread, the reference a reader keeps to itself
// while that timer may still tick, the closing steps that run however the thread body
// ends, and the last failure a pass reported.
//
// A reader derives from ReaderFrame and from std::enable_shared_from_this of itself;
// the frame holds the device and the self-reference and runs the thread body, the
// reader does the reading (runSteps) and the closing (endSteps).
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppConstants;
class AppTimer;
class DeviceLayer;
class MediaDevice;
class ReadDisplay;
class RuntimeException;

class ReaderFrame {
public:
    ReaderFrame(const ReaderFrame&) = delete;
    ReaderFrame& operator=(const ReaderFrame&) = delete;

    // The whole read on the calling thread (the worker thread's body; tools and tests call
    // it directly): runSteps, then endSteps however it ends. A failure is reported with
    // the step it stopped in; the end exceptions go on unchanged, to the thread's end.
    void ReaderThread_Run();

    bool threadRunning() const { return threadRunning_.load(); }
    AppTimer* progressTimer() const { return progressTimer_.get(); }
    // The last failure or warning the reader reported (method, step, message); empty when none.
    QString lastFailure() const;
    // The last failure only: a warning (a side file the read can do without) is no
    // failure of the read. Empty when the read ran to its end.
    QString readFailure() const;

    // Whether the device is still wanted, asked before each row: by default whether the
    // device layer's window has a device chosen (it stops a read like a cancel when it has
    // none). A read without a window (tools) gives one answering true. Before the start.
    void setStillChosen(std::function<bool()> stillChosen) { stillChosen_ = std::move(stillChosen); }

    // The reader debug level of the device's services; 0 before a device is set.
    int readerDebugLevel() const;
    // The program's constants of the device's services; nullptr before a device is set or
    // before the start made them.
    const AppConstants* constants() const;


protected:
    // Makes the progress timer (not started), ticking `tick`; main thread.
    ReaderFrame(const QString& timerName, std::function<void()> tick);
    virtual ~ReaderFrame();

    // Keeps the device and `self`, marks the thread running and starts ReaderThread_Run on
    // a worker thread the device adopts. Main thread; `self` must own this reader.
    void startThread(std::shared_ptr<void> self, std::shared_ptr<MediaDevice> device, const QString& threadName);

    // The read; `step` names the part under way, for a failure's report.
    virtual void runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) = 0;
    // The closing steps, run however runSteps ended.
    virtual void endSteps(const std::shared_ptr<ReadDisplay>& display) = 0;
    // A failure that ended runSteps; by default reported to the user and the log.
    virtual void reportThreadFailure(const RuntimeException& e, const QString& step);
    // From the worker: has the main thread start the progress timer. A read run directly
    // (tools, tests) has no timer.
    void startProgressTimer();
    bool progressTimerStarted() const { return timerStarted_.load(); }

    // One tick of the progress timer: the bar while the thread runs; once it has ended,
    // the bar at 100 (0 when `endedCancelled`), the tree rebuilt, the done timer started
    // and the self-reference let go. Main thread.
    void progressTick(const std::function<int()>& progress, const std::function<bool()>& endedCancelled);

    // A read's last step once the device is read and no longer marked reading: unless
    // `cancelled`, the library step of the device's layer (DeviceLayer::libraryStep; the
    // library and the comparison sit above the readers, so their layer installs it), then the program brought to the front where the
    // settings ask for it. `step` (when given) is set to the part that runs, for an error
    // report. False when cancelled.
    bool afterRead(MediaDevice& device, const std::function<bool()>& cancelled, QString* step = nullptr);

    void noteFailure(const QString& text);
    void noteWarning(const QString& text);
    // The answer of setStillChosen's function, or of the device's layer.
    bool deviceStillChosen() const;


    // Runs the closing steps when the thread body ends, however it ends, then marks the
    // thread ended.
    template <class Close>
    class EndGuard {
    public:
        EndGuard(ReaderFrame& frame, Close close) : frame_(frame), close_(std::move(close)) {}
        ~EndGuard() {
            try {
                close_();
            } catch (...) {
            }
            frame_.threadEnded();
        }
        EndGuard(const EndGuard&) = delete;
        EndGuard& operator=(const EndGuard&) = delete;

    private:
        ReaderFrame& frame_;
        Close close_;
    };

    std::shared_ptr<MediaDevice> device_;
    std::atomic<bool> threadRunning_{false};
    std::atomic<bool> timerStarted_{false};
    bool startedByStart_ = false;  // set before the thread starts
    std::unique_ptr<AppTimer, void (*)(AppTimer*)> progressTimer_;

private:
    void threadEnded();

    // The reader keeps itself alive while its timer may still tick.
    std::shared_ptr<void> keepAlive_;
    std::function<bool()> stillChosen_;
    mutable std::mutex failureMutex_;
    QString lastFailure_;
    QString readFailure_;
};
