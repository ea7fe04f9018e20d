// Writes simulated iOS 7 and iOS 8 phones with seeded media libraries for the reader
// benchmarks, and times their item passes:
//   gen_ios7library ROOT [ITEMS] [SEED]
// ROOT/ios7phone (iOS 7.1.2) and ROOT/ios8phone (iOS 8.4.1) get device.json and
// afc/iTunes_Control/iTunes/MediaLibrary.sqlitedb with ITEMS items (default 50000) and
// 100 playlists; read them with FERRYLARK_SIMULATED_DEVICES=ROOT. Without arguments both
// phones go to a temporary folder and each library is read once the way the program reads
// it (item pass, playlists, cloud-only report; nothing logged), printing
//   <phone> items=N seconds=S prepares=P
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "../tests/fixtures/ios7library/IOS7LibraryFixture.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "readers/IOS7ItemReader.h"
#include "readers/MediaLibraryReader.h"

namespace {

struct Phone {
    const char* folder;
    const char* version;
    IOS7LibraryFixture::Schema schema;
};
const Phone kPhones[] = {{"ios7phone", "7.1.2", IOS7LibraryFixture::Schema::IOS7},
                         {"ios8phone", "8.4.1", IOS7LibraryFixture::Schema::IOS8}};

int write(const QString& root, int items, quint32 seed, QStringList* databases) {
    for (const Phone& p : kPhones) {
        const QString dir = root + QLatin1Char('/') + QString::fromLatin1(p.folder);
        if (QFileInfo::exists(dir)) {
            std::fprintf(stderr, "%s already exists\n", qPrintable(dir));
            return 1;
        }
        try {
            const QString db = IOS7LibraryFixture::writeSimulatedDevice(root, QString::fromLatin1(p.folder),
                                                                        QString::fromLatin1(p.version), p.schema, items,
                                                                        100, seed);
            if (databases) *databases << db;
            std::printf("wrote %s (%d items, iOS %s)\n", qPrintable(dir), items, p.version);
        } catch (const RuntimeException& e) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(dir), qPrintable(e.Message));
            return 1;
        }
    }
    return 0;
}

// One reading of a library file the way the reader thread runs its passes.
void timeRead(const Phone& phone, const QString& database) {
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    device->setProductVersion(QString::fromLatin1(phone.version));
    device->CategoryPlaylists_create();
    Globals::setSelectedDevice(device);
    auto reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setOptions({/*pauses*/ true, /*libraryStep*/ false, /*logFailures*/ false});
    reader->setDatabaseFile(FolderItem(database));
    QElapsedTimer t;
    const std::clock_t cpu0 = std::clock();
    t.start();
    if (phone.schema == IOS7LibraryFixture::Schema::IOS7) reader->MediaItems_readiOS7();
    else reader->MediaItems_readiOS8();
    const double itemSeconds = t.nsecsElapsed() / 1e9;
    reader->Playlists_read();
    reader->CloudOnlyItems_report();
    const double seconds = t.nsecsElapsed() / 1e9;
    const double cpuSeconds = double(std::clock() - cpu0) / CLOCKS_PER_SEC;
    std::printf("%s items=%d seconds=%.3f cpu_seconds=%.3f item_pass=%.3f prepares=%d\n", phone.folder,
                reader->itemsRead.load(), seconds, cpuSeconds, itemSeconds, IOS7ItemReader::lastPrepareCount());
    Globals::setSelectedDevice(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: gen_ios7library ROOT [ITEMS] [SEED]");
    args.expect(0, 3);
    const QString folder = args.count() ? args.text(1, "ROOT") : QString();
    const int items = int(args.number(2, "ITEMS", 50000));
    const auto seed = quint32(args.number(3, "SEED", 20140917u, 0, UINT32_MAX));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    IOS7ItemReader::registerReaders();
    if (args.count()) return write(folder, items, seed, nullptr);
    QTemporaryDir root;
    if (!root.isValid()) return 1;
    QStringList databases;
    if (const int rc = write(root.path(), 50000, 20140917u, &databases)) return rc;
    for (int n : {0, 1}) timeRead(kPhones[n], databases[n]);
    return 0;
}
