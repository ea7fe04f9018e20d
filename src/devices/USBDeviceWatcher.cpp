/*
 * Forwards attach and detach signals from the USB monitor to the current controller as scan
 * requests, running each handler through safeCall.
 */
#include "devices/USBDeviceWatcher.h"

#include <atomic>

#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "platform/usb/UsbMonitor.h"

namespace {
// Shared by all watchers in the process; exchange(true) lets only the first failed start reach the
// log.
std::atomic<bool> g_reportedUnavailable{false};
}  // namespace

USBDeviceWatcher::USBDeviceWatcher(std::atomic<AppController*>& controller, int, int, QObject* parent)
    : QObject(parent), controller_(controller), monitor_(UsbMonitor::create()) {
    // Both signals are connected before start(), so an event raised as soon as monitoring begins
    // finds its handler.
    connect(monitor_.get(), &UsbMonitor::deviceAdded, this,
            [this] { safeCall(QStringLiteral("USBDeviceWatcher.DeviceAdded"), [this] { Event_DeviceAdded(); }); });
    connect(monitor_.get(), &UsbMonitor::deviceRemoved, this,
            [this] { safeCall(QStringLiteral("USBDeviceWatcher.DeviceRemoved"), [this] { Event_DeviceRemoved(); }); });
    QString why;
    watching_ = monitor_->start(&why);
    // Without USB events the 1000 ms volume watcher still notices mounts; say so once per run.
    if (!watching_ && !g_reportedUnavailable.exchange(true))
        Logger::lg(QStringLiteral("USB watcher not started: ") + why);
}

// Defined here because unique_ptr needs the complete UsbMonitor to delete it, and the header only
// forward-declares that type.
USBDeviceWatcher::~USBDeviceWatcher() = default;

void USBDeviceWatcher::requestScan(const QString& reason) {
    // One load into a local keeps the null check and the call on the same pointer if the
    // controller is swapped meanwhile.
    if (AppController* c = controller_.load()) c->RequestScan(reason);
}

void USBDeviceWatcher::Event_DeviceAdded() { requestScan(QStringLiteral("USB Notification: device added")); }

void USBDeviceWatcher::Event_DeviceRemoved() {
    if (ExceptionReporter::debugLevelGeneral.load() >= 1) Logger::lg(QStringLiteral("USB device removed"));
    requestScan(QStringLiteral("USB Notification: device removed"));
}

#include "moc_USBDeviceWatcher.cpp"
