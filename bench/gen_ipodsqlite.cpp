// Writes a seeded iPod volume folder with the SQLite databases for the reader benchmarks:
//   gen_ipodsqlite FOLDER ITEMS [PLAYLISTS] [SEED]
// FOLDER/iPod_Control/iTunes/iTunes Library.itlp gets Library.itdb, Locations.itdb and
// Dynamic.itdb with ITEMS items and PLAYLISTS playlists (default 500). FOLDER must not
// hold those databases yet.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "../tests/fixtures/ipodsqlite/IPodSqliteFixture.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_ipodsqlite FOLDER ITEMS [PLAYLISTS] [SEED]\n");
        return 2;
    }
    const FolderItem folder(QString::fromLocal8Bit(argv[1]));
    const int items = std::atoi(argv[2]);
    const int playlists = argc > 3 ? std::atoi(argv[3]) : 500;
    const quint32 seed = argc > 4 ? static_cast<quint32>(std::strtoul(argv[4], nullptr, 10)) : 20240501u;
    if (items < 0 || playlists < 0) {
        std::fprintf(stderr, "counts must not be negative\n");
        return 2;
    }
    const FolderItem itlp = IPodSqliteFixture::volumeAt(folder).itlp;
    if (itlp.child(QStringLiteral("Library.itdb")).exists()) {
        std::fprintf(stderr, "%s already holds the databases\n", qPrintable(itlp.posixPath()));
        return 1;
    }
    try {
        IPodSqliteFixture::generateVolume(folder, items, playlists, seed);
    } catch (const RuntimeException& e) {
        std::fprintf(stderr, "cannot write the databases: %s\n", qPrintable(e.Message));
        return 1;
    }
    std::printf("wrote %s (%d items, %d playlists)\n", qPrintable(itlp.posixPath()), items, playlists);
    return 0;
}
