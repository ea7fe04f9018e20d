#pragma once
// Our stand-in for the iPod framework: the list of connected disk-mode iPods with their
// unique id, name, revision, lock and mount point. The detection code calls it the way it
// would call the framework (status codes, out values that may be absent); tests install a
// fake.
//
// Locks are held in this process only: acquiring one never writes to the iPod.
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "platform/volumes/MountTable.h"

// One connected iPod as the framework hands it out. The detection code keeps it while the
// iPod is registered and gives it back for the lock release.
class IPodReference {
public:
    virtual ~IPodReference() = default;
    // What the lock is taken on (the same iPod always gives the same text).
    virtual QString lockKey() const = 0;
};
using IPodRef = std::shared_ptr<const IPodReference>;

class IPodFramework {
public:
    virtual ~IPodFramework() = default;

    // The framework's functions can be called; without them no iPod can be found, which the
    // scan reports as a missing library.
    virtual bool isAvailable() const = 0;
    // 0 on success; then `list` holds one reference per connected iPod, or nothing when the
    // answer was not a list.
    virtual int iPodCopyConnected(std::optional<QList<IPodRef>>& list) = 0;
    // The same, looking only at the mount points given, which the caller found holding
    // "iPod_Control/Device" (the device scan asks each volume with a bound, so a drive that
    // stopped answering is not looked at here). A framework that finds its iPods otherwise
    // (the fake) lists them as iPodCopyConnected does.
    virtual int iPodCopyConnectedAmong(std::optional<QList<IPodRef>>& list, const QSet<QString>& deviceVolumes) {
        (void)deviceVolumes;
        return iPodCopyConnected(list);
    }
    virtual qint32 iPodGetUniqueID(const IPodRef& ipod) = 0;
    virtual std::optional<QString> iPodCopyName(const IPodRef& ipod) = 0;
    virtual std::optional<QString> iPodCopyRevision(const IPodRef& ipod) = 0;
    // 0 when this process now holds the lock; non-zero when it cannot (already held).
    virtual int iPodAquireLock(const IPodRef& ipod);
    // 0 when a held lock was released; non-zero when none was held.
    virtual int iPodReleaseLock(const IPodRef& ipod);
    // The mount point's POSIX path, or nothing.
    virtual std::optional<QString> iPodCopyMountpoint(const IPodRef& ipod) = 0;

    bool isLocked(const IPodRef& ipod) const;
    int lockCount() const;

    // The framework in use: the Linux one unless a test installed another.
    static std::shared_ptr<IPodFramework> current();
    static void setCurrent(std::shared_ptr<IPodFramework> framework);  // nullptr restores the real one

private:
    mutable QMutex lockMutex_;
    QSet<QString> locks_;
};

// Linux: the mounted volumes that hold "iPod_Control/Device" (an iPod shuffle has no such
// folder and is found by the volume scan instead, so no volume is listed twice).
class LinuxIPodFramework : public IPodFramework {
public:
    bool isAvailable() const override { return true; }
    // Asks every mounted volume in line.
    int iPodCopyConnected(std::optional<QList<IPodRef>>& list) override;
    int iPodCopyConnectedAmong(std::optional<QList<IPodRef>>& list, const QSet<QString>& deviceVolumes) override;
    qint32 iPodGetUniqueID(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyName(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyRevision(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyMountpoint(const IPodRef& ipod) override;

    // --- pieces, public for tests ---
    // The device's own identity text: FireWire GUID or serial number from
    // iPod_Control/Device/SysInfoExtended or SysInfo; empty when neither has one.
    static QString deviceIdentity(const QString& mountPoint);
    // A stable 32-bit value of a text (FNV-1a over its UTF-8 bytes).
    static qint32 stableId(const QString& text);
    // The link name in a /dev/disk/by-* folder that points at `devicePath` ("" when none),
    // with the \xNN escapes of udev decoded.
    static QString diskLinkName(const QString& byFolder, const QString& devicePath);
    static bool holdsDeviceFolder(const QString& mountPoint);
    // Neither a kernel or network file system nor "/", "/home" or "/net".
    static bool mayHoldIPod(const MountEntry& m);

    // Folder of the by-label and by-uuid links (tests point it elsewhere).
    static void setDiskLinksRoot(const QString& root);
};

// Fake for tests: a configurable list of iPods and counters of the calls made.
class FakeIPodFramework : public IPodFramework {
public:
    struct IPod {
        qint32 uniqueId = 0;
        QString name;
        int nameFailures = 0;  // calls of iPodCopyName that yield nothing before it answers
        std::optional<QString> revision = QStringLiteral("1.0");
        int lockStatus = 0;    // non-zero: the lock is refused
        QString mountPoint;    // empty: no mount point is ever given
    };

    bool available = true;
    int connectedStatus = 0;
    bool connectedNotAList = false;
    QList<IPod> ipods;

    int nameCalls = 0;
    int lockCalls = 0;
    int releaseCalls = 0;
    int mountCalls = 0;

    bool isAvailable() const override { return available; }
    int iPodCopyConnected(std::optional<QList<IPodRef>>& list) override;
    qint32 iPodGetUniqueID(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyName(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyRevision(const IPodRef& ipod) override;
    int iPodAquireLock(const IPodRef& ipod) override;
    int iPodReleaseLock(const IPodRef& ipod) override;
    std::optional<QString> iPodCopyMountpoint(const IPodRef& ipod) override;

private:
    const IPod* find(const IPodRef& ipod) const;
    QHash<qint32, int> nameAttempts_;
};
