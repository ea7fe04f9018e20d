#pragma once
// This machine's own services, installed as the routes the platform layer takes
// (platform/services/ServiceRoutes.h): logind and UDisks2 over D-Bus, udev, and
// libimobiledevice. The program, its tests and the tools that stand for the window
// install them at their start.
#include <QString>

#include "platform/udisks/VolumeEjector.h"

namespace SystemServices {

void install();

// The routes themselves, for their own tests.
EjectResult ejectOverDBus(const QString& device);
QString blockDeviceProperty(const QString& devicePath, const char* key);

}  // namespace SystemServices
