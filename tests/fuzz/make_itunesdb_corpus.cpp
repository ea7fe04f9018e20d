// Writes the seed corpus of the iTunesDB fuzz target: a few sound databases and the damaged
// shapes the reader must survive. Not part of the build; run it by hand when the shapes
// change:
//   g++ -std=c++20 -fPIC -Itests $(pkg-config --cflags Qt6Core) tests/fuzz/make_itunesdb_corpus.cpp \
//       $(pkg-config --libs Qt6Core) -o /tmp/make_corpus && /tmp/make_corpus tests/fuzz/itunesdb_corpus
#include <QDir>
#include <QFile>
#include <cstdio>
#include <functional>

#include "fixtures/itunesdb/ITunesDBBuilder.h"

using namespace ITunesDBFixture;

namespace {

// Every damaged seed starts from this database, so its records serve as patch targets: three
// tracks and four playlists. Adding or removing a record here can shift which one a seed damages,
// since patch32 counts markers through the whole image.
Database small() {
    Database db;
    for (quint32 id = 1; id <= 3; ++id) {
        Track t;
        t.set("trackID", id).set("mediaKind", id == 3 ? 2 : 1).set("rating", id).set("dateAdded", 3300000000u);
        t.text(1, QStringLiteral("Song %1").arg(id)).text(4, QStringLiteral("Ann")).text(2, ":iPod_Control:Music:F00:A.mp3");
        t.strings.push_back(Mhod::ofData(52, 16, {{{28, 4}, 0x7FFFFFFFu}}));
        db.tracks.push_back(t);
    }
    db.playlists.push_back(PlaylistRec().set("flag20", 1).set("key", 1).name("iPod").track(1).track(2).track(3));
    // Track 9 does not exist, as the ids run from 1 to 3, and the entries are out of order, so
    // even the sound seeds carry an entry without a track.
    db.playlists.push_back(PlaylistRec().set("key", 2).name("Mix").track(3).track(9).track(1));
    PlaylistRec smart;
    // Key 2 is used by Mix as well, which gives the reader a duplicate key.
    smart.set("key", 2).name("Smart");
    smart.strings.push_back(Mhod::ofData(50, 24));
    db.playlists.push_back(smart);
    db.playlists.push_back(PlaylistRec().set("key", 4));
    return db;
}

// Overwrites four bytes at `offset` from the start of a marker. `nth` counts from 0: with 1, the
// second search begins one byte after the first hit. A field that would run past the end leaves
// the bytes unchanged, and the seed then equals sound-small.
void patch32(QByteArray& b, const char* marker, int nth, int offset, quint32 value) {
    qsizetype at = -1;
    for (int i = 0; i <= nth; ++i) at = b.indexOf(marker, at + 1);
    if (at >= 0 && at + offset + 4 <= b.size()) put(b, at + offset, 4, value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_itunesdb_corpus FOLDER\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    int written = 0;
    // A file that cannot be opened is passed over, so the count printed at the end is the only
    // sign of it.
    auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            f.write(bytes);
            ++written;
        }
    };
    auto damaged = [&](const char* name, const std::function<void(QByteArray&)>& damage) {
        // Built afresh for each seed, so that one damage never carries over into the next.
        QByteArray b = small().bytes();
        damage(b);
        write(name, b);
    };

    write("sound-small", small().bytes());
    Database reversed = small();
    reversed.sectionOrder = {2, 1};
    reversed.prefix = QByteArray("prefix bytes ");
    write("sound-reversed-with-prefix", reversed.bytes());
    write("sound-empty-lists", Database().bytes());

    write("empty", QByteArray());
    write("no-header", QByteArray("mhsdmhltmhitmhod"));
    // The length is given because the bytes contain zeros. The second field holds 16, twice the
    // eight bytes there are.
    write("header-only-cut", QByteArray("mhbd\x10\0\0\0", 8));
    // The size at offset 8 is set to the shortened length, so the record cut after ten bytes is
    // the damage, not a size mismatch.
    damaged("cut-in-track", [](QByteArray& b) { b.truncate(b.indexOf("mhod") + 10); put(b, 8, 4, b.size()); });
    damaged("track-count-huge", [](QByteArray& b) { patch32(b, "mhlt", 0, 8, 0x7FFFFFFF); });
    damaged("track-count-negative", [](QByteArray& b) { patch32(b, "mhlt", 0, 8, 0xFFFFFFFF); });
    damaged("track-header-zero", [](QByteArray& b) { patch32(b, "mhit", 1, 4, 0); });
    // Only 15 below the largest signed 32-bit value, so adding the record's own position overflows
    // 32 bits.
    damaged("track-header-past-end", [](QByteArray& b) { patch32(b, "mhit", 2, 4, 0x7FFFFFF0); });
    damaged("string-count-huge", [](QByteArray& b) { patch32(b, "mhit", 0, 12, 0x7FFFFFFF); });
    damaged("string-length-zero", [](QByteArray& b) { patch32(b, "mhod", 1, 8, 0); });
    damaged("string-length-negative", [](QByteArray& b) { patch32(b, "mhod", 1, 8, 0x80000000u); });
    damaged("text-length-huge", [](QByteArray& b) { patch32(b, "mhod", 0, 28, 0x7FFFFFFF); });
    // As a signed number this is -16.
    damaged("text-length-negative", [](QByteArray& b) { patch32(b, "mhod", 0, 28, 0xFFFFFFF0u); });
    damaged("text-length-odd", [](QByteArray& b) { patch32(b, "mhod", 0, 28, 3); });
    damaged("section-header-zero", [](QByteArray& b) { patch32(b, "mhsd", 0, 4, 0); });
    damaged("section-header-negative", [](QByteArray& b) { patch32(b, "mhsd", 1, 4, 0xFFFFFF00u); });
    damaged("list-header-zero", [](QByteArray& b) { patch32(b, "mhlp", 0, 4, 0); });
    damaged("playlist-count-huge", [](QByteArray& b) { patch32(b, "mhlp", 0, 8, 0x7FFFFFFF); });
    damaged("playlist-length-zero-hidden", [](QByteArray& b) { patch32(b, "mhyp", 0, 8, 0); });
    damaged("playlist-entries-huge", [](QByteArray& b) { patch32(b, "mhyp", 1, 16, 0x7FFFFFFF); });
    damaged("playlist-strings-huge", [](QByteArray& b) { patch32(b, "mhyp", 1, 12, 0x7FFFFFFF); });
    damaged("entry-length-zero", [](QByteArray& b) { patch32(b, "mhip", 3, 8, 0); });
    damaged("entry-cut", [](QByteArray& b) { b.truncate(b.lastIndexOf("mhip") + 20); put(b, 8, 4, b.size()); });
    damaged("size-wrong", [](QByteArray& b) { put(b, 8, 4, b.size() + 1); });
    Database many;
    // Parentheses make 120 entries of 3; braces would make two entries, 120 and 3. With the 1
    // added below there are 121 sections.
    many.sectionOrder = std::vector<int>(120, 3);
    many.sectionOrder.push_back(1);
    write("sections-over-hundred", many.bytes());
    std::printf("%d files in %s\n", written, argv[1]);
    return 0;
}
