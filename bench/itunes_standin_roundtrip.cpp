// The stand-in's answer time for the library read: writes a library of N tracks (default
// 100,000) into a temporary data folder, starts ferrylark-itunes (beside this program) as
// the program does, and times getProperties round trips through the AppleScript layer:
//   itunes_standin_roundtrip [TRACKS [PLAYLISTS ENTRIES_EACH]]
// (defaults 100,000 tracks, 2,000 playlists of 500 entries). Prints one line per property,
// one for the playlist script (s2554) and last
//   tracks=N properties=8 median_seconds=S max_seconds=M target_seconds=0.5
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <random>

#include "../tools/ToolArguments.h"
#include "itunes_standin/StandInLibrary.h"
#include "itunes_standin/StandInService.h"
#include "platform/applescript/AppleScript.h"

namespace {

// Puts one property name into a fixed script, so the runs differ only in the property asked for.
// The reply is one text, with the values joined by the delimiter "#", line feed, ";". An empty
// library is answered with an empty text before the property is read at all.
QString source(const QString& property) {
    return QStringList{"on getProperties(theProperty)", "with timeout of 300 seconds", "tell application \"iTunes\"",
                       "if count of (every file track of library playlist 1) = 0 then return \"\" ",
                       "set delim to {(\"#\" & (ASCII character 10) & \";\" as text)}",
                       "set AppleScript's text item delimiters to delim",
                       "return delim & " + property + " of (every file track of library playlist 1) as text",
                       "end tell", "end timeout", "end"}
        .join('\n');
}

}  // namespace

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: itunes_standin_roundtrip [TRACKS [PLAYLISTS ENTRIES_EACH]]");
    args.expect(0, 3);
    // PLAYLISTS without ENTRIES_EACH is refused: with two arguments given, a demand for exactly
    // three cannot be met.
    if (args.count() == 2) args.expect(3, 3);
    const int tracks = int(args.number(1, "TRACKS", 100000, 1));
    const int playlists = int(args.number(2, "PLAYLISTS", 2000));
    const int entriesEach = int(args.number(3, "ENTRIES_EACH", 500));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(v, (home.path() + '/' + v).toLocal8Bit());
    // This one is the temporary folder itself, which already exists; the four paths above are only
    // named here, not created.
    qputenv("XDG_RUNTIME_DIR", home.path().toLocal8Bit());

    QElapsedTimer gen;
    gen.start();
    {
        QString error;
        auto lib = StandInLibrary::open(StandInLibrary::defaultFolder(), &error);
        if (!lib) {
            std::fprintf(stderr, "cannot write the library: %s\n", qPrintable(error));
            return 1;
        }
        // The fixed seed gives the same library for the same arguments, so figures from different
        // runs can be compared. An added, removed or moved draw changes the values that come after
        // it.
        std::mt19937 rng(20241214);
        const QString media = lib->mediaFolder();
        std::vector<qint64> ids;
        lib->begin();
        for (int i = 0; i < tracks; ++i) {
            StandInLibrary::NewTrack t;
            t.filePath = media + QStringLiteral("/Music/a/%1.mp3").arg(i);  // no file: "missing value"
            // Names are nearly unique, while the other texts repeat: at most 5,000 artists, 10,000
            // albums and 40 genres. Bit rates run from 128 to 319. The « » marks put characters
            // outside ASCII into the names.
            t.values = {{"name", QStringLiteral("Track %1 «%2»").arg(i).arg(rng() % 1000)},
                        {"artist", QStringLiteral("Artist %1").arg(rng() % 5000)},
                        {"album", QStringLiteral("Album %1").arg(rng() % 10000)},
                        {"genre", QStringLiteral("Genre %1").arg(rng() % 40)},
                        {"bit rate", qlonglong(128 + rng() % 192)}};
            ids.push_back(lib->addTrack(t));
        }
        std::vector<qint64> entries;
        for (int p = 0; p < playlists; ++p) {
            const qint64 id = lib->addPlaylist(QStringLiteral("Playlist %1").arg(p), StandInLibrary::Kind::User);
            entries.clear();
            // Tracks are drawn with replacement, so a playlist may hold the same one twice. The
            // remainder needs at least one id: with no tracks it would divide by zero.
            for (int e = 0; e < entriesEach; ++e) entries.push_back(ids[rng() % ids.size()]);
            lib->appendEntries(id, entries);
        }
        lib->commit();
    }
    // The cast comes before the multiplication, so large arguments do not overflow an int; the
    // defaults give 2,000 * 500 = 1,000,000 entries. The time includes closing the library, as the
    // block has ended.
    std::printf("library_written tracks=%d playlists=%d entries=%lld seconds=%.3f\n", tracks, playlists,
                (long long)playlists * entriesEach, gen.elapsed() / 1000.0);

    std::vector<double> times;
    const QStringList properties{"name", "id", "artist", "album", "genre", "bit rate", "persistent id", "location"};
    for (const QString& p : properties) {
        AppleScript s;
        // Compiled before the clock starts, so the figure covers the event's round trip alone.
        s.Compile(source(p));
        QElapsedTimer t;
        t.start();
        s.ExecuteEvent("getProperties", {p});
        const double seconds = t.nsecsElapsed() / 1e9;
        if (s.Lasterror() != 0) {
            std::fprintf(stderr, "%s: %d %s\n", qPrintable(p), s.Lasterror(), qPrintable(s.Error().Message));
            return 1;
        }
        // Must be the same separator that source() sets. The count is printed for comparison with
        // the track number and is not checked. Sizes are doubled below because a QString counts
        // UTF-16 units of two bytes.
        const qsizetype values = s.ResultDisplayString().count(QStringLiteral("#\n;"));
        // The first run also starts the stand-in; it is reported but not counted.
        std::printf("property=\"%s\" values=%lld bytes=%lld seconds=%.3f%s\n", qPrintable(p), (long long)values,
                    (long long)s.ResultDisplayString().size() * 2, seconds, times.empty() && p == "name" ? " (start)" : "");
        if (p != "name") times.push_back(seconds);
    }
    // Again for the first property, with the stand-in running.
    {
        AppleScript s;
        s.Compile(source("name"));
        QElapsedTimer t;
        t.start();
        s.ExecuteEvent("getProperties", {"name"});
        // Takes the place of the start-up run left out above: seven properties from the loop and
        // this one make eight timings.
        times.push_back(t.nsecsElapsed() / 1e9);
        std::printf("property=\"name\" seconds=%.3f\n", times.back());
    }
    {
        QTemporaryDir scripts;
        QFile f(scripts.filePath("s2554.scpt"));
        f.open(QIODevice::WriteOnly);
        // The file holds only the entry name, no script body. The in-process run below uses the
        // same name and the same parameter, so the two times can be compared.
        f.write("entry s2554\n");
        // Closing flushes the line to disk before the script layer is given the path.
        f.close();
        QElapsedTimer t;
        t.start();
        const QString reply = runScriptFile(f.fileName(), {"1 a 0 h 0 f   ap"});
        std::printf("script=s2554 bytes=%lld seconds=%.3f\n", (long long)reply.size() * 2, t.nsecsElapsed() / 1e9);
    }
    SocketAppleScriptEngine().send("quit", {});
    {
        // The same script answered in this process: the share of the socket and JSON.
        QString error;
        std::unique_ptr<StandInLibrary> lib;
        // Up to 100 tries with pauses of 50 ms, so about five seconds of waiting. If the library
        // still cannot be opened, the in-process line is left out and the run goes on.
        for (int i = 0; i < 100 && !lib; ++i) {  // the stand-in may still be closing
            lib = StandInLibrary::open(StandInLibrary::defaultFolder(), &error);
            if (!lib) QThread::msleep(50);
        }
        if (lib) {
            StandInService service(std::move(lib));
            AppleScriptRequest r;
            r.handler = "s2554";
            r.params = QStringList{"1 a 0 h 0 f   ap"};
            QElapsedTimer t;
            t.start();
            service.handle(r);
            std::printf("script=s2554 in_process_seconds=%.3f\n", t.nsecsElapsed() / 1e9);
        }
    }
    // Both figures below rely on this order: the last element is the maximum, and with eight
    // timings index 8 / 2 = 4 picks the fifth smallest, the upper of the two middle ones.
    std::sort(times.begin(), times.end());
    std::printf("tracks=%d properties=%d median_seconds=%.3f max_seconds=%.3f target_seconds=0.5\n", tracks,
                int(times.size()), times[times.size() / 2], times.back());
    // The slowest property decides the exit code, not the median; exactly 0.5 seconds still
    // passes. The playlist script's time has no part in it.
    return times.back() <= 0.5 ? 0 : 1;
}
