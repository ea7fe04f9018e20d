/*
 * Both questions copy the callback under the lock and call it after unlocking, so a callback that
 * itself reaches into this layer, or runs long, cannot block on mutex_.
 */
#include "devices/DeviceLayer.h"

#include "core/Services.h"
#include "devices/MediaDevice.h"

std::shared_ptr<MediaDevice> DeviceLayer::chosenDevice() const {
    ChosenDevice chosen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen = chosen_;
    }
    return chosen ? chosen() : nullptr;
}

bool DeviceLayer::anyDeviceChosen() const {
    ChosenDevice chosen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen = chosen_;
    }
    return !chosen || chosen() != nullptr;
}

DeviceLayer& DeviceLayer::program() {
    static DeviceLayer layer(Services::program());
    return layer;
}
