/*
 * Picks the monitor a caller gets: an installed factory first, then the system services' route,
 * and last NoUsbMonitor, whose start() fails with a reason.
 */
#include "platform/usb/UsbMonitor.h"

#include <mutex>

#include "platform/services/ServiceRoutes.h"

namespace {
std::mutex g_mutex;
std::function<std::unique_ptr<UsbMonitor>()> g_factory;

class NoUsbMonitor : public UsbMonitor {
public:
    bool start(QString* why) override {
        if (why) *why = QStringLiteral("this program watches no USB devices");
        return false;
    }
};
}  // namespace

std::unique_ptr<UsbMonitor> UsbMonitor::create() {
    std::function<std::unique_ptr<UsbMonitor>()> factory;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied under the lock but run after it, so that a maker which itself calls setFactory()
        // does not lock the mutex twice.
        factory = g_factory;
    }
    if (factory) return factory();
    if (const auto make = ServiceRoutes::current().usbMonitor) return make();
    return std::make_unique<NoUsbMonitor>();
}

void UsbMonitor::setFactory(std::function<std::unique_ptr<UsbMonitor>()> factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factory = std::move(factory);
}

#include "moc_UsbMonitor.cpp"
