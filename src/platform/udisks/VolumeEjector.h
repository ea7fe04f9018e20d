#pragma once
// Ejects a mounted volume through UDisks2: unmount its file system, then power off the
// drive (best effort; the volume is safe to remove once unmounted). Over D-Bus
// (org.freedesktop.UDisks2) where the system bus has the service, else with
// `udisksctl` and an argument list. Tests install a fake.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/processes/CommandRunner.h"
#include "platform/volumes/EjectResult.h"
#include "platform/volumes/MountTable.h"

class VolumeEjector {
public:
    virtual ~VolumeEjector() = default;
    virtual EjectResult eject(const MountEntry& mount) = 0;

    static std::shared_ptr<VolumeEjector> current();
    static void setCurrent(std::shared_ptr<VolumeEjector> ejector);  // nullptr restores the real one
};

class UDisksEjector : public VolumeEjector {
public:
    enum class Route { Auto, DBusOnly, CommandOnly };
    // The D-Bus route's code when UDisks2 is not there (the command route is tried then).
    static constexpr int NotThere = -1;
    static constexpr int CallTimeoutMs = 30000;  // an unmount flushes the volume's caches
    // `runner` for the udisksctl route (nullptr: CommandRunner::current()); `sysRoot`
    // prefixes /sys when the whole disk of a partition is looked up.
    explicit UDisksEjector(Route route = Route::Auto, std::shared_ptr<CommandRunner> runner = nullptr,
                           QString sysRoot = QString());
    EjectResult eject(const MountEntry& mount) override;

    // The udisksctl calls for a mount: unmount, then (with a drive) power-off.
    static QList<QStringList> udisksctlArguments(const QString& device, const QString& wholeDisk);
    // The disk of a partition device ("/dev/sdb1" -> "/dev/sdb"); the device itself when
    // it is a whole disk; empty when it is unknown to sysfs.
    static QString wholeDisk(const QString& device, const QString& sysRoot = QString());
    // The UDisks2 object name of a block device ("sdb1", "dm-0" -> "dm_2d0").
    static QString objectName(const QString& device);

private:
    EjectResult ejectOverDBus(const QString& device);
    EjectResult ejectWithCommand(const QString& device);

    Route route_;
    std::shared_ptr<CommandRunner> runner_;
    QString sysRoot_;
};

class FakeVolumeEjector : public VolumeEjector {
public:
    EjectResult eject(const MountEntry& mount) override {
        ejected.append(mount);
        return answer;
    }
    EjectResult answer;
    QList<MountEntry> ejected;
};
