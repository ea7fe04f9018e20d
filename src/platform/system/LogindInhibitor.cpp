/*
 * Asks logind over the system bus for an inhibitor lock, which holds for as long as its descriptor
 * stays open. inhibit() gives the caller a copy of that descriptor to own, and release() closes
 * it. One mutex covers a whole inhibit() call, together with the remembered failure that later
 * calls repeat, marked quiet, without going to the bus again.
 */
#include "platform/power/PowerInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

InhibitResult LogindInhibitor::inhibit(const QString& type, const QString& reason) {
    // The connection name is the same on every call, so this lock also keeps one call from
    // disconnecting the bus another is still using.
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
    // The type passed in is not used: each lock asked for here blocks idle and sleep together.
    call << QStringLiteral("idle:sleep") << who_ << reason << QStringLiteral("block");
    QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        r.code = CallFailed;
        r.error = reply.error().name() + QStringLiteral(": ") + reply.error().message();
        const auto t = reply.error().type();
        // Only these three errors are remembered; after another one, such as a timeout, the next
        // call asks logind again.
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

// Answers 0 or an errno value; a negative fd gives EBADF without a close.
int LogindInhibitor::release(int fd) {
    if (fd < 0) return EBADF;
    return ::close(fd) == 0 ? 0 : errno;
}
