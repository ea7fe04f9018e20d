#pragma once
// Asks the update server whether a newer release exists, on a thread of its own.
// Made (not started) by the Open event; started by the launch, the forced check and the
// Update... command. State and result are shared with the main thread under a lock.
#include <QString>
#include <memory>
#include <mutex>

#include "update/UpdateFeed.h"

class Services;

class VersionCheckThread {
public:
    // Asks with the constants and the settings of `services`, which must outlive it.
    explicit VersionCheckThread(Services& services);
    virtual ~VersionCheckThread();
    VersionCheckThread(const VersionCheckThread&) = delete;
    VersionCheckThread& operator=(const VersionCheckThread&) = delete;

    // Keeps both values and runs the check when it is not running. State is "busy" from
    // before this returns until the check ends.
    virtual void Start(bool ignoreSkippedBuild, int timeoutSeconds);

    // "undecided" before the first run, "busy" while running, then "ja" (a newer release),
    // "nein" (none, or only the skipped build) or an error text.
    QString State() const;
    // The newest release's version as the last check read it; empty before.
    QString RemoteVersion() const;
    // The feed of the last check that answered "ja": version, build, kind, hash and size.
    UpdateInfo RemoteInfo() const;
    // The update window's text read with it.
    QString RemoteDetails() const;

    bool isRunning() const;

    // Fills "#AvailableVersion#" of `services` from the check they hold, while one exists.
    // Called by the program's start and the test mains; without it the placeholder stays
    // in the text.
    static void installPlaceholder(Services& services);
    // The values of the last Start and how often it was called.
    bool ignoreSkip() const;
    int timeoutSeconds() const;
    int starts() const;
    // Waits until a running check has ended (for tests and shutdown); false on time-out.
    bool waitUntilDone(int timeoutMs) const;

    struct Shared;  // the state a running check shares with this object

protected:
    // For checks that answer without a server (tests of the shell).
    void setState(const QString& state);
    void setRemoteVersion(const QString& version);

private:
    Services& services_;
    std::shared_ptr<Shared> shared_;
};
