#pragma once
// Turns every USB device that is attached or detached into a device-scan request to the
// controller, which decides whether a scan runs. Made on the main thread when start-up has
// finished and kept for the rest of the run.
#include <QObject>
#include <atomic>
#include <memory>

class AppController;
class UsbMonitor;

class USBDeviceWatcher : public QObject {
    Q_OBJECT
public:
    // Asks whichever controller `controller` holds when a device comes or goes (none yet:
    // nothing). vendorId and productId 0 select every USB device (the only selection used).
    explicit USBDeviceWatcher(std::atomic<AppController*>& controller, int vendorId = 0, int productId = 0,
                              QObject* parent = nullptr);
    ~USBDeviceWatcher() override;

    bool isWatching() const { return watching_; }

    void Event_DeviceAdded();
    void Event_DeviceRemoved();

private:
    void requestScan(const QString& reason);

    std::atomic<AppController*>& controller_;
    std::unique_ptr<UsbMonitor> monitor_;
    bool watching_ = false;
};
