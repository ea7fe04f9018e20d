// Reads the iTunes library as the program does after a device reading:
//   read_library [--dump] [--remove-disconnected]
// An empty device record is selected and the read's settings are set for this run only
// (iTunes target, only missing content). The stand-in is launched as the program launches
// it. With --remove-disconnected the disconnected tracks are removed first
// (removeDisconnected=true|false). With --dump one JSON object per library item and per
// playlist comes first. Then: mediaFolder=POSIX-PATH|n/a, peak memory, and last
//   tracks=N disconnected=D playlists=P inFolders=F seconds=T
// (T: the library read alone; D counted by the stand-in after it). A read that fails, or a
// count that cannot be had, prints its reason on stderr and exits 1.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>

#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "../tools/ToolArguments.h"
#include "platform/memory/HeapTuning.h"
#include "settings/Prefs.h"

namespace {

long long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void printJson(const QJsonObject& o) {
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
}

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    DeviceLayer::program().setChosenDevice(Globals::SelectedDevice);  // the device it works on, as the window's
    ToolArguments args(argc, argv, "usage: read_library [--dump] [--remove-disconnected]");
    bool dump = false;
    bool removeDisconnected = false;
    for (int i = 1; i <= args.count(); ++i) {
        const QString option = args.choice(i, "option", {"--dump", "--remove-disconnected"});
        dump = dump || option == QStringLiteral("--dump");
        removeDisconnected = removeDisconnected || option == QStringLiteral("--remove-disconnected");
    }
    if (!args.ok()) return args.refuse();
    HeapTuning::reexecWithHugePages(argv);  // as the program itself runs
    QCoreApplication app(argc, argv);
    QTemporaryDir temp;
    if (!App::Constants()) {
        auto made = std::make_shared<AppConstants>();
        App::setConstants(made);
        if (!made->init()) {
            std::fprintf(stderr, "the program's constants could not be made\n");
            return 1;
        }
    }
    AppConstants& constants = App::requireConstants();
    auto prefs = std::make_shared<Prefs>();
    const FolderItem userPrefs = constants.prefsFile;
    constants.prefsFile = FolderItem(temp.path()).child(QStringLiteral("read_library.pref"));
    prefs->PrefsRead(constants.prefsFile, constants.prefsVersion);
    constants.prefsFile = userPrefs;
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    prefs->setShowOnlyMissingContent(true);
    App::setPrefs(prefs);
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    Globals::setITunes(bridge);

    if (removeDisconnected) {
        const bool launched = bridge->iTunes_launchAfterBackup();
        const bool removed = launched && bridge->DisconnectedTracks_remove();
        std::printf("removeDisconnected=%s\n", removed ? "true" : "false");
    }
    QElapsedTimer timer;
    timer.start();
    bridge->LibraryData_get();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // A read cut short is no library of no tracks: no figures, the reason, exit 1.
    if (bridge->libraryUnknown()) {
        std::fprintf(stderr, "read_library: the library read failed: %s\n", qPrintable(bridge->libraryFailure()));
        Globals::setSelectedDevice(nullptr);
        return 1;
    }

    std::vector<std::shared_ptr<MediaItem>> items;
    std::vector<std::shared_ptr<Playlist>> playlists;
    {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        items = bridge->LibraryItems;
        playlists = bridge->LibraryPlaylists;
    }
    // Counted by the stand-in after the read: a count that cannot be had (the stand-in gone
    // since) fails the run as the read's own failures do, never a figure of 0.
    const std::optional<int> counted = bridge->DisconnectedTracks_count();
    if (!counted) {
        std::fprintf(stderr, "read_library: the library read failed: the disconnected tracks could not be counted\n");
        Globals::setSelectedDevice(nullptr);
        return 1;
    }
    const long long disconnected = *counted;
    int inFolders = 0;
    for (const auto& p : playlists)
        if (!p->iTunesParentID.isEmpty()) ++inFolders;

    if (dump) {
        for (const auto& m : items)
            printJson({{"name", m->name.toString()}, {"iTunesID", m->iTunesID.get()}, {"artist", m->artist.toString()},
                       {"album", m->album.toString()}, {"genre", m->genre.toString()}, {"bitRate", qint64(m->bitRate)},
                       {"iTunesPersistentID", m->iTunesPersistentID.get()}, {"sourcePath", m->sourcePath.toString()}});
        for (const auto& p : playlists)
            printJson({{"name", p->name.get()}, {"iTunesPlaylistID", p->iTunesPlaylistID.get()},
                       {"iTunesParentID", p->iTunesParentID},
                       {"iTunesPersistentIDs", QJsonArray::fromStringList(p->iTunesPersistentIDs)}});
    }
    const QString media = bridge->MediaFolder_get();
    std::printf("mediaFolder=%s\n",
                media == QStringLiteral("n/a") ? "n/a" : qPrintable(FolderItem::fromPath(media, 0).posixPath()));
    std::printf("peak_memory_kib=%lld\n", peakKiB());
    std::printf("tracks=%lld disconnected=%lld playlists=%lld inFolders=%d seconds=%.3f\n", (long long)items.size(),
                disconnected, (long long)playlists.size(), inFolders, seconds);
    Globals::setSelectedDevice(nullptr);
    return 0;
}
