/*
 * Gathers the makers and functions for the power inhibitor, USB monitor, eject and block device
 * look-ups into one table and hands it over in a single call; the phone provider's route is set
 * only in a build with FL_HAVE_IMOBILEDEVICE.
 */
#include "platform/system/SystemServices.h"

#include "platform/power/PowerInhibitor.h"
#include "platform/services/ServiceRoutes.h"
#include "platform/system/UdevUsbMonitor.h"
#ifdef FL_HAVE_IMOBILEDEVICE
#include "platform/system/LibIMobileDeviceProvider.h"
#endif

namespace SystemServices {

void install() {
    ServiceRoutes::Routes routes;
    routes.powerInhibitor = [] { return std::make_shared<LogindInhibitor>(); };
    routes.usbMonitor = [] { return std::make_unique<UdevUsbMonitor>(); };
    routes.ejectOverDBus = ejectOverDBus;
    routes.blockDeviceProperty = blockDeviceProperty;
    routes.volumeUuid = volumeUuid;
#ifdef FL_HAVE_IMOBILEDEVICE
    routes.phoneProvider = [] { return std::make_shared<MobileDevice::LibIMobileDeviceProvider>(); };
#endif
    ServiceRoutes::set(std::move(routes));
}

}  // namespace SystemServices
