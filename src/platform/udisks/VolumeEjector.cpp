/*
 * Ejects a mount over D-Bus or by running udisksctl, and holds the ejector in use. eject() turns
 * the mount's source into a /dev path and tries the D-Bus route first unless the ejector is set to
 * CommandOnly. It goes on to the command only when that route answers NotThere; another failure is
 * final, so a volume that refused to unmount is not tried twice.
 */
#include "platform/udisks/VolumeEjector.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

#include "platform/services/ServiceRoutes.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<VolumeEjector> g_ejector;

// Follows links: a source under /dev/mapper becomes the node it points to, such as /dev/dm-0,
// which is the name sysfs and UDisks2 go by. A source that does not exist is kept as it stands.
QString resolveDevice(const QString& source) {
    const QString canon = QFileInfo(source).canonicalFilePath();
    return canon.isEmpty() ? source : canon;
}
}  // namespace

std::shared_ptr<VolumeEjector> VolumeEjector::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Made on first use, and again after setCurrent(nullptr). A caller still holding a replaced
    // ejector keeps it alive through its own pointer.
    if (!g_ejector) g_ejector = std::make_shared<UDisksEjector>();
    return g_ejector;
}

void VolumeEjector::setCurrent(std::shared_ptr<VolumeEjector> ejector) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ejector = std::move(ejector);
}

UDisksEjector::UDisksEjector(Route route, std::shared_ptr<CommandRunner> runner, QString sysRoot)
    : route_(route), runner_(std::move(runner)), sysRoot_(std::move(sysRoot)) {}

QList<QStringList> UDisksEjector::udisksctlArguments(const QString& device, const QString& disk) {
    QList<QStringList> calls;
    calls.append({QStringLiteral("unmount"), QStringLiteral("--block-device"), device, QStringLiteral("--no-user-interaction")});
    if (!disk.isEmpty())
        calls.append({QStringLiteral("power-off"), QStringLiteral("--block-device"), disk, QStringLiteral("--no-user-interaction")});
    return calls;
}

QString UDisksEjector::wholeDisk(const QString& device, const QString& sysRoot) {
    const QString name = QFileInfo(device).fileName();
    if (name.isEmpty()) return {};
    const QString block = sysRoot + QStringLiteral("/sys/class/block/") + name;
    if (!QFileInfo::exists(block)) return {};
    // Only a partition has this file, so sdb answers /dev/sdb here.
    if (!QFileInfo::exists(block + QStringLiteral("/partition"))) return QStringLiteral("/dev/") + name;
    // A partition's sysfs folder lies inside its disk's folder.
    const QString target = QFileInfo(block).canonicalFilePath();
    if (target.isEmpty()) return {};
    // For sdb1 the target ends in block/sdb/sdb1, and the parent folder's name is sdb. Going by
    // folders instead of cutting off digits also fits nvme0n1p2, whose disk is nvme0n1.
    return QStringLiteral("/dev/") + QFileInfo(QFileInfo(target).path()).fileName();
}

// Escapes the UTF-8 bytes one by one, so a letter of two bytes becomes two escapes: "é" gives
// "_c3_a9".
QString UDisksEjector::objectName(const QString& device) {
    const QByteArray name = QFileInfo(device).fileName().toUtf8();
    QString out;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            out.append(QLatin1Char(c));
        else
            out.append(QStringLiteral("_%1").arg(uchar(c), 2, 16, QLatin1Char('0')));
    }
    return out;
}

EjectResult UDisksEjector::eject(const MountEntry& mount) {
    const QString device = resolveDevice(mount.source);
    if (!device.startsWith(QStringLiteral("/dev/")))
        return EjectResult{1, QStringLiteral("no block device holds ") + mount.mountPoint};
    if (route_ != Route::CommandOnly) {
        EjectResult r = ejectOverDBus(device);
        if (r.code != NotThere || route_ == Route::DBusOnly) {
            // With DBusOnly there is no second route to try, so NotThere, a signal between the two
            // routes, leaves here as an ordinary failure.
            if (r.code == NotThere) r.code = 1;
            return r;
        }
    }
    return ejectWithCommand(device);
}

EjectResult UDisksEjector::ejectOverDBus(const QString& device) {
    const auto route = ServiceRoutes::current().ejectOverDBus;
    if (!route) return EjectResult{NotThere, QStringLiteral("no D-Bus in this program")};
    return route(device);
}

EjectResult UDisksEjector::ejectWithCommand(const QString& device) {
    auto runner = runner_ ? runner_ : CommandRunner::current();
    // For a disk unknown to sysfs the list holds the unmount alone, and no power-off is run below.
    const QList<QStringList> calls = udisksctlArguments(device, wholeDisk(device, sysRoot_));
    const CommandResult r = runner->run(QStringLiteral("udisksctl"), calls.first(), CallTimeoutMs);
    if (!r.started) return EjectResult{127, QStringLiteral("udisksctl could not be run: ") + r.output};
    if (r.timedOut) return EjectResult{1, QStringLiteral("udisksctl timed out")};
    if (r.exitCode != 0) return EjectResult{r.exitCode, r.output.trimmed()};
    if (calls.size() > 1) runner->run(QStringLiteral("udisksctl"), calls.at(1), CallTimeoutMs);
    return EjectResult{0, {}};
}
