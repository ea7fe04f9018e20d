#pragma once
// One known device and everything read from it. The device subsystem fills in the rest.
#include <QString>

class MediaDevice {
public:
    virtual ~MediaDevice() = default;

    QString DeviceClass;  // "iPod" for disk-mode iPods and shuffles, else the device's class
    QString DeviceName;
};
