#pragma once
// The version check: asks the update server for the newest release on a worker thread.
// This build has no update server configured, so a check fails at once; the software
// update replaces the body, keeping this interface.
#include <QString>
#include <atomic>
#include <mutex>

class VersionCheckThread {
public:
    VersionCheckThread() = default;
    virtual ~VersionCheckThread() = default;

    // Keeps both values and runs the check unless it runs already. ignoreSkip: offer the
    // build the user chose to skip, too.
    virtual void Start(bool ignoreSkip, int timeoutSeconds);
    // "undecided" before the first run, "busy" while running, then "ja" (a newer
    // release), "nein" (none, or only the skipped build) or another text on failure.
    QString State() const;
    // The version of the newest release the last check read; empty before.
    QString RemoteVersion() const;

    bool ignoreSkip() const { return ignoreSkip_.load(); }
    int timeoutSeconds() const { return timeoutSeconds_.load(); }
    int starts() const { return starts_.load(); }

protected:
    void setState(const QString& state);
    void setRemoteVersion(const QString& version);

private:
    mutable std::mutex mutex_;
    QString state_ = QStringLiteral("undecided");
    QString remoteVersion_;
    std::atomic<bool> ignoreSkip_{false};
    std::atomic<int> timeoutSeconds_{0};
    std::atomic<int> starts_{0};
};
