/*
 * Gives the device layer the functions that make a comparison, run it, and refresh the library
 * before it.
 */
#include "compare/ComparisonSetup.h"

#include <functional>
#include <memory>

#include "compare/LibraryDifferences.h"
#include "core/Services.h"
#include "devices/DeviceLayer.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"

void ComparisonSetup::install(DeviceLayer& layer) {
    layer.setComparison({[](MediaDevice* device) { return std::make_shared<LibraryDifferences>(device); },
                         [](LibraryDifferences& comparison) { comparison.CompareWithLibrary(); }});
    layer.setLibraryStep([](MediaDevice& device, const std::function<bool()>& cancelled) {
        if (auto bridge = device.services().iTunes()) bridge->LibraryData_get();
        // Asked after the library read, so a cancel during it still prevents the comparison; false
        // reports that none ran.
        if (cancelled()) return false;
        device.CompareWithLibrary();
        return true;
    });
}
