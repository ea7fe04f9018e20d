/*
 * Keeps the process-wide runner and gives it two forms: one runs a real program through Spawn::run
 * and folds what happened into a CommandResult, the other records the call and replies from a
 * queue. Callers get a shared_ptr from current(), so a runner replaced by setCurrent lives on
 * until its last user lets go.
 */
#include "platform/processes/CommandRunner.h"

#include "platform/processes/Spawn.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<CommandRunner> g_runner;
}  // namespace

std::shared_ptr<CommandRunner> CommandRunner::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_runner) g_runner = std::make_shared<SpawnRunner>();
    return g_runner;
}

void CommandRunner::setCurrent(std::shared_ptr<CommandRunner> runner) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_runner = std::move(runner);
}

CommandResult SpawnRunner::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    CommandResult r;
    const Spawn::Finished f = Spawn::run(program, arguments, timeoutMs);
    if (!f.started) {
        r.output = program + QStringLiteral(": ") + f.error;
        return r;
    }
    r.started = true;
    r.timedOut = f.timedOut;
    r.exitCode = f.exitCode;
    r.output = QString::fromLocal8Bit(f.out) + QString::fromLocal8Bit(f.err);
    return r;
}

CommandResult FakeCommandRunner::run(const QString& program, const QStringList& arguments, int) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.append(Call{program, arguments});
    if (!answers_.isEmpty()) return answers_.takeFirst();
    auto fb = fallback;
    // Unlocked before the call, so that fallback may itself use answer() or calls(); the mutex is
    // not recursive and would deadlock.
    lock.unlock();
    if (fb) return fb(program, arguments);
    return CommandResult{};
}

void FakeCommandRunner::answer(CommandResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.append(std::move(r));
}

QList<FakeCommandRunner::Call> FakeCommandRunner::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}
