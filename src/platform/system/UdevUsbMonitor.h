#pragma once
// The udev monitor on usb/usb_device, read through a socket notifier.
#include <memory>

#include "platform/usb/UsbMonitor.h"

class UdevUsbMonitor : public UsbMonitor {
    Q_OBJECT
public:
    UdevUsbMonitor();
    ~UdevUsbMonitor() override;
    bool start(QString* why) override;

private:
    void onReadable();
    struct Impl;
    std::unique_ptr<Impl> d_;
};
