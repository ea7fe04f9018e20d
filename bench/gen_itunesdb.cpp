// Writes a seeded iPod volume folder for the reader benchmarks:
//   gen_itunesdb FOLDER TRACKS [PLAYLISTS] [SEED]
// FOLDER/iPod_Control/iTunes/iTunesDB gets TRACKS tracks and PLAYLISTS user playlists
// (default 500) plus the hidden master playlist.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "../tests/fixtures/itunesdb/ITunesDBGenerator.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_itunesdb FOLDER TRACKS [PLAYLISTS] [SEED]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int tracks = std::atoi(argv[2]);
    const int playlists = argc > 3 ? std::atoi(argv[3]) : 500;
    const quint32 seed = argc > 4 ? static_cast<quint32>(std::strtoul(argv[4], nullptr, 10)) : 20240501u;
    if (tracks < 0 || playlists < 0) {
        std::fprintf(stderr, "counts must not be negative\n");
        return 2;
    }
    const QString dir = folder + QStringLiteral("/iPod_Control/iTunes");
    // An iPod volume has its music folder beside the database folder.
    if (!QDir().mkpath(dir) || !QDir().mkpath(folder + QStringLiteral("/iPod_Control/Music"))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir));
        return 1;
    }
    const QByteArray bytes = ITunesDBFixture::generateDatabase(tracks, playlists, seed).bytes();
    QFile f(dir + QStringLiteral("/iTunesDB"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
        return 1;
    }
    std::printf("wrote %s (%lld bytes, %d tracks, %d playlists)\n", qPrintable(f.fileName()),
                static_cast<long long>(bytes.size()), tracks, playlists);
    return 0;
}
