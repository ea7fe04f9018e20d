// libFuzzer target: any bytes through both passes of the iTunesDB reader. Nothing may read
// outside the image, hang or crash; failures end a pass through its exception path.
#include <QCoreApplication>
#include <QEvent>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "readers/ITunesDBReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* app = [] {
        static int argc = 1;
        static char name[] = "fuzz_itunesdb";
        static char* argv[] = {name, nullptr};
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    device->CategoryPlaylists_create();
    Globals::setSelectedDevice(device);
    auto reader = std::make_shared<ITunesDBReader>();
    reader->setDevice(device);
    reader->setOptions({false, false, false});
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    reader->MediaItems_readImage(bytes);
    reader->Playlists_readImage(bytes);
    Globals::setSelectedDevice(nullptr);
    reader.reset();
    device.reset();
    // No event loop runs here: what was handed to it (the reader's timer) goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
    return 0;
}
