#pragma once
// Keeps the machine from idle sleep: logind's Inhibit ("idle:sleep", mode "block") over
// the system bus; the inhibition lasts while its descriptor is open. Requests are kept
// as a stack of held descriptors; each release ends the most recent one.
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

struct InhibitResult {
    int code = 0;     // 0: held; otherwise the failure's code
    QString error;    // what failed
    bool quiet = false;  // a repeat of a failure already reported (no system bus, no logind)
    int fd = -1;      // the held descriptor on success
};

class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    // `type` is the kind of assertion the caller asks for; logind knows only "idle:sleep".
    virtual InhibitResult inhibit(const QString& type, const QString& reason) = 0;
    virtual int release(int fd) = 0;  // 0, or the failure's errno

    static std::shared_ptr<PowerInhibitor> current();
    static void setCurrent(std::shared_ptr<PowerInhibitor> inhibitor);  // nullptr restores the real one
};

class LogindInhibitor : public PowerInhibitor {
public:
    enum Code { NoSystemBus = 1, CallFailed = 2, NoDescriptor = 3 };
    explicit LogindInhibitor(QString who = QStringLiteral("Ferrylark")) : who_(std::move(who)) {}
    InhibitResult inhibit(const QString& type, const QString& reason) override;
    int release(int fd) override;

private:
    QString who_;
    std::mutex mutex_;
    bool unavailable_ = false;  // reported once; later requests fail quietly
    InhibitResult lastFailure_;
};

class FakePowerInhibitor : public PowerInhibitor {
public:
    InhibitResult inhibit(const QString& type, const QString& reason) override;
    int release(int fd) override;

    int failCode = 0;        // answer this code instead of holding
    bool failQuietly = false;
    int releaseCode = 0;
    QStringList types, reasons;
    std::vector<int> held;   // descriptors handed out and not released
    std::vector<int> released;
    int nextFd = 10;
};

// The process-wide stack of held inhibitions.
class PowerAssertionStack {
public:
    // Pushes the descriptor on success; the result tells the caller what to log.
    InhibitResult request(const QString& type, const QString& reason);
    // Releases the most recent one. Empty stack: nothing happens (*hadOne = false, 0).
    int release(bool* hadOne = nullptr);
    // Releases exactly the inhibition `fd` names (from a held request), wherever it sits in
    // the stack; another holder's stays. Not held: nothing happens (*hadOne = false, 0).
    int releaseHeld(int fd, bool* hadOne = nullptr);
    int size() const;

    static PowerAssertionStack& instance();

private:
    mutable std::mutex mutex_;
    std::vector<int> fds_;
};
