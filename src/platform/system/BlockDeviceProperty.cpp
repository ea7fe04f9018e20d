#include "platform/system/SystemServices.h"

#include <QFile>

#ifdef FL_HAVE_UDEV
#include <libudev.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif
#ifdef FL_HAVE_BLKID
#include <blkid/blkid.h>
#include <sys/sysmacros.h>
#endif

namespace SystemServices {

#ifdef FL_HAVE_UDEV
QString blockDeviceProperty(const QString& devicePath, const char* key) {
    struct stat st {};
    if (devicePath.isEmpty() || ::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISBLK(st.st_mode))
        return {};
    udev* u = udev_new();
    if (!u) return {};
    QString value;
    if (udev_device* d = udev_device_new_from_devnum(u, 'b', st.st_rdev)) {
        for (udev_device* cur = d; cur && value.isEmpty(); cur = udev_device_get_parent(cur)) {
            if (const char* v = udev_device_get_property_value(cur, key)) value = QString::fromUtf8(v);
        }
        udev_device_unref(d);
    }
    udev_unref(u);
    return value;
}
#else
QString blockDeviceProperty(const QString&, const char*) { return {}; }
#endif

namespace {
#ifdef FL_HAVE_UDEV
// What udev knows of the block device: the file system's UUID from its record (readable by
// every user where udev runs) and the device's node.
QString fromUdev(quint64 device, QByteArray& node) {
    udev* u = udev_new();
    if (!u) return {};
    QString value;
    if (udev_device* d = udev_device_new_from_devnum(u, 'b', dev_t(device))) {
        if (const char* v = udev_device_get_property_value(d, "ID_FS_UUID")) value = QString::fromUtf8(v);
        if (const char* n = udev_device_get_devnode(d)) node = n;
        udev_device_unref(d);
    }
    udev_unref(u);
    return value;
}
#endif

#ifdef FL_HAVE_BLKID
// The UUID in the superblock itself, where this user may read the device (no udev running,
// or a device udev has not looked at).
QString fromSuperblock(const QByteArray& node) {
    if (node.isEmpty()) return {};
    blkid_probe probe = blkid_new_probe_from_filename(node.constData());
    if (!probe) return {};
    QString value;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char* uuid = nullptr;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &uuid, nullptr) == 0 && uuid)
        value = QString::fromUtf8(uuid);
    blkid_free_probe(probe);
    return value;
}
#endif
}  // namespace

QString volumeUuid(quint64 device) {
    QByteArray node;
    QString value;
#ifdef FL_HAVE_UDEV
    value = fromUdev(device, node);
#endif
#ifdef FL_HAVE_BLKID
    if (value.isEmpty()) {
        if (node.isEmpty()) {
            // The kernel's own name of the device, as udev would give it.
            QFile uevent(QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(major(dev_t(device))).arg(minor(dev_t(device))));
            if (uevent.open(QIODevice::ReadOnly))
                for (const QByteArray& line : uevent.readAll().split('\n'))
                    if (line.startsWith("DEVNAME=")) node = "/dev/" + line.mid(8);
        }
        value = fromSuperblock(node);
    }
#endif
    return value;
}

}  // namespace SystemServices
