// Library comparison and job-list cloning at the scale of a large device and library.
// Prints the times; the comparison should grow linearly (50,000 against 10,000 items).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

#include "../tests/fixtures/ModelBuilder.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "compare/LibraryDifferences.h"
#include "settings/Prefs.h"

namespace {

// Sizes of one generated world. The entries field is the total over the device playlists, so
// devicePlaylists must not be zero: makeWorld divides by it.
struct Scale {
    int deviceItems, devicePlaylists, entries, libraryTracks, libraryPlaylists;
};

// Keeps both builders together, since compareMs needs the device of one and the bridge of the
// other.
struct World {
    fixtures::DeviceBuilder dev;
    fixtures::LibraryBuilder lib;
};

// A seeded library and device: about four in five device items are in the library, some
// twice on the device; playlists share most names, a few names repeat in iTunes.
std::unique_ptr<World> makeWorld(const Scale& s, unsigned seed) {
    // A fixed seed repeats the same random sequence on each run, so the timings of two runs
    // compare like with like.
    auto w = std::make_unique<World>();
    std::mt19937 rng(seed);
    // Draws one of n words, w0 to w(n-1); a smaller n makes more tracks share an artist, album or
    // genre.
    auto word = [&](int n) { return QStringLiteral("w%1").arg(rng() % static_cast<unsigned>(n)); };
    std::vector<std::shared_ptr<MediaItem>> tracks;
    tracks.reserve(s.libraryTracks);
    for (int k = 0; k < s.libraryTracks; ++k) {
        tracks.push_back(w->lib.track(QStringLiteral("Track %1 ").arg(k) + word(1000), QStringLiteral("Artist ") + word(5000),
                                      QStringLiteral("Album ") + word(8000), QStringLiteral("Genre ") + word(30)));
    }
    std::vector<std::shared_ptr<MediaItem>> items;
    items.reserve(s.deviceItems);
    for (int k = 0; k < s.deviceItems; ++k) {
        const unsigned r = rng() % 100;
        // r lies in 0 to 99, so 80 of 100 values copy a library track. Tracks are drawn with
        // replacement, which is how some land on the device twice. The upper-case name leaves a
        // match to be found only when case is ignored.
        if (r < 80) {
            const auto& t = tracks[rng() % tracks.size()];
            items.push_back(w->dev.item(t->name.toUpper(), t->artist, t->album, t->genre, 1));
        } else {
            // Library names all begin with "Track", so an "Own" name equals none of them.
            items.push_back(w->dev.item(QStringLiteral("Own %1").arg(k), QStringLiteral("Artist ") + word(5000),
                                        QStringLiteral("Album"), QStringLiteral("Genre"), (r % 2) ? 1 : 2));
        }
    }
    // Both scales give 100 rows a playlist (200,000 / 2,000 and 40,000 / 400); the library
    // playlists below reuse this length.
    const int perPlaylist = s.entries / s.devicePlaylists;
    for (int p = 0; p < s.devicePlaylists; ++p) {
        std::vector<std::shared_ptr<MediaItem>> rows;
        rows.reserve(perPlaylist);
        for (int e = 0; e < perPlaylist; ++e) rows.push_back(items[rng() % items.size()]);
        w->dev.playlist(QStringLiteral("Playlist %1").arg(p), rows, p % 10 == 0);
    }
    for (int p = 0; p < s.libraryPlaylists; ++p) {
        // For example p = 49 becomes 48: "playlist 48" exists twice and "playlist 49" not at all,
        // so the device's "Playlist 49" has no namesake.
        const int nameNo = (p % 50 == 49) ? p - 1 : p;  // every fiftieth name repeats
        std::vector<std::shared_ptr<MediaItem>> rows;
        rows.reserve(perPlaylist);
        for (int e = 0; e < perPlaylist; ++e) rows.push_back(tracks[rng() % tracks.size()]);
        w->lib.playlist(QStringLiteral("playlist %1").arg(nameNo), rows);
    }
    w->lib.publish();
    return w;
}

// Returns the fastest run in milliseconds, as the slower ones mostly add noise from the rest of
// the system. The device and library are set before the clock starts.
double compareMs(World& w, int runs) {
    Globals::setSelectedDevice(w.dev.device);
    Globals::setITunes(w.lib.bridge);
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        w.dev.device->LibraryDifferences->CompareWithLibrary();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: bench_compare");
    args.expect(0, 0);
    if (!args.ok()) return args.refuse();
    QTemporaryDir home(QDir::tempPath() + "/ferrylark-bench-XXXXXX");
    // Set before the application, constants and preferences exist, so that paths taken from these
    // variables lead into the temporary folder and not to the user's own settings.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString p = home.path() + '/' + QString::fromLatin1(v);
        QDir().mkpath(p);
        qputenv(v, p.toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    constants->init();
    Logger::setOnlineCheck([] { return false; });
    Logger::setReportSender([](const QString&) {});
    ExceptionReporter::setGReleaseF(false);  // no per-duplicate log lines
    auto prefs = std::make_shared<Prefs>();
    // Needs the file and version held by the constants, hence after their init.
    prefs->PrefsRead(constants->prefsFile, constants->prefsVersion);
    App::setPrefs(prefs);
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    prefs->setShowOnlyMissingContent(true);
    prefs->setShowSmartPlaylists(true);

    // Each field is five times the one in the small scale, which makes 5.00x the linear growth.
    const Scale big{50000, 2000, 200000, 100000, 2000};
    const Scale small{10000, 400, 40000, 20000, 400};
    double bigMs = 0, smallMs = 0;
    {
        // The block drops the small world before the big one is built.
        auto w = makeWorld(small, 7);
        smallMs = compareMs(*w, 5);
    }
    auto w = makeWorld(big, 7);
    bigMs = compareMs(*w, 5);
    std::printf("CompareWithLibrary, 10,000 items / 400 playlists / 40,000 entries vs 20,000 tracks: %8.1f ms\n", smallMs);
    std::printf("CompareWithLibrary, 50,000 items / 2,000 playlists / 200,000 entries vs 100,000 tracks: %8.1f ms\n",
                bigMs);
    // 20 ms growing to 100 ms prints 5.00x; quadratic work would come near 25x. A missed target is
    // only printed, the exit code stays 0.
    std::printf("growth for 5x the data: %.2fx (linear = 5.00x); target < 200 ms: %s\n", bigMs / smallMs,
                bigMs < 200.0 ? "met" : "MISSED");

    // Clone of the All Media playlist (50,000 items), half of them in iTunes.
    auto all = w->dev.category(QStringLiteral("200 categoryPlaylist: All Media"));
    double cloneMs = 1e30;
    size_t kept = 0;
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer t;
        t.start();
        auto job = all->Clone({}, App::Prefs()->syncTarget());
        // Read while the job still lives, so freeing the clone is not timed.
        cloneMs = std::min(cloneMs, t.nsecsElapsed() / 1e6);
        kept = job->items.size();
    }
    std::printf("Playlist.Clone of %zu items (%zu kept): %8.2f ms\n", all->items.size(), kept, cloneMs);
    // Both globals are cleared while the world they were set from still exists.
    Globals::setSelectedDevice(nullptr);
    Globals::setITunes(nullptr);
    return 0;
}
