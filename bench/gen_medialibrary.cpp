// Simulated iOS devices below iOS 7 for the reader benchmarks:
//   gen_medialibrary ROOT FOLDER ITEMS [PLAYLISTS] [CLOUD_ONLY] [SEED]
// writes ROOT/FOLDER (device.json + afc/) whose media library holds ITEMS items, of which
// the first CLOUD_ONLY (default 0) are only in the iTunes Cloud, and PLAYLISTS playlists
// (default 1000) of 25 entries each; read it with read_device ROOT/FOLDER.
//   gen_medialibrary --read ROOT/FOLDER
// reads such a folder as read_device does and prints its summary line.
//   gen_medialibrary --cloud-removal ITEMS CLOUD_ONLY
// times the removal of the cloud-only items from a device of ITEMS items.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "../tests/fixtures/medialibrary/MediaLibraryFixture.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "readers/MediaLibraryReader.h"

namespace {

int readFolder(const QString& folder) {
    QTemporaryDir temp;
    std::shared_ptr<MediaDevice> device;
    QString error;
    QElapsedTimer clock;
    clock.start();
    auto reader = MediaLibraryReader::readDeviceFolderForTool(folder, FolderItem(temp.path()), &device, &error);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!reader) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (!reader->lastFailure().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(reader->lastFailure()));
    std::printf("items=%lld playlists=%lld entries=%d seconds=%.3f\n", static_cast<long long>(device->MediaItems.size()),
                static_cast<long long>(device->Playlists.size()), reader->entryCount.load(), seconds);
    reader.reset();
    device.reset();
    MediaLibraryReader::releaseToolDevices();
    return 0;
}

int cloudRemoval(int items, int cloud) {
    auto device = std::make_shared<MediaDevice>();
    for (int i = 0; i < items; ++i) {
        auto item = std::make_shared<MediaItem>();
        item->itemKey = QString::number(1000000007LL * (i + 1));
        // Spread evenly through the list.
        item->cloudOnly = (static_cast<long long>(i) * cloud) / items != (static_cast<long long>(i + 1) * cloud) / items;
        device->MediaItems.push_back(item);
        device->MediaItemsById.insert(item->itemKey, item);
    }
    auto reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setOptions({false, false, false});
    QElapsedTimer clock;
    clock.start();
    reader->CloudOnlyItems_report();
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("items=%d cloud_only=%d left=%lld removal_ms=%.2f\n", items, cloud,
                static_cast<long long>(device->MediaItems.size()), ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QStringLiteral("--read") && argc == 3) return readFolder(QString::fromLocal8Bit(argv[2]));
    if (first == QStringLiteral("--cloud-removal") && argc == 4) return cloudRemoval(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: gen_medialibrary ROOT FOLDER ITEMS [PLAYLISTS] [CLOUD_ONLY] [SEED]\n"
                     "       gen_medialibrary --read ROOT/FOLDER\n"
                     "       gen_medialibrary --cloud-removal ITEMS CLOUD_ONLY\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    MediaLibraryFixture::GenOptions o;
    o.items = std::atoi(argv[3]);
    if (argc > 4) o.playlists = std::atoi(argv[4]);
    if (argc > 5) o.cloudOnly = std::atoi(argv[5]);
    if (argc > 6) o.seed = static_cast<quint32>(std::strtoul(argv[6], nullptr, 10));
    const QString dir = MediaLibraryFixture::writeDevice(root, folder, QStringLiteral("SIM-") + folder,
                                                         QStringLiteral("6.1.6"), {});
    const QString db = dir + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath;
    try {
        MediaLibraryFixture::generate(db, o);
    } catch (const RuntimeException& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.Message));
        return 1;
    }
    std::printf("%s\n", qPrintable(dir));
    return 0;
}
