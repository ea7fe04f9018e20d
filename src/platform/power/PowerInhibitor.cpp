#include "platform/power/PowerInhibitor.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
std::shared_ptr<PowerInhibitor> g_inhibitor;
}  // namespace

std::shared_ptr<PowerInhibitor> PowerInhibitor::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inhibitor) g_inhibitor = std::make_shared<LogindInhibitor>();
    return g_inhibitor;
}

void PowerInhibitor::setCurrent(std::shared_ptr<PowerInhibitor> inhibitor) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_inhibitor = std::move(inhibitor);
}

InhibitResult LogindInhibitor::inhibit(const QString& type, const QString& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unavailable_) {
        InhibitResult r = lastFailure_;
        r.quiet = true;
        return r;
    }
    InhibitResult r;
    // A connection per call: the bus may be reached from any thread.
    const QString name = QStringLiteral("ferrylark-power");
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    const auto done = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });
    if (!bus.isConnected()) {
        r.code = NoSystemBus;
        r.error = QStringLiteral("no system bus: ") + bus.lastError().message();
        unavailable_ = true;
        lastFailure_ = r;
        return r;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    Q_UNUSED(type);
    call << QStringLiteral("idle:sleep") << who_ << reason << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        r.code = CallFailed;
        r.error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        const auto t = reply.error().type();
        if (t == QDBusError::ServiceUnknown || t == QDBusError::NoServer || t == QDBusError::Disconnected) {
            // No logind on this machine: say so once.
            unavailable_ = true;
            lastFailure_ = r;
        }
        return r;
    }
    // The reply's descriptor closes with it; keep a copy of our own.
    const int fd = reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        r.code = NoDescriptor;
        r.error = QStringLiteral("logind returned no descriptor");
        return r;
    }
    r.fd = fd;
    return r;
}

int LogindInhibitor::release(int fd) {
    if (fd < 0) return EBADF;
    return ::close(fd) == 0 ? 0 : errno;
}

InhibitResult FakePowerInhibitor::inhibit(const QString& type, const QString& reason) {
    types.append(type);
    reasons.append(reason);
    InhibitResult r;
    if (failCode != 0) {
        r.code = failCode;
        r.error = QStringLiteral("fake failure");
        r.quiet = failQuietly;
        return r;
    }
    r.fd = nextFd++;
    held.push_back(r.fd);
    return r;
}

int FakePowerInhibitor::release(int fd) {
    released.push_back(fd);
    std::erase(held, fd);
    return releaseCode;
}

InhibitResult PowerAssertionStack::request(const QString& type, const QString& reason) {
    InhibitResult r = PowerInhibitor::current()->inhibit(type, reason);
    if (r.code == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(r.fd);
    }
    return r;
}

int PowerAssertionStack::release(bool* hadOne) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds_.empty()) {
            if (hadOne) *hadOne = false;
            return 0;
        }
        fd = fds_.back();
        fds_.pop_back();
    }
    if (hadOne) *hadOne = true;
    return PowerInhibitor::current()->release(fd);
}

int PowerAssertionStack::releaseHeld(int fd, bool* hadOne) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find(fds_.begin(), fds_.end(), fd);
        if (fd < 0 || it == fds_.end()) {
            if (hadOne) *hadOne = false;
            return 0;
        }
        fds_.erase(it);
    }
    if (hadOne) *hadOne = true;
    return PowerInhibitor::current()->release(fd);
}

int PowerAssertionStack::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(fds_.size());
}

PowerAssertionStack& PowerAssertionStack::instance() {
    static PowerAssertionStack stack;
    return stack;
}
