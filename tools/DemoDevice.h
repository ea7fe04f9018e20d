#pragma once
// A demonstration phone: a simulated iOS 8 device folder whose media library holds a few
// songs with their metadata, three playlists (one smart) and, for every song, a short
// silent MP3 file with its title, artist and album in an ID3 tag. Used by
// make_demo_device and by the end-to-end tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <vector>

#include "../tests/fixtures/ios7library/IOS7LibraryFixture.h"

namespace DemoDevice {

struct Song {
    QString title, artist, album;
    QString genre = QString();  // as the written library gives it
};

// The songs of the demonstration, in library order; `count` wraps round the list with
// numbered titles when it asks for more.
inline std::vector<Song> songs(int count) {
    static const Song base[] = {
        {"Harbour Lights", "The Ferrymen", "Crossing"},      {"Low Tide", "The Ferrymen", "Crossing"},
        {"Gulls at Dawn", "The Ferrymen", "Crossing"},       {"Lark Ascending", "Skylark Trio", "Open Air"},
        {"Wind over Water", "Skylark Trio", "Open Air"},     {"Morning Song", "Skylark Trio", "Open Air"},
        {"Night Crossing", "Mara Holm", "Lanterns"},         {"Lantern Light", "Mara Holm", "Lanterns"},
        {"Quay Side", "Mara Holm", "Lanterns"},              {"Last Boat Home", "Mara Holm", "Lanterns"},
        {"Salt and Cedar", "The Ferrymen", "Crossing"},      {"Paper Sails", "Skylark Trio", "Open Air"},
    };
    constexpr int n = sizeof base / sizeof base[0];
    std::vector<Song> out;
    for (int i = 0; i < count; ++i) {
        Song s = base[i % n];
        if (i >= n) s.title += QStringLiteral(" (%1)").arg(i / n + 1);
        out.push_back(s);
    }
    return out;
}

// One ID3v2.3 text frame.
inline QByteArray id3Frame(const char* id, const QString& text) {
    QByteArray body;
    body.append('\x01');  // UTF-16 with byte-order mark
    body.append("\xFF\xFE", 2);
    for (QChar c : text) {
        body.append(static_cast<char>(c.unicode() & 0xff));
        body.append(static_cast<char>(c.unicode() >> 8));
    }
    QByteArray frame(id, 4);
    const quint32 size = static_cast<quint32>(body.size());
    for (int shift : {24, 16, 8, 0}) frame.append(static_cast<char>((size >> shift) & 0xff));
    frame.append(2, '\0');
    return frame + body;
}

// A silent MPEG-1 Layer III file (128 kbit/s, 44.1 kHz, mono) of about `ms` milliseconds
// behind an ID3 tag with the song's texts. Each frame is a header and zeros: no sound data.
inline QByteArray silentMp3(const Song& song, int track, int ms) {
    QByteArray frames;
    frames.append(id3Frame("TIT2", song.title));
    frames.append(id3Frame("TPE1", song.artist));
    frames.append(id3Frame("TALB", song.album));
    frames.append(id3Frame("TRCK", QString::number(track)));
    QByteArray tag("ID3\x03\x00\x00", 6);
    const quint32 size = static_cast<quint32>(frames.size());
    for (int shift : {21, 14, 7, 0}) tag.append(static_cast<char>((size >> shift) & 0x7f));  // synchsafe
    tag.append(frames);
    constexpr int kFrameBytes = 144 * 128000 / 44100;  // 417, no padding
    const int count = std::max(1, ms * 44100 / 1152 / 1000);
    QByteArray frame(kFrameBytes, '\0');
    frame[0] = '\xFF';
    frame[1] = '\xFB';
    frame[2] = '\x90';
    frame[3] = '\xC0';
    QByteArray out = tag;
    out.reserve(tag.size() + count * kFrameBytes);
    for (int i = 0; i < count; ++i) out.append(frame);
    return out;
}

inline qint64 durationMs(int ms) { return static_cast<qint64>(std::max(1, ms * 44100 / 1152 / 1000)) * 1152 * 1000 / 44100; }

struct Written {
    QString folder;                // the device folder (device.json, afc/)
    QStringList files;             // the media files written, below afc/
    std::vector<Song> songs;       // in library order
    QStringList playlists;         // names, in library order
};

// Writes `root`/`folder`: a phone named `name` on iOS 8.4 with `count` songs of about
// `ms` milliseconds each and the playlists "Road Trip", "Quiet Evening" and the smart
// "Top Rated".
inline Written write(const QString& root, const QString& folder, const QString& name, int count = 12, int ms = 2000,
                     quint32 seed = 20260601) {
    using namespace IOS7LibraryFixture;
    Written out;
    const QString db = writeSimulatedDevice(root, folder, QStringLiteral("8.4"), Schema::IOS8, count, 3, seed);
    out.folder = root + QLatin1Char('/') + folder;
    {
        // The phone's own name.
        QFile json(out.folder + QStringLiteral("/device.json"));
        if (json.open(QIODevice::ReadOnly)) {
            QJsonObject o = QJsonDocument::fromJson(json.readAll()).object();
            json.close();
            o.insert(QStringLiteral("DeviceName"), name);
            if (json.open(QIODevice::WriteOnly | QIODevice::Truncate)) json.write(QJsonDocument(o).toJson());
        }
    }
    out.songs = songs(count);
    out.playlists = {QStringLiteral("Road Trip"), QStringLiteral("Quiet Evening"), QStringLiteral("Top Rated")};

    SqliteDb sql;
    check(sql, sql.open(db, SqliteDb::Mode::ReadWrite), QStringLiteral("open"));
    check(sql, sql.exec(QStringLiteral("BEGIN;")), QStringLiteral("begin"));
    // Every item a song with a file on the phone; artists and albums as the songs say.
    QMap<QString, qint64> artists, albums;
    qint64 nextPid = 7100000000000000001LL;
    SqliteStatement addArtist = sql.prepare(QStringLiteral(
        "INSERT INTO item_artist (item_artist_pid, item_artist, sort_item_artist, series_name) VALUES (?, ?, ?, '');"));
    SqliteStatement addAlbumArtist = sql.prepare(QStringLiteral(
        "INSERT INTO album_artist (album_artist_pid, album_artist, sort_album_artist) VALUES (?, ?, ?);"));
    SqliteStatement addAlbum =
        sql.prepare(QStringLiteral("INSERT INTO album (album_pid, album, sort_album) VALUES (?, ?, ?);"));
    auto step = [&](SqliteStatement& st) {
        if (st.step() == SqliteStatement::Step::Error) throw SqliteException(st.error().text(), st.error().code);
        st.reset();
    };
    for (const Song& s : out.songs) {
        if (!artists.contains(s.artist)) {
            artists.insert(s.artist, nextPid++);
            addArtist.bind(1, artists[s.artist]).bind(2, s.artist).bind(3, s.artist.toLower());
            step(addArtist);
            addAlbumArtist.bind(1, artists[s.artist]).bind(2, s.artist).bind(3, s.artist.toLower());
            step(addAlbumArtist);
        }
        if (!albums.contains(s.album)) {
            albums.insert(s.album, nextPid++);
            addAlbum.bind(1, albums[s.album]).bind(2, s.album).bind(3, s.album.toLower());
            step(addAlbum);
        }
    }
    struct Row {
        qint64 pid;
        QString folder, location, genre;
    };
    std::vector<Row> rows;
    // The generator leaves some items in the cloud (no folder); every song here has a file.
    check(sql, sql.exec(QStringLiteral("UPDATE item SET base_location_id = 3840 WHERE base_location_id = 0;")),
          QStringLiteral("locations"));
    {
        SqliteStatement q = sql.prepare(QStringLiteral(
            "SELECT item.item_pid, base_location.path, item_extra.location, genre.genre FROM item "
            "JOIN item_extra USING (item_pid) JOIN base_location USING (base_location_id) "
            "LEFT JOIN genre USING (genre_id) ORDER BY item.rowid;"));
        while (q.step() == SqliteStatement::Step::Row) rows.push_back({q.int64(0), q.text(1), q.text(2), q.text(3)});
    }
    SqliteStatement item = sql.prepare(QStringLiteral(
        "UPDATE item SET media_type = 1, item_artist_pid = ?, album_artist_pid = ?, album_pid = ?, track_number = ?, "
        "disc_number = 1 WHERE item_pid = ?;"));
    SqliteStatement extra = sql.prepare(QStringLiteral(
        "UPDATE item_extra SET media_kind = 1, title = ?, sort_title = ?, location = ?, file_size = ?, total_time_ms = ?, "
        "start_time_ms = 0, stop_time_ms = 0, bit_rate = 128, sample_rate = 44100 WHERE item_pid = ?;"));
    for (size_t i = 0; i < rows.size() && i < out.songs.size(); ++i) {
        out.songs[i].genre = rows[i].genre;
        const Song& s = out.songs[i];
        const int track = static_cast<int>(i % 4) + 1;
        QString location = rows[i].location;
        location = location.left(location.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".mp3");
        const QByteArray bytes = silentMp3(s, track, ms);
        const QString relative = QStringLiteral("/") + rows[i].folder + QLatin1Char('/') + location;
        const QString local = out.folder + QStringLiteral("/afc") + relative;
        QDir().mkpath(QFileInfo(local).path());
        QFile f(local);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            throw IOException(QStringLiteral("cannot write ") + local);
        out.files.append(relative);
        item.bind(1, artists[s.artist]).bind(2, artists[s.artist]).bind(3, albums[s.album]).bind(4, qint64(track));
        item.bind(5, rows[i].pid);
        step(item);
        extra.bind(1, s.title).bind(2, s.title.toLower()).bind(3, location).bind(4, qint64(bytes.size()));
        extra.bind(5, durationMs(ms)).bind(6, rows[i].pid);
        step(extra);
    }
    // The playlists' names; the last one is smart.
    {
        std::vector<qint64> pids;
        SqliteStatement q = sql.prepare(QStringLiteral("SELECT container_pid FROM container ORDER BY rowid;"));
        while (q.step() == SqliteStatement::Step::Row) pids.push_back(q.int64(0));
        SqliteStatement rename = sql.prepare(QStringLiteral(
            "UPDATE container SET name = ?, smart_criteria = ?, smart_is_dynamic = ? WHERE container_pid = ?;"));
        for (size_t i = 0; i < pids.size() && i < static_cast<size_t>(out.playlists.size()); ++i) {
            const bool smart = i == 2;
            rename.bind(1, out.playlists[static_cast<int>(i)]);
            rename.bind(2, smart ? QByteArray("\x01\x00\x00\x00", 4) : QByteArray());
            rename.bind(3, qint64(smart ? 1 : 0)).bind(4, pids[i]);
            step(rename);
        }
    }
    check(sql, sql.exec(QStringLiteral("COMMIT;")), QStringLiteral("commit"));
    return out;
}

}  // namespace DemoDevice
