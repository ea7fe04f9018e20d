#pragma once
// The main window's work on the iTunes library: socket round trips to the stand-in, its
// launch and quit. Each job's `work` runs as a Work job (never touching a widget), then
// its `then` on the main thread; jobs run one after another in the order they were
// queued, so the steps of one handler keep their order and the next handler's follow.
// The owner hears when the first job starts and when the last one has ended, to disable
// and enable the controls the work makes unsafe.
#include <QFuture>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

class LibraryWork {
public:
    // ok: the work returned (no exception) and the program is not quitting; a step that
    // came after the work in the handler runs only then.
    using Then = std::function<void(bool ok)>;

    explicit LibraryWork(std::function<void(bool busy)> busyChanged = {});
    // Drops the queued jobs and any result not yet delivered; waits for the running work.
    ~LibraryWork();
    LibraryWork(const LibraryWork&) = delete;
    LibraryWork& operator=(const LibraryWork&) = delete;

    // Main thread. An empty `work` only waits for the jobs ahead: with none, `then` runs
    // before this returns.
    void queue(const QString& name, std::function<void()> work, Then then);
    bool busy() const { return running_ || !jobs_.empty(); }

private:
    struct Job {
        QString name;
        std::function<void()> work;
        Then then;
    };
    void startNext();
    void finished(bool returned);

    std::function<void(bool)> busyChanged_;
    std::deque<Job> jobs_;
    Job current_;
    bool running_ = false;
    bool told_ = false;  // busyChanged(true) was told
    QFuture<bool> runningWork_;
    // The running job's step comes back through this; a step not yet run goes with it.
    QObject context_;
};
