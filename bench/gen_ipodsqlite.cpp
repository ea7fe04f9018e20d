// Writes a seeded iPod volume folder with the SQLite databases for the reader benchmarks:
//   gen_ipodsqlite FOLDER ITEMS [PLAYLISTS] [SEED]
// FOLDER/iPod_Control/iTunes/iTunes Library.itlp gets Library.itdb, Locations.itdb and
// Dynamic.itdb with ITEMS items and PLAYLISTS playlists (default 500). FOLDER must not
// hold those databases yet.
#include <QCoreApplication>
#include <cstdio>

#include "../tests/fixtures/ipodsqlite/IPodSqliteFixture.h"
#include "../tools/ToolArguments.h"

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: gen_ipodsqlite FOLDER ITEMS [PLAYLISTS] [SEED]");
    args.expect(2, 4);
    const QString path = args.text(1, "FOLDER");
    const int items = int(args.number(2, "ITEMS", 0));
    const int playlists = int(args.number(3, "PLAYLISTS", 500));
    const auto seed = quint32(args.number(4, "SEED", 20240501u, 0, UINT32_MAX));
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    const FolderItem folder(path);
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
