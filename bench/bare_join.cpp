// The floor for the device readers: what a plain program spends reading the same
// databases the same way, with nothing kept. It copies the media library files into a
// fresh temporary folder, opens the copy read-only and reads every item with one
// statement per table group (the item rows LEFT JOINed to the rows their keys name), then
// the playlists and their entries, fetching each column by its type.
//   bare_join ios FOLDER    a simulated iOS device folder (afc/iTunes_Control/...)
//   bare_join ipod FOLDER   an iPod volume folder with the SQLite databases
// Prints "rows=N playlists=M entries=K check=C".
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool copyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    static char buf[1 << 20];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    return close(out) == 0 && ok;
}

// The database and its "-wal" (when there is one) into the folder; false when the main
// file cannot be copied.
bool copyDatabase(const std::string& from, const std::string& folder, const std::string& name) {
    if (!copyFile(from, folder + "/" + name)) return false;
    struct stat st {};
    if (stat((from + "-wal").c_str(), &st) == 0) copyFile(from + "-wal", folder + "/" + name + "-wal");
    return true;
}

struct Totals {
    long long rows = 0;
    unsigned long long check = 0;
};

// Every row of the statement, every column fetched by its type.
bool readAll(sqlite3* db, const char* sql, Totals& t) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        return false;
    }
    const int n = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++t.rows;
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: t.check += static_cast<unsigned long long>(sqlite3_column_int64(st, i)); break;
            case SQLITE_FLOAT: t.check += static_cast<unsigned long long>(sqlite3_column_double(st, i)); break;
            case SQLITE_TEXT: {
                const unsigned char* p = sqlite3_column_text(st, i);
                t.check += static_cast<unsigned long long>(sqlite3_column_bytes(st, i)) + (p ? p[0] : 0);
                break;
            }
            case SQLITE_BLOB: t.check += static_cast<unsigned long long>(sqlite3_column_bytes(st, i)); break;
            default: break;
            }
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
    return rc == SQLITE_DONE;
}

sqlite3* openReadOnly(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    return db;
}

const char* const kIOSItems =
    "SELECT item.*, item_extra.*, album.*, album_artist.*, item_artist.*, composer.*, item_stats.*, genre.*,"
    " base_location.*, location_kind.kind FROM item"
    " LEFT JOIN item_extra ON item_extra.item_pid = item.item_pid"
    " LEFT JOIN album ON album.album_pid = item.album_pid"
    " LEFT JOIN album_artist ON album_artist.album_artist_pid = item.album_artist_pid"
    " LEFT JOIN item_artist ON item_artist.item_artist_pid = item.item_artist_pid"
    " LEFT JOIN composer ON composer.composer_pid = item.composer_pid"
    " LEFT JOIN item_stats ON item_stats.item_pid = item.item_pid"
    " LEFT JOIN genre ON genre.genre_id = item.genre_id"
    " LEFT JOIN base_location ON base_location.base_location_id = item.base_location_id"
    " LEFT JOIN location_kind ON location_kind.location_kind_id = %s.location_kind_id;";

const char* const kIPodItems =
    "SELECT item.*, genre_map.genre, loc.location.location, loc.location.file_size, avformat_info.bit_rate,"
    " avformat_info.sample_rate, video_info.*, stats.*, location_kind_map.kind FROM item"
    " LEFT JOIN genre_map ON genre_map.id = item.genre_id"
    " LEFT JOIN loc.location ON loc.location.item_pid = item.pid"
    " LEFT JOIN avformat_info ON avformat_info.item_pid = item.pid"
    " LEFT JOIN video_info ON video_info.item_pid = item.pid"
    " LEFT JOIN dyn.item_stats AS stats ON stats.item_pid = item.pid"
    " LEFT JOIN location_kind_map ON location_kind_map.id = item.media_kind;";

bool hasColumn(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, column, -1, SQLITE_STATIC);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "ios") != 0 && std::strcmp(argv[1], "ipod") != 0)) {
        std::fprintf(stderr, "usage: bare_join ios|ipod FOLDER\n");
        return 2;
    }
    const bool ios = std::strcmp(argv[1], "ios") == 0;
    const std::string folder = argv[2];
    char temp[] = "/tmp/bare_join.XXXXXX";
    if (!mkdtemp(temp)) return 1;
    const std::string work = temp;

    Totals items, lists, entries;
    bool ok = true;
    if (ios) {
        if (!copyDatabase(folder + "/afc/iTunes_Control/iTunes/MediaLibrary.sqlitedb", work, "MediaLibrary.sqlitedb"))
            return 1;
        sqlite3* db = openReadOnly(work + "/MediaLibrary.sqlitedb");
        // The location kind hangs off the item row before iOS 7, off item_extra from then on;
        // iOS 8 has none (the join then reads nothing from it).
        const bool itemKind = hasColumn(db, "item", "location_kind_id");
        const bool extraKind = hasColumn(db, "item_extra", "location_kind_id");
        char sql[2048];
        if (itemKind || extraKind) {
            std::snprintf(sql, sizeof sql, kIOSItems, itemKind ? "item" : "item_extra");
        } else {
            std::string s = kIOSItems;
            s.replace(s.find(", location_kind.kind"), std::strlen(", location_kind.kind"), "");
            s.resize(s.find(" LEFT JOIN location_kind"));
            std::snprintf(sql, sizeof sql, "%s;", s.c_str());
        }
        ok = readAll(db, sql, items) && readAll(db, "SELECT * FROM container;", lists) &&
             readAll(db, "SELECT * FROM container_items;", entries);
        sqlite3_close(db);
    } else {
        const std::string itlp = folder + "/iPod_Control/iTunes/iTunes Library.itlp/";
        for (const char* name : {"Library.itdb", "Locations.itdb", "Dynamic.itdb"})
            if (!copyDatabase(itlp + name, work, name)) return 1;
        sqlite3* db = openReadOnly(work + "/Library.itdb");
        // Attached files open read-only like the main one.
        const std::string attach = "ATTACH '" + work + "/Locations.itdb' AS loc; ATTACH '" + work + "/Dynamic.itdb' AS dyn;";
        if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
            return 1;
        }
        ok = readAll(db, kIPodItems, items) && readAll(db, "SELECT * FROM container;", lists) &&
             readAll(db, "SELECT * FROM item_to_container;", entries);
        sqlite3_close(db);
    }
    for (const char* name : {"MediaLibrary.sqlitedb", "Library.itdb", "Locations.itdb", "Dynamic.itdb"}) {
        unlink((work + "/" + name).c_str());
        unlink((work + "/" + name + "-wal").c_str());
    }
    rmdir(work.c_str());
    std::printf("rows=%lld playlists=%lld entries=%lld check=%llu\n", items.rows, lists.rows, entries.rows,
                items.check + lists.check + entries.check);
    return ok ? 0 : 1;
}
