#pragma once
// This machine's own services, installed as the routes the platform layer takes
// (platform/services/ServiceRoutes.h): logind and UDisks2 over D-Bus, udev, and
// libimobiledevice. The program, the stand-in, the tests and the tools that stand for the
// window install them at their start.
#include <QString>

#include "platform/udisks/VolumeEjector.h"

namespace SystemServices {

void install();

// Three of the routes install() sets (the others are classes of their own).
EjectResult ejectOverDBus(const QString& device);
QString blockDeviceProperty(const QString& devicePath, const char* key);
QString volumeUuid(quint64 device);

}  // namespace SystemServices
