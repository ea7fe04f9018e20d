#include "update/VersionCheckThread.h"

void VersionCheckThread::Start(bool ignoreSkip, int timeoutSeconds) {
    ignoreSkip_ = ignoreSkip;
    timeoutSeconds_ = timeoutSeconds;
    ++starts_;
    // No update server in this build: the check ends at once as failed.
    setState(QStringLiteral("error"));
}

QString VersionCheckThread::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

QString VersionCheckThread::RemoteVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remoteVersion_;
}

void VersionCheckThread::setState(const QString& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

void VersionCheckThread::setRemoteVersion(const QString& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    remoteVersion_ = version;
}
