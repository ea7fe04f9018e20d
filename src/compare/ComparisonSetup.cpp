#include "compare/ComparisonSetup.h"

#include <functional>
#include <memory>

#include "compare/LibraryDifferences.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "readers/ReaderFrame.h"

void ComparisonSetup::install(Services& services) {
    MediaDevice::setComparison({[&services](MediaDevice* device) {
                                    return std::make_shared<LibraryDifferences>(device, services);
                                },
                                [](LibraryDifferences& comparison) { comparison.CompareWithLibrary(); }});
    ReaderFrame::setLibraryStep([](MediaDevice& device, const std::function<bool()>& cancelled) {
        if (auto bridge = Globals::iTunes()) bridge->LibraryData_get();
        if (cancelled()) return false;
        device.CompareWithLibrary();
        return true;
    });
}
