/*
 * Ejects a block device through UDisks2 in blocking D-Bus calls: unmount the file system, ask
 * which drive holds it, power that drive off. Only the unmount decides the answer; after it the
 * code is 0 whatever the drive look-up and the power-off give. NotThere is kept for a missing bus
 * or service, so that the caller can turn to its command route.
 */
#include "platform/system/SystemServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QVariantMap>
#include <atomic>

#include "platform/udisks/VolumeEjector.h"

namespace SystemServices {

namespace {
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
}  // namespace

EjectResult ejectOverDBus(const QString& device) {
    // A name per call: an eject on a worker and one on the main thread may overlap.
    static std::atomic<int> calls{0};
    // The first call is named ferrylark-udisks-1, the next ferrylark-udisks-2; with a shared name
    // the guard of one call would disconnect the other.
    const QString connName = QStringLiteral("ferrylark-udisks-%1").arg(++calls);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, connName);
    const auto done = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connName); });
    if (!bus.isConnected()) return EjectResult{UDisksEjector::NotThere, QStringLiteral("no system bus")};

    // The object's last part is the escaped device name: /dev/dm-0 is found at
    // block_devices/dm_2d0.
    const QString blockPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + UDisksEjector::objectName(device);
    QDBusMessage unmount = QDBusMessage::createMethodCall(kService, blockPath, kService + QStringLiteral(".Filesystem"),
                                                          QStringLiteral("Unmount"));
    unmount << QVariantMap{};
    const QDBusMessage reply = bus.call(unmount, QDBus::Block, UDisksEjector::CallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString err = reply.errorName();
        if (err == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            err == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
            return EjectResult{UDisksEjector::NotThere, reply.errorMessage()};
        // A busy volume or a timeout ends here. The code must differ from NotThere, or the caller
        // would try the unmount a second time with the command.
        return EjectResult{1, reply.errorMessage()};
    }

    // Power off the drive that holds it; a failure here leaves the volume unmounted and safe.
    QDBusMessage get = QDBusMessage::createMethodCall(kService, blockPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kService + QStringLiteral(".Block") << QStringLiteral("Drive");
    QDBusReply<QDBusVariant> drive = bus.call(get, QDBus::Block, 5000);
    if (drive.isValid()) {
        const QString drivePath = qvariant_cast<QDBusObjectPath>(drive.value().variant()).path();
        // UDisks2 gives the path "/" for a block device without a drive, and a value of another
        // type casts to an empty path; neither is powered off.
        if (!drivePath.isEmpty() && drivePath != QLatin1String("/")) {
            QDBusMessage off = QDBusMessage::createMethodCall(kService, drivePath, kService + QStringLiteral(".Drive"),
                                                              QStringLiteral("PowerOff"));
            off << QVariantMap{};
            bus.call(off, QDBus::Block, UDisksEjector::CallTimeoutMs);
        }
    }
    return EjectResult{0, {}};
}

}  // namespace SystemServices
