// Writes a seeded iPod volume folder for the reader benchmarks:
//   gen_itunesdb FOLDER TRACKS [PLAYLISTS] [SEED]
// FOLDER/iPod_Control/iTunes/iTunesDB gets TRACKS tracks and PLAYLISTS user playlists
// (default 500) plus the hidden master playlist.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "../tests/fixtures/itunesdb/ITunesDBGenerator.h"
#include "../tools/ToolArguments.h"

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: gen_itunesdb FOLDER TRACKS [PLAYLISTS] [SEED]");
    args.expect(2, 4);
    const QString folder = args.text(1, "FOLDER");
    const int tracks = int(args.number(2, "TRACKS", 0));
    const int playlists = int(args.number(3, "PLAYLISTS", 500));
    const auto seed = quint32(args.number(4, "SEED", 20240501u, 0, UINT32_MAX));
    if (!args.ok()) return args.refuse();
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
