#pragma once
// What ejecting a volume answered: the ejector's (udisks/VolumeEjector) and the system
// services' D-Bus route (services/ServiceRoutes) both give it, so it sits below both.
#include <QString>

struct EjectResult {
    int code = 0;    // 0: ejected
    QString output;  // the failure's text
};
