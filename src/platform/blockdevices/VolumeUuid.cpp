/*
 * Asks the current service routes for the UUID; without a route the answer is empty.
 */
#include "platform/blockdevices/VolumeUuid.h"

#include "platform/services/ServiceRoutes.h"

namespace VolumeUuid {

QByteArray of(quint64 device) {
    const auto route = ServiceRoutes::current().volumeUuid;
    return route ? route(device).toUtf8() : QByteArray();
}

}  // namespace VolumeUuid
