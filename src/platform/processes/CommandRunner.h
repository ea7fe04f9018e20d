#pragma once
// Runs one program with an argument list (never through a shell) and waits for it.
// Tests install a fake that records the calls and answers from a script.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

struct CommandResult {
    bool started = false;   // false: the program could not be run (missing, not executable)
    bool timedOut = false;  // killed after the time-out
    int exitCode = -1;
    QString output;         // standard output and standard error, in that order
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) = 0;

    static std::shared_ptr<CommandRunner> current();
    static void setCurrent(std::shared_ptr<CommandRunner> runner);  // nullptr restores the real one
};

// The real one: posix_spawn, so a big program's other threads do not wait on a fork.
class SpawnRunner : public CommandRunner {
public:
    CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) override;
};

class FakeCommandRunner : public CommandRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };
    CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) override;

    // Answers in call order; when they run out, `fallback` answers (default: not started).
    void answer(CommandResult r);
    std::function<CommandResult(const QString&, const QStringList&)> fallback;
    QList<Call> calls() const;

private:
    mutable std::mutex mutex_;
    QList<Call> calls_;
    QList<CommandResult> answers_;
};
