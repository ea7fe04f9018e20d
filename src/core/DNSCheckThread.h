#pragma once
// One DNS lookup as a Work job, waited for at most a time limit on a condition variable
// the job signals as it ends. The lookup's result lives in shared state, so a resolver
// slower than the limit never blocks the caller beyond it and finishes harmlessly after
// the caller has gone.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class DNSCheckThread {
public:
    // Host name to its addresses (empty: none found). Throwing counts as a failed lookup.
    using Resolver = std::function<QStringList(const QString& host)>;

    // Starts the lookup of `host`; "log" as logFlag turns on the diagnostic log lines.
    DNSCheckThread(const QString& host, const QString& logFlag);

    // True when `host` resolved to at least one address within `timeoutSeconds`.
    static bool Check(const QString& host, int timeoutSeconds, const QString& logFlag);

    bool isRunning() const;
    // The addresses found; nullopt while running or when the lookup failed.
    std::optional<QStringList> lookup() const;

    // The resolver used by new lookups; an empty function restores the system resolver.
    static void setResolver(Resolver resolver);

    struct State;

private:
    std::shared_ptr<State> state_;
    QString hostName_;
    QString logFlag_;
};

// The answer cache of SystemUtils::isOnline (kept for 2 seconds, keyed by nothing).
namespace OnlineCheck {
// Monotonic clock in seconds; an empty function restores the steady clock. For tests.
void setClockForTests(std::function<double()> secondsNow);
// Forgets the last answer. For tests.
void resetCacheForTests();
}  // namespace OnlineCheck
