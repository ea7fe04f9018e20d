#include "platform/system/SystemServices.h"

#include <QFile>

#ifdef FL_HAVE_UDEV
#include <libudev.h>
#include <sys/stat.h>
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

}  // namespace SystemServices
