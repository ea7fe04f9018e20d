// The copy queue under load, with a device and an iTunes that answer at once: a 50,000-item
// All Media job list (a tenth to copy, the rest already in iTunes) and 2,000 playlist job
// lists of 50 entries each, copied by the real worker while the real monitor ticks with the
// headless display. Pauses are slept, as the user waits them. The last line:
//   items=50000 entries=100000 worker_seconds=S max_tick_ms=M
// (targets: S at most 1, M at most 20).
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <random>

#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "compare/LibraryDifferences.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "settings/Prefs.h"
#include "transfer/CopyQueue.h"
#include "core/TransferPause.h"

namespace {

// Plays the device side of a copy. It reports itself connected at each check, and its copy touches
// no file, so the time measured is the queue's own work rather than disk or cable speed.
class InstantDevice : public MediaDevice {
public:
    InstantDevice() : MediaDevice(DeviceLayer::program()) {}
    bool IsConnected() override { return true; }
    // The arguments are unnamed because none is used: the progress callback is not called, and the
    // same text comes back for each item.
    QString eveMediaItem_copyFromDevice(const QString&, const FolderItem&, bool, const MediaCopyProgress*) override {
        return QStringLiteral("copied");
    }
};

// Plays iTunes by answering yes to each request. What it changes are fields of the objects handed
// to it; it keeps no library of its own.
class InstantITunes : public ITunesBridge {
public:
    explicit InstantITunes(QString folder) : ITunesBridge(DeviceLayer::program()), folder_(std::move(folder)) {}
    bool iTunes_isRunning() override { return true; }
    bool iTunes_launch() override { return true; }
    bool iTunes_isResponsive(qint32, qint32) override { return true; }
    QString MediaFolder_get() override { return folder_; }
    // The flag is set on the shared item, so other lists holding the same object see it too. The
    // bool pointer is left alone, so the caller keeps whatever value it put there.
    bool MediaItem_addToiTunes(const std::shared_ptr<MediaItem>& item, bool*) override {
        item->inITunes = true;
        return true;
    }
    // Each job list gets the same ID, which is enough here because PlaylistEntry_add ignores which
    // playlist it is given.
    bool Playlist_create(const std::shared_ptr<Playlist>& jobList) override {
        jobList->inITunes = true;
        jobList->iTunesPlaylistID = QStringLiteral("1");
        return true;
    }
    bool PlaylistEntry_add(const std::shared_ptr<Playlist>&, const std::shared_ptr<MediaItem>&) override {
        return true;
    }

private:
    QString folder_;
};

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    DeviceLayer::program().setChosenDevice(Globals::SelectedDevice);  // the device it works on, as the window's
    ToolArguments args(argc, argv, "usage: copy_queue");
    args.expect(0, 0);
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    // The preferences path and the media folder lie below this folder, which is deleted when main
    // returns, so it has to outlive the run.
    QTemporaryDir temp;
    QString error;
    if (!temp.isValid() || !DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) {
        std::fprintf(stderr, "cannot prepare: %s\n", qPrintable(error));
        return 1;
    }
    AppConstants& constants = App::requireConstants();
    const FolderItem userPrefs = constants.prefsFile;
    // The constants are shared, so the path is swapped just for the read and put back straight
    // after. The user's own settings then cannot sway the figures.
    constants.prefsFile = FolderItem(temp.path()).child(QStringLiteral("copy_queue.pref"));
    auto prefs = std::make_shared<Prefs>();
    prefs->PrefsRead(constants.prefsFile, constants.prefsVersion);
    constants.prefsFile = userPrefs;
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    App::setPrefs(prefs);
    TransferPause::recordAndSleep();

    const FolderItem media = FolderItem(temp.path()).child(QStringLiteral("iTunes Media"));
    QDir().mkpath(media.posixPath());
    Globals::setITunes(std::make_shared<InstantITunes>(media.absolutePath()));

    auto device = std::make_shared<InstantDevice>();
    device->setDeviceName(QStringLiteral("Bench"));
    // Has to come before the two lookups by key below, whose results are used unchecked.
    device->CategoryPlaylists_create();
    const auto allMedia = device->CategoryPlaylist(QStringLiteral("200 categoryPlaylist: All Media"));
    const auto music = device->CategoryPlaylist(QStringLiteral("300 categoryPlaylist: All Music"));
    constexpr int Items = 50000;
    for (int n = 0; n < Items; ++n) {
        auto i = std::make_shared<MediaItem>();
        i->name = QStringLiteral("Track %1").arg(n);
        // 40 divides 200, so an album has a single artist: track 245 is on album 45 by artist 5.
        i->artist = QStringLiteral("Artist %1").arg(n % 40);
        i->album = QStringLiteral("Album %1").arg(n % 200);
        i->mediaKind = 1;
        i->fileExtension = QStringLiteral("mp3");
        i->itemKey = QString::number(n + 1);
        i->sourcePath = QStringLiteral("Bench:iPod_Control:Music:F00:") + i->itemKey + QStringLiteral(".mp3");
        // False for n = 0, 10, 20 and so on up to 49990, which makes 5,000 items to copy.
        i->inITunes = n % 10 != 0;  // a tenth to copy
        device->addMediaItem(i);
        for (const auto& p : {allMedia, music}) {
            // items and itemKeys are filled together so that the list and its key lookup agree.
            // Both category playlists share the one MediaItem.
            p->items.push_back(i);
            p->itemKeys.insert(i->itemKey, QString());
        }
    }
    // A fixed seed makes each run pick the same entries, so timings can be compared. A playlist
    // may hold an item twice.
    std::mt19937 random(20240501u);
    for (int p = 0; p < 2000; ++p) {
        auto playlist = std::make_shared<Playlist>();
        playlist->name = QStringLiteral("Playlist %1").arg(p);
        playlist->itemKey = QStringLiteral("PL%1").arg(p);
        for (int e = 0; e < 50; ++e)
            playlist->entries.push_back(std::make_shared<PlaylistEntry>(device->MediaItemAt(random() % Items)));
        device->addPlaylist(playlist);
    }
    Globals::setSelectedDevice(device);

    const auto queue = device->LibraryDifferences->CopyQueue;
    // The All Media job list holds every item: those iTunes has are counted, not copied.
    auto job = std::make_shared<Playlist>();
    job->itemKey = allMedia->itemKey;
    job->name = QStringLiteral("All Media");
    job->items = allMedia->items;
    queue->AddJobList(job, QStringLiteral("Button"));
    qint64 entries = 0;
    for (const auto& p : device->PlaylistsSnapshot()) {
        // The clone shares the entries but is an object of its own, so the flag and ID that
        // Playlist_create sets on a job list do not land on the device's playlist.
        auto clone = std::make_shared<Playlist>();
        clone->itemKey = p->itemKey;
        clone->name = p->name.get();
        clone->entries = p->entries;
        entries += qint64(clone->entries.size());
        queue->AddJobList(clone, QStringLiteral("Button"));
    }

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Both must be off before the results are read, since either one alone may still mean work
        // in progress. The first tick would also quit if no transfer had begun by then.
        if (!device->TransferringF.load() && !queue->workerRunning()) app.quit();
    });
    poll.start(5);
    app.exec();

    const auto c = queue->lastSummary();
    // The counts go to stderr, leaving the figures line alone on stdout for a script to read.
    std::fprintf(stderr, "copied=%d failed=%d entries_copied=%d playlists=%d\n", c.itemsCopied, c.itemsFailed,
                 c.entriesCopied, c.playlistsCreated);
    std::printf("items=%d entries=%lld worker_seconds=%.3f max_tick_ms=%.1f\n", Items,
                static_cast<long long>(entries), queue->lastWorkerSeconds(), queue->maxTickMs());
    // The globals let go while app still exists, rather than holding these objects until after
    // main.
    Globals::setSelectedDevice(nullptr);
    Globals::setITunes(nullptr);
    return 0;
}
