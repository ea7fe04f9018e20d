#include "platform/processes/CommandRunner.h"

#include <QProcess>

namespace {
std::mutex g_mutex;
std::shared_ptr<CommandRunner> g_runner;
}  // namespace

std::shared_ptr<CommandRunner> CommandRunner::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_runner) g_runner = std::make_shared<QProcessRunner>();
    return g_runner;
}

void CommandRunner::setCurrent(std::shared_ptr<CommandRunner> runner) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_runner = std::move(runner);
}

CommandResult QProcessRunner::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    CommandResult r;
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(timeoutMs > 0 ? timeoutMs : 30000)) {
        r.output = p.errorString();
        return r;
    }
    r.started = true;
    if (!p.waitForFinished(timeoutMs > 0 ? timeoutMs : -1)) {
        r.timedOut = true;
        p.kill();
        p.waitForFinished(2000);
    }
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput()) + QString::fromLocal8Bit(p.readAllStandardError());
    r.exitCode = (p.exitStatus() == QProcess::NormalExit && !r.timedOut) ? p.exitCode() : -1;
    return r;
}

CommandResult FakeCommandRunner::run(const QString& program, const QStringList& arguments, int) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.append(Call{program, arguments});
    if (!answers_.isEmpty()) return answers_.takeFirst();
    auto fb = fallback;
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
