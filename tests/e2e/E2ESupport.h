#pragma once
// Running the built programs as a user would: a fresh HOME and XDG folders per run, the
// program as a process that is always stopped again, and polling waits.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>

namespace E2E {

inline QString binaryDir() { return QStringLiteral(FL_BINARY_DIR); }
inline QString sourceDir() { return QStringLiteral(FL_SOURCE_DIR); }

// Polls until `done` answers true or `timeoutMs` has passed; answers the last result.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        QThread::msleep(100);
    }
    return true;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Programs named ferrylark of other builds on this machine (the same user to the program):
// a program started now rightly takes itself for a second copy and waits at that box.
inline bool otherCopiesRunning() {
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/comm")).trimmed() == "ferrylark") return true;
    }
    return false;
}

// A user of its own: HOME and the XDG folders below one temporary folder.
struct IsolatedUser {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/ferrylark-e2e-XXXXXX")};

    IsolatedUser() {
        for (const char* d : {"home", "config", "state", "cache", "data", "runtime", "devices"})
            QDir().mkpath(path(QString::fromLatin1(d)));
        QFile::setPermissions(path(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
    QString logFile() const { return path(QStringLiteral("state/Ferrylark/Logs/Ferrylark5.log")); }
    QString tempFolder() const { return path(QStringLiteral("cache/Ferrylark")); }
    QString simulatedDevices() const { return path(QStringLiteral("devices")); }

    // Only what a desktop session hands a program, pointed at this user.
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), path(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        // No phone over USB: the simulated devices below this user (none unless a test writes one).
        env.insert(QStringLiteral("FERRYLARK_SIMULATED_DEVICES"), simulatedDevices());
        return env;
    }
};

// A program started as a process; whatever happens in the test, it does not outlive it.
class ProgramRun {
public:
    ProgramRun(const QString& program, const QStringList& arguments, const IsolatedUser& user) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(user.environment());
        process_.setWorkingDirectory(user.path(QStringLiteral("home")));
        process_.setStandardOutputFile(user.path(QStringLiteral("stdout.txt")));
        process_.setStandardErrorFile(user.path(QStringLiteral("stderr.txt")));
        process_.start();
        started_ = process_.waitForStarted(30000);
    }
    ~ProgramRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30000);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return started_; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    void signal(int sig) {
        if (running()) ::kill(static_cast<pid_t>(process_.processId()), sig);
    }
    bool waitForExit(int timeoutMs) { return !running() || process_.waitForFinished(timeoutMs); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool started_ = false;
};

}  // namespace E2E
