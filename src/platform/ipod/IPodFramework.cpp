/*
 * Finds iPods among the mounted volumes and answers for their id, name, revision and mount point;
 * a configurable fake answers the same questions from a list. A listing hands out opaque
 * references, and the queries cast them back to their own type, giving an empty or zero answer for
 * a null or foreign one. The base class keeps the set of locks, keyed by the reference's text, so
 * references from separate listings of one iPod share a lock. The global mutex guards the
 * framework in use and the links folder, while each framework guards its locks with its own.
 */
#include "platform/ipod/IPodFramework.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <mutex>

#include "platform/services/ServiceRoutes.h"
#include "platform/volumes/MountTable.h"

namespace {
// Guards the two globals below. Readers copy the value and let go before they look at the disk, so
// a slow drive does not hold up current().
std::mutex g_mutex;
std::shared_ptr<IPodFramework> g_framework;
QString g_diskLinksRoot = QStringLiteral("/dev/disk");

class LinuxIPodRef : public IPodReference {
public:
    LinuxIPodRef(QString mount, QString from) : mountPoint(std::move(mount)), source(std::move(from)) {}
    // Rests on the mount point alone, so a new reference to a volume at /media/pod still gives
    // "mount:/media/pod". The prefix keeps these keys apart from the fake's.
    QString lockKey() const override { return QStringLiteral("mount:") + mountPoint; }
    QString mountPoint;
    QString source;
};

class FakeIPodRef : public IPodReference {
public:
    explicit FakeIPodRef(qint32 number) : id(number) {}
    QString lockKey() const override { return QStringLiteral("fake:") + QString::number(id); }
    qint32 id;
};

// dynamic_cast gives null for a null pointer as well as for another framework's reference, so
// callers need just one check.
const LinuxIPodRef* asLinux(const IPodRef& ipod) { return dynamic_cast<const LinuxIPodRef*>(ipod.get()); }

// Works on bytes because one escape stands for one byte and a character may take several:
// "\xc3\xa9" becomes two bytes and only then a single letter. "My\x20Pod" becomes "My Pod".
QString decodeUdevEscapes(const QString& name) {
    QByteArray out;
    const QByteArray in = name.toUtf8();
    for (int i = 0; i < in.size(); ++i) {
        // The bound makes sure both digits are there; an escape cut short, such as "\x2" at the
        // end, is copied as it stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int v = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(v));
                // With the loop's own step this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// A property of the block device behind `devicePath`, or "" (udev, with the system services).
QString udevProperty(const QString& devicePath, const char* key) {
    const auto route = ServiceRoutes::current().blockDeviceProperty;
    // With no route set, each property reads as empty and the callers go on to their next source.
    return route ? route(devicePath, key) : QString();
}

// The value after "key:" in SysInfo's "key: value" lines.
QString sysInfoValue(const QByteArray& text, const QString& key) {
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const int colon = line.indexOf(QLatin1Char(':'));
        // Skips lines with no colon or nothing before it. Only the first colon splits, so a value
        // may hold more of them, and the first line with the key decides even when its value is
        // empty.
        if (colon <= 0) continue;
        if (line.left(colon).trimmed().compare(key, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The <string> that follows <key>key</key> in SysInfoExtended (an XML property list).
QString plistValue(const QByteArray& text, const QString& key) {
    // Searches the text without parsing the XML: entities stay as written, and a key followed by
    // another kind of value does not match.
    const QRegularExpression re(QStringLiteral("<key>\\s*%1\\s*</key>\\s*<string>([^<]*)</string>")
                                    .arg(QRegularExpression::escape(key)),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromUtf8(text));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

QByteArray readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 1 MiB, so an oversized file on the device cannot fill the memory.
    return f.read(1 << 20);
}
}  // namespace

// ---------------------------------------------------------------- IPodFramework

int IPodFramework::iPodAquireLock(const IPodRef& ipod) {
    if (!ipod) return -1;
    QMutexLocker lock(&lockMutex_);
    const QString key = ipod->lockKey();
    // Check and insert happen under one hold of the mutex, so of two threads asking for the same
    // iPod only one gets 0. The lock does not nest: its holder also gets 1 on a second try.
    if (locks_.contains(key)) return 1;
    locks_.insert(key);
    return 0;
}

int IPodFramework::iPodReleaseLock(const IPodRef& ipod) {
    if (!ipod) return -1;
    QMutexLocker lock(&lockMutex_);
    // No owner is recorded; a reference with the same key is enough to release the lock.
    return locks_.remove(ipod->lockKey()) ? 0 : 1;
}

bool IPodFramework::isLocked(const IPodRef& ipod) const {
    QMutexLocker lock(&lockMutex_);
    return ipod && locks_.contains(ipod->lockKey());
}

int IPodFramework::lockCount() const {
    QMutexLocker lock(&lockMutex_);
    return int(locks_.size());
}

std::shared_ptr<IPodFramework> IPodFramework::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Made on first use and again after setCurrent(nullptr). Locks belong to the framework object,
    // so a new one starts with none held.
    if (!g_framework) g_framework = std::make_shared<LinuxIPodFramework>();
    return g_framework;
}

void IPodFramework::setCurrent(std::shared_ptr<IPodFramework> framework) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_framework = std::move(framework);
}

// ---------------------------------------------------------------- Linux

void LinuxIPodFramework::setDiskLinksRoot(const QString& root) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_diskLinksRoot = root;
}

bool LinuxIPodFramework::mayHoldIPod(const MountEntry& m) {
    if (MountTable::isPseudoOrNetwork(m.fsType)) return false;
    // Whole mount points are compared: "/home" is left out, but a volume at "/home/user/pod" is
    // still considered.
    return m.mountPoint != QLatin1String("/") && m.mountPoint != QLatin1String("/home") &&
           m.mountPoint != QLatin1String("/net");
}

bool LinuxIPodFramework::holdsDeviceFolder(const QString& mountPoint) {
    return QFileInfo(QDir(mountPoint).filePath(QStringLiteral("iPod_Control/Device"))).isDir();
}

int LinuxIPodFramework::iPodCopyConnected(std::optional<QList<IPodRef>>& list) {
    QSet<QString> holding;
    for (const MountEntry& m : MountTable::current()->mounts())
        if (mayHoldIPod(m) && !holding.contains(m.mountPoint) && holdsDeviceFolder(m.mountPoint)) holding.insert(m.mountPoint);
    return iPodCopyConnectedAmong(list, holding);
}

// Follows the order of the mount table, not of the set, and ignores given mount points the table
// does not list. `list` is set even when no iPod is found, because an unset one means the answer
// was not a list.
int LinuxIPodFramework::iPodCopyConnectedAmong(std::optional<QList<IPodRef>>& list, const QSet<QString>& deviceVolumes) {
    QList<IPodRef> out;
    QSet<QString> seen;
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (!mayHoldIPod(m) || seen.contains(m.mountPoint) || !deviceVolumes.contains(m.mountPoint)) continue;
        seen.insert(m.mountPoint);
        out.append(std::make_shared<LinuxIPodRef>(m.mountPoint, m.source));
    }
    list = out;
    return 0;
}

QString LinuxIPodFramework::deviceIdentity(const QString& mountPoint) {
    const QDir device(QDir(mountPoint).filePath(QStringLiteral("iPod_Control/Device")));
    const QByteArray extended = readSmall(device.filePath(QStringLiteral("SysInfoExtended")));
    // The order of files and keys is part of the id: iPodGetUniqueID hashes the first text found,
    // so trying them in another order could give a known iPod a new id.
    for (const char* key : {"FireWireGUID", "SerialNumber"}) {
        const QString v = plistValue(extended, QLatin1String(key));
        if (!v.isEmpty()) return v;
    }
    const QByteArray sysInfo = readSmall(device.filePath(QStringLiteral("SysInfo")));
    for (const char* key : {"FirewireGuid", "pszSerialNumber", "SerialNumber"}) {
        const QString v = sysInfoValue(sysInfo, QLatin1String(key));
        if (!v.isEmpty()) return v;
    }
    return {};
}

// Unsigned arithmetic lets the product wrap, and the cast to quint8 keeps a byte above 127 from
// spreading its sign into the upper bits. Results can be negative: "a" gives 0xE40C292C, which is
// -468965076.
qint32 LinuxIPodFramework::stableId(const QString& text) {
    quint32 h = 2166136261u;
    for (char c : text.toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return qint32(h);
}

QString LinuxIPodFramework::diskLinkName(const QString& byFolder, const QString& devicePath) {
    if (devicePath.isEmpty()) return {};
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    // A link that leads nowhere also has an empty canonical path, so without this check a missing
    // device would match it.
    if (target.isEmpty()) return {};
    const QDir dir(byFolder);
    // System is needed because these links lead to device files, which Files alone does not list.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (link.canonicalFilePath() == target) return decodeUdevEscapes(link.fileName());
    }
    return {};
}

qint32 LinuxIPodFramework::iPodGetUniqueID(const IPodRef& ipod) {
    const LinuxIPodRef* r = asLinux(ipod);
    if (!r) return 0;
    QString identity = deviceIdentity(r->mountPoint);
    // Falls back from what the device says of itself to the UUID of its file system, first through
    // the links and then through udev.
    if (identity.isEmpty()) {
        QString root;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            root = g_diskLinksRoot;
        }
        identity = diskLinkName(root + QStringLiteral("/by-uuid"), r->source);
        if (identity.isEmpty()) identity = udevProperty(r->source, "ID_FS_UUID");
    }
    // The id now rests on the device name, so it changes if the iPod comes back as /dev/sdc1
    // instead of /dev/sdb1. A source "tmpfs" at /mnt/pod hashes "tmpfs@/mnt/pod", which keeps two
    // such mounts apart.
    if (identity.isEmpty()) {
        // A source that is no device file ("tmpfs", "none") says little on its own.
        identity = r->source.startsWith(QLatin1Char('/')) ? r->source : r->source + QLatin1Char('@') + r->mountPoint;
    }
    return stableId(identity);
}

std::optional<QString> LinuxIPodFramework::iPodCopyName(const IPodRef& ipod) {
    const LinuxIPodRef* r = asLinux(ipod);
    if (!r) return std::nullopt;
    QString root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        root = g_diskLinksRoot;
    }
    QString name = diskLinkName(root + QStringLiteral("/by-label"), r->source);
    if (name.isEmpty()) name = udevProperty(r->source, "ID_FS_LABEL");
    // Without a label the last part of the mount point serves: /media/user/POD gives "POD".
    if (name.isEmpty()) name = QFileInfo(r->mountPoint).fileName();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> LinuxIPodFramework::iPodCopyRevision(const IPodRef& ipod) {
    const LinuxIPodRef* r = asLinux(ipod);
    if (!r) return std::nullopt;
    const QString rev = udevProperty(r->source, "ID_REVISION");
    // Without udev there is no revision to read; the iPod is still usable.
    return rev.isEmpty() ? QStringLiteral("n/a") : rev;
}

std::optional<QString> LinuxIPodFramework::iPodCopyMountpoint(const IPodRef& ipod) {
    const LinuxIPodRef* r = asLinux(ipod);
    if (!r) return std::nullopt;
    // The table is asked at each call, so an iPod unmounted since its listing gives nothing
    // although its reference lives on.
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (m.mountPoint == r->mountPoint) return r->mountPoint;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- Fake

const FakeIPodFramework::IPod* FakeIPodFramework::find(const IPodRef& ipod) const {
    const auto* r = dynamic_cast<const FakeIPodRef*>(ipod.get());
    if (!r) return nullptr;
    // The first entry with the id answers when several share it. The pointer leads into `ipods`
    // and holds only until that list is changed.
    for (const IPod& p : ipods)
        if (p.uniqueId == r->id) return &p;
    return nullptr;
}

int FakeIPodFramework::iPodCopyConnected(std::optional<QList<IPodRef>>& list) {
    // A failing status leaves `list` as the caller passed it, whereas the not-a-list case reports
    // success and empties it.
    if (connectedStatus != 0) return connectedStatus;
    if (connectedNotAList) {
        list.reset();
        return 0;
    }
    QList<IPodRef> out;
    for (const IPod& p : ipods) out.append(std::make_shared<FakeIPodRef>(p.uniqueId));
    list = out;
    return 0;
}

qint32 FakeIPodFramework::iPodGetUniqueID(const IPodRef& ipod) {
    const IPod* p = find(ipod);
    return p ? p->uniqueId : 0;
}

std::optional<QString> FakeIPodFramework::iPodCopyName(const IPodRef& ipod) {
    ++nameCalls;
    const IPod* p = find(ipod);
    if (!p) return std::nullopt;
    // Counted per id: with nameFailures 2, two calls yield nothing and the third gives the name.
    // The reset then starts the same round again.
    int& attempts = nameAttempts_[p->uniqueId];
    if (attempts < p->nameFailures) {
        ++attempts;
        return std::nullopt;
    }
    attempts = 0;
    return p->name;
}

std::optional<QString> FakeIPodFramework::iPodCopyRevision(const IPodRef& ipod) {
    const IPod* p = find(ipod);
    return p ? p->revision : std::nullopt;
}

int FakeIPodFramework::iPodAquireLock(const IPodRef& ipod) {
    ++lockCalls;
    const IPod* p = find(ipod);
    if (!p) return -1;
    // A refusal set by the test never reaches the base class's set, so a later release finds no
    // lock and returns 1.
    if (p->lockStatus != 0) return p->lockStatus;
    return IPodFramework::iPodAquireLock(ipod);
}

int FakeIPodFramework::iPodReleaseLock(const IPodRef& ipod) {
    ++releaseCalls;
    // Does not look the iPod up, so a lock can still be released after its entry has left `ipods`.
    return IPodFramework::iPodReleaseLock(ipod);
}

std::optional<QString> FakeIPodFramework::iPodCopyMountpoint(const IPodRef& ipod) {
    ++mountCalls;
    const IPod* p = find(ipod);
    if (!p || p->mountPoint.isEmpty()) return std::nullopt;
    return p->mountPoint;
}
