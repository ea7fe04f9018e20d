#include "itunes_standin/DeviceSources.h"

std::shared_ptr<DeviceSourceProvider> makeDeviceSourceProvider() { return nullptr; }
