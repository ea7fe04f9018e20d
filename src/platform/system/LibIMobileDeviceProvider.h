#pragma once
// The MobileDevice functions over libimobiledevice, libusbmuxd and libplist. Device
// events come on the library's own thread and are handed to the thread that subscribed
// (the main thread) before anything is touched. Events carry a UDID: each attachment
// gets a fresh opaque handle, and its removal is told with that handle. Only devices on
// USB count; the library's "paired" event is not passed on.
#ifdef FL_HAVE_IMOBILEDEVICE
#include <QObject>
#include <QMap>
#include <QPointer>

#include "platform/mobiledevice/ProviderBase.h"

namespace MobileDevice {

// The provider's answer for an AFC error number of the library.
std::int32_t afcResultCode(int afcError);

class LibIMobileDeviceProvider : public ProviderBase {
public:
    LibIMobileDeviceProvider();
    ~LibIMobileDeviceProvider() override;

    struct Device;
    struct Afc;

    // Library thread -> subscriber's thread.
    void eventArrived(int type, const QByteArray& udid, int connectionType);

private:
    std::shared_ptr<Device> device(Ptr h) const;
    void deliver(Ptr h, std::int32_t message);

    std::unique_ptr<QObject> context_;  // lives on the subscribing thread
    NotificationCallback callback_ = nullptr;
    bool subscribed_ = false;
    bool toldNoUsbmuxd_ = false;
    std::map<Ptr, std::shared_ptr<Device>> devices_;
    QMap<QByteArray, Ptr> byUdid_;
    std::map<Ptr, std::pair<Ptr, void*>> services_;  // service -> (device, descriptor)
};

}  // namespace MobileDevice
#endif
