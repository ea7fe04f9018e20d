/*
 * Turns udev's events for USB devices into deviceAdded and deviceRemoved. start() opens a udev
 * monitor and puts a socket notifier on its descriptor; when that becomes readable, the event loop
 * runs onReadable(), which empties the queue. In a build without FL_HAVE_UDEV, start() only fails
 * with a reason.
 */
#include "platform/system/UdevUsbMonitor.h"

#include <QSocketNotifier>

#ifdef FL_HAVE_UDEV
#include <libudev.h>
#endif

struct UdevUsbMonitor::Impl {
#ifdef FL_HAVE_UDEV
    udev* u = nullptr;
    udev_monitor* monitor = nullptr;
#endif
    // Set last in start(), so a non-null notifier means the watch is running and a second start()
    // has nothing to do.
    QSocketNotifier* notifier = nullptr;
};

UdevUsbMonitor::UdevUsbMonitor() : d_(std::make_unique<Impl>()) {}

UdevUsbMonitor::~UdevUsbMonitor() {
    // The notifier goes first: it watches the monitor's descriptor, which is closed along with the
    // monitor.
    delete d_->notifier;
#ifdef FL_HAVE_UDEV
    if (d_->monitor) udev_monitor_unref(d_->monitor);
    if (d_->u) udev_unref(d_->u);
#endif
}

bool UdevUsbMonitor::start(QString* why) {
#ifdef FL_HAVE_UDEV
    if (d_->notifier) return true;
    d_->u = udev_new();
    if (!d_->u) {
        if (why) *why = QStringLiteral("udev is not available");
        return false;
    }
    d_->monitor = udev_monitor_new_from_netlink(d_->u, "udev");
    if (!d_->monitor) {
        if (why) *why = QStringLiteral("the udev monitor could not be created");
        return false;
    }
    // The filter is in place before receiving is turned on. Matching usb_device leaves out the
    // interfaces of a device, which have events of their own.
    if (udev_monitor_filter_add_match_subsystem_devtype(d_->monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(d_->monitor) < 0) {
        if (why) *why = QStringLiteral("the udev monitor could not be started");
        return false;
    }
    const int fd = udev_monitor_get_fd(d_->monitor);
    if (fd < 0) {
        if (why) *why = QStringLiteral("the udev monitor has no socket");
        return false;
    }
    d_->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(d_->notifier, &QSocketNotifier::activated, this, [this] { onReadable(); });
    return true;
#else
    if (why) *why = QStringLiteral("this build has no udev support");
    return false;
#endif
}

void UdevUsbMonitor::onReadable() {
#ifdef FL_HAVE_UDEV
    // Drain everything queued; one signal per device event.
    while (udev_device* dev = udev_monitor_receive_device(d_->monitor)) {
        const char* action = udev_device_get_action(dev);
        // The action text belongs to dev, so it is copied before the unref. Other actions, such as
        // bind or change, match neither name below and send no signal.
        const QByteArray a = action ? QByteArray(action) : QByteArray();
        udev_device_unref(dev);
        if (a == "add") Q_EMIT deviceAdded();
        else if (a == "remove") Q_EMIT deviceRemoved();
    }
#endif
}

#include "moc_UdevUsbMonitor.cpp"
