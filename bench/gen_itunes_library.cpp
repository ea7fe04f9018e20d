// Writes a seeded iTunes library where the stand-in looks for it (its library folder in
// this environment), replacing the one there:
//   gen_itunes_library TRACKS PLAYLISTS ENTRIES [SEED]
// ENTRIES is the total of playlist entries, spread over the plain playlists. Texts hold
// quotes, tabs, line breaks and non-Latin letters; there are folders with playlists inside,
// a smart and an empty playlist, tracks without a file (every 50th) and small media files.
// Prints: folder=PATH tracks=N playlists=P entries=E seconds=T
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <random>

#include "../tools/ToolArguments.h"
#include "itunes_standin/StandInLibrary.h"

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: gen_itunes_library TRACKS PLAYLISTS ENTRIES [SEED]");
    args.expect(3, 4);
    const int tracks = int(args.number(1, "TRACKS", 0));
    const int playlists = int(args.number(2, "PLAYLISTS", 0));
    const long long entries = args.number(3, "ENTRIES", 0, 0, LLONG_MAX);
    const auto seed = unsigned(args.number(4, "SEED", 20261214u, 0, UINT32_MAX));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();

    const QString folder = StandInLibrary::locateFolder();
    // A fresh library: the old database goes, the media folder is rewritten.
    for (const QString& name : {StandInLibrary::kDatabaseName, StandInLibrary::kDatabaseName + "-wal",
                                StandInLibrary::kDatabaseName + "-shm", StandInLibrary::kXmlName})
        QFile::remove(folder + '/' + name);
    QDir(folder + '/' + StandInLibrary::kMediaName).removeRecursively();
    QString error;
    auto lib = StandInLibrary::open(folder, &error);
    if (!lib) {
        std::fprintf(stderr, "cannot write the library: %s\n", qPrintable(error));
        return 1;
    }
    std::mt19937 rng(seed);
    const QStringList flavours{QStringLiteral("Quote \"%1\""), QStringLiteral("Tab\t%1"), QStringLiteral("Line\nbreak %1"),
                               QStringLiteral("Ünïcødé %1"), QStringLiteral("日本語 %1"), QStringLiteral("Plain %1"),
                               QStringLiteral("Back\\slash %1"), QStringLiteral("Ελληνικά %1")};
    const QString musicDir = lib->mediaFolder() + QStringLiteral("/Music/Generated");
    QDir().mkpath(musicDir);
    std::vector<qint64> ids;
    ids.reserve(size_t(tracks));
    lib->begin();
    for (int i = 0; i < tracks; ++i) {
        StandInLibrary::NewTrack t;
        t.filePath = musicDir + QStringLiteral("/%1.mp3").arg(i);
        if (i % 50 != 49) {  // every 50th track has lost its file
            QFile f(t.filePath);
            if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(i));
        }
        const QString flavour = flavours[int(rng() % flavours.size())];
        t.values = {{"name", flavour.arg(i)},
                    {"artist", QStringLiteral("Artist %1").arg(rng() % 5000)},
                    {"album", flavours[int(rng() % flavours.size())].arg(rng() % 10000)},
                    {"genre", QStringLiteral("Genre %1").arg(rng() % 40)},
                    {"bit rate", qlonglong(128 + rng() % 192)}};
        ids.push_back(lib->addTrack(t));
    }
    // Two folders (one inside the other) hold a tenth of the playlists; one smart, one empty.
    const qint64 outer = lib->addPlaylist(QStringLiteral("Folder \"outer\""), StandInLibrary::Kind::Folder);
    const qint64 inner = lib->addPlaylist(QStringLiteral("Folder\tinner"), StandInLibrary::Kind::Folder, false,
                                          QStringLiteral("none"), outer);
    lib->addPlaylist(QStringLiteral("Smart «recent»"), StandInLibrary::Kind::User, true);
    lib->addPlaylist(QStringLiteral("Empty"), StandInLibrary::Kind::User);
    long long written = 0;
    std::vector<qint64> list;
    for (int p = 0; p < playlists; ++p) {
        const qint64 parent = p % 10 == 0 ? (p % 20 == 0 ? outer : inner) : 0;
        const qint64 id = lib->addPlaylist(flavours[p % flavours.size()].arg(p), StandInLibrary::Kind::User, false,
                                           QStringLiteral("none"), parent);
        const long long share = entries / std::max(1, playlists) + (p < entries % std::max(1, playlists) ? 1 : 0);
        list.clear();
        for (long long e = 0; e < share && !ids.empty(); ++e) list.push_back(ids[rng() % ids.size()]);
        lib->appendEntries(id, list);
        written += (long long)list.size();
    }
    lib->commit();
    std::printf("folder=%s tracks=%d playlists=%d entries=%lld seconds=%.3f\n", qPrintable(folder), tracks,
                playlists + 4, written, timer.elapsed() / 1000.0);
    return 0;
}
