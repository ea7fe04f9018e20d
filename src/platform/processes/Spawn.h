#pragma once
// Starts programs with posix_spawn (a vfork-like clone): a fork() copies the caller's page
// tables, and while it does, every other thread of a big process (the window's among them)
// waits at its next page fault; afterwards each write copies a page until the child execs.
// Programs get an argument list, never a shell.
#include <QString>
#include <QStringList>

namespace Spawn {

struct Started {
    qint64 pid = 0;  // 0: not started
    QString error;   // why not, e.g. "No such file or directory"
};

// Starts `program` (looked up in PATH when it has no slash) in a session of its own, as a
// daemon would run, with the caller's standard channels; `workingDirectory` empty: the
// caller's. A waiting thread reaps it when it ends, so no zombie is left behind.
Started detached(const QString& program, const QStringList& arguments, const QString& workingDirectory = {});

struct Finished {
    bool started = false;
    bool timedOut = false;  // killed after the time-out
    int exitCode = -1;      // -1 unless it exited by itself
    QByteArray out, err;
    QString error;  // why it did not start
};

// Runs `program` with standard input from /dev/null and waits for it to end: at most
// `timeoutMs` (<= 0: no limit), after which it is killed. Its output is read until it
// ends, not until every program it left behind has closed the pipes.
Finished run(const QString& program, const QStringList& arguments, int timeoutMs);

}  // namespace Spawn
