// Writes a media file for every item of a device folder, where the device's database says
// it lies, so that a transfer has something to copy:
//   gen_mediafiles DEVICE_FOLDER BYTES [SEED]
// DEVICE_FOLDER is what read_device takes. Each file is BYTES long, of a pattern that
// differs per file.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: gen_mediafiles DEVICE_FOLDER BYTES [SEED]");
    args.expect(2, 3);
    const QString folder = args.existingFolder(1, "DEVICE_FOLDER");
    const qint64 size = args.number(2, "BYTES", 0);
    const int seed = int(args.number(3, "SEED", 1));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    const bool ipod = DeviceFolderSetup::kindOf(folder) == DeviceFolderSetup::FolderKind::IPodVolume;
    QTemporaryDir temp;
    qint64 written = 0;
    {
        QString error;
        auto device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
        if (!device) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            DeviceFolderSetup::release();
            return 1;
        }
        const auto read = DeviceFolderSetup::read(device, FolderItem(temp.path()));
        if (!read.ok) {
            std::fprintf(stderr, "%s\n", qPrintable(read.failure));
            device.reset();
            DeviceFolderSetup::release();
            return 1;
        }
        QByteArray block(size, Qt::Uninitialized);
        int n = 0;
        for (const auto& item : device->MediaItemsSnapshot()) {
            if (item->sourcePath.isEmpty()) continue;
            // iPod: a colon path, volume name first; iOS: a device path below afc/.
            const QString relative = ipod ? item->sourcePath.section(QLatin1Char(':'), 1).replace(QLatin1Char(':'), QLatin1Char('/'))
                                          : QStringLiteral("afc/") + item->sourcePath;
            if (relative.contains(QStringLiteral(".."))) continue;
            const QString path = QDir::cleanPath(folder + QLatin1Char('/') + relative);
            QDir().mkpath(QFileInfo(path).path());
            ++n;
            for (qint64 i = 0; i < size; ++i) block[i] = char((i + n * 7 + seed) % 251);
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(block) == size) ++written;
        }
    }
    DeviceFolderSetup::release();
    std::printf("files=%lld bytes_each=%lld\n", static_cast<long long>(written), static_cast<long long>(size));
    return 0;
}
