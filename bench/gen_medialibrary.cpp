// Simulated iOS devices below iOS 7 for the reader benchmarks:
//   gen_medialibrary ROOT FOLDER ITEMS [PLAYLISTS] [CLOUD_ONLY] [SEED] [SAME_NAMES]
// writes ROOT/FOLDER (device.json + afc/) whose media library holds ITEMS items, of which
// the first CLOUD_ONLY (default 0) are only in the iTunes Cloud and SAME_NAMES (default 0,
// spread through the list) songs of one title on one album, in groups of up to 283, and
// PLAYLISTS playlists (default 1000) of 25 entries each; read it with read_device ROOT/FOLDER.
//   gen_medialibrary --read ROOT/FOLDER
// reads such a folder as read_device does and prints its summary line.
//   gen_medialibrary --cloud-removal ITEMS CLOUD_ONLY
// times the removal of the cloud-only items from a device of ITEMS items.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "../tests/fixtures/medialibrary/MediaLibraryFixture.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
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
    auto reader = MediaLibraryReader::readDeviceFolderForTool(DeviceLayer::program(), folder, FolderItem(temp.path()), &device, &error);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!reader) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (!reader->lastFailure().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(reader->lastFailure()));
    std::printf("items=%lld playlists=%lld entries=%d seconds=%.3f\n", static_cast<long long>(device->MediaItemsCount()),
                static_cast<long long>(device->PlaylistsCount()), reader->entryCount.load(), seconds);
    reader.reset();
    device.reset();
    MediaLibraryReader::releaseToolDevices();
    return 0;
}

int cloudRemoval(int items, int cloud) {
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    for (int i = 0; i < items; ++i) {
        auto item = std::make_shared<MediaItem>();
        item->itemKey = QString::number(1000000007LL * (i + 1));
        // Spread evenly through the list.
        item->cloudOnly = (static_cast<long long>(i) * cloud) / items != (static_cast<long long>(i + 1) * cloud) / items;
        device->addMediaItem(item);
    }
    auto reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setOptions({false, false, false});
    QElapsedTimer clock;
    clock.start();
    reader->CloudOnlyItems_report();
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("items=%d cloud_only=%d left=%lld removal_ms=%.2f\n", items, cloud,
                static_cast<long long>(device->MediaItemsCount()), ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv,
                       "usage: gen_medialibrary ROOT FOLDER ITEMS [PLAYLISTS] [CLOUD_ONLY] [SEED] [SAME_NAMES]\n"
                       "       gen_medialibrary --read ROOT/FOLDER\n"
                       "       gen_medialibrary --cloud-removal ITEMS CLOUD_ONLY");
    const QString first = args.given(1) ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QStringLiteral("--read")) {
        args.expect(2, 2);
        const QString folder = args.existingFolder(2, "ROOT/FOLDER");
        if (!args.ok()) return args.refuse();
        QCoreApplication app(argc, argv);
        return readFolder(folder);
    }
    if (first == QStringLiteral("--cloud-removal")) {
        args.expect(3, 3);
        const int items = int(args.number(2, "ITEMS", 0));
        const int cloud = int(args.number(3, "CLOUD_ONLY", 0));
        if (!args.ok()) return args.refuse();
        QCoreApplication app(argc, argv);
        return cloudRemoval(items, cloud);
    }
    args.expect(3, 7);
    const QString root = args.text(1, "ROOT");
    const QString folder = args.text(2, "FOLDER");
    MediaLibraryFixture::GenOptions o;
    o.items = int(args.number(3, "ITEMS", 0));
    o.playlists = int(args.number(4, "PLAYLISTS", o.playlists));
    o.cloudOnly = int(args.number(5, "CLOUD_ONLY", o.cloudOnly));
    o.seed = quint32(args.number(6, "SEED", o.seed, 0, UINT32_MAX));
    o.sameNames = int(args.number(7, "SAME_NAMES", 0, 0, o.items));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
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
