#pragma once
// The connected devices as the stand-in's iPod sources, read as the program reads them.
#include <memory>

#include "itunes_standin/StandInService.h"

std::shared_ptr<DeviceSourceProvider> makeDeviceSourceProvider();
