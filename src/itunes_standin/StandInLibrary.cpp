/*
 * Keeps a music library in one SQLite database with a small XML file beside it. Opening first
 * checks the files without SQLite, then either reads the meta table or creates the schema. The
 * columns of a track come from the TrackProperties table, which drives the schema, inserts, reads
 * and the JSON dump alike. Writers hold a Transaction; begin, commit and rollback count nesting,
 * so that many calls can share one SQLite transaction. Frequent statements are kept by their SQL
 * text in stmt(). Order is held in pos columns, and the playlist of kind Library is answered from
 * the tracks table instead of from entries.
 */
#include "itunes_standin/StandInLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "core/Paths.h"
#include "platform/defaults/Defaults.h"
#include "platform/instance/UserFolders.h"

namespace {
using TrackProperties::Def;
using TrackProperties::Type;

// Stored as text in meta and compared for equality by readMeta, which converts nothing: raising it
// shuts out every library made before.
const int kSchemaVersion = 1;

// Builds the part of CREATE TABLE tracks that follows file_path, so each piece starts with a
// comma: a text property with column artist adds ", artist TEXT NOT NULL DEFAULT ''". pid is left
// out because the fixed part already declares it, and a property without a column has nothing to
// declare.
QString columnsDdl() {
    QString ddl;
    for (const Def& d : TrackProperties::all()) {
        if (d.column.isEmpty() || d.column == QLatin1String("pid")) continue;
        ddl += QStringLiteral(", ") + d.column;
        switch (d.type) {
        case Type::Text: ddl += QStringLiteral(" TEXT NOT NULL DEFAULT ''"); break;
        case Type::Int: ddl += QStringLiteral(" INTEGER NOT NULL DEFAULT 0"); break;
        case Type::Real: ddl += QStringLiteral(" REAL NOT NULL DEFAULT 0"); break;
        case Type::Bool:
            ddl += d.column == QLatin1String("shufflable") ? QStringLiteral(" INTEGER NOT NULL DEFAULT 1")
                                                           : QStringLiteral(" INTEGER NOT NULL DEFAULT 0");
            break;
        // The one type that may be NULL: an unset date has no value that could stand for it.
        // bindValue relies on this.
        case Type::Date: ddl += QStringLiteral(" TEXT"); break;
        }
    }
    return ddl;
}

// NULL becomes an invalid QVariant, which callers can tell from an empty text or 0. A Bool comes
// back as the integer 0 or 1, not as a bool.
QVariant readColumn(const SqliteStatement& st, int index, const Def& d) {
    if (st.isNull(index)) return QVariant();
    switch (d.type) {
    case Type::Text:
    case Type::Date: return st.text(index);
    case Type::Int:
    case Type::Bool: return QVariant(qlonglong(st.int64(index)));
    case Type::Real: return st.real(index);
    }
    return {};
}

// A missing value is stored as NULL for a date and as the property's default for the other types,
// whose columns are NOT NULL. The second case calls this function again, so defaultValue must give
// a non-null value for every type but Date, or the recursion would not end.
void bindValue(SqliteStatement& st, int index, const Def& d, const QVariant& v) {
    if (v.isNull() || !v.isValid()) {
        if (d.type == Type::Date) {
            st.bindNull(index);
            return;
        }
        bindValue(st, index, d, TrackProperties::defaultValue(d));
        return;
    }
    switch (d.type) {
    case Type::Text:
    case Type::Date: st.bind(index, v.toString()); break;
    case Type::Int:
    case Type::Bool: st.bind(index, qint64(v.toLongLong())); break;
    case Type::Real: {
        // SqliteStatement binds text, integers and bytes; a real goes as text and SQLite's
        // REAL affinity stores it as a number.
        st.bind(index, TrackProperties::realText(v.toDouble()));
        break;
    }
    }
}

QString xmlEscape(const QString& s) { return s.toHtmlEscaped(); }

// Runs a writing statement to its end and resets it; a refusal throws.
void stepOrThrow(SqliteStatement& st) {
    // The error is copied before reset(), so that what is thrown does not depend on the
    // statement's state afterwards. A statement that returned a row instead of finishing has no
    // error of its own and is thrown with code 1, SQLite's general error.
    const bool done = st.step() == SqliteStatement::Step::Done;
    const SqliteError e = st.error();
    st.reset();
    if (!done) throw SqliteException(e.isError() ? e.message : QStringLiteral("the statement did not finish"),
                                     e.isError() ? e.code : 1);
}

// The inverse of kindName, for the text in the kind column. A word it does not know is read as a
// user playlist.
StandInLibrary::Kind kindFrom(const QString& s) {
    if (s == QLatin1String("library")) return StandInLibrary::Kind::Library;
    if (s == QLatin1String("folder")) return StandInLibrary::Kind::Folder;
    if (s == QLatin1String("special")) return StandInLibrary::Kind::Special;
    return StandInLibrary::Kind::User;
}

}  // namespace

// These words are stored in the database and appear in the dump. Changing one makes kindFrom read
// existing rows of that kind as user playlists.
QString StandInLibrary::kindName(Kind k) {
    switch (k) {
    case Kind::Library: return QStringLiteral("library");
    case Kind::Folder: return QStringLiteral("folder");
    case Kind::User: return QStringLiteral("user");
    case Kind::Special: return QStringLiteral("special");
    }
    return {};
}

QString StandInLibrary::defaultFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = UserFolders::home() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ferrylark-itunes");
}

// Takes the first entry of the preference only, and only when it names an .xml file; the library
// is the folder around that file, so /data/music/Library.xml gives /data/music. Anything else
// falls back to the default folder. Nothing here checks that the place exists.
QString StandInLibrary::locateFolder() {
    const auto recent = Defaults::value(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"));
    if (recent) {
        const QStringList urls = recent->toStringList();
        if (!urls.isEmpty()) {
            const QString xml = Paths::urlToPosix(urls.first());
            if (!xml.isEmpty() && xml.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
                return QFileInfo(xml).absolutePath();
        }
    }
    return defaultFolder();
}

namespace {

// Absent is kept apart from Unreadable because an absent database may be created, while one that
// is there but cannot be opened must stop the start.
enum class FileKind { Absent, Regular, Other, Unreadable };

// What is at a path, found without blocking: a FIFO or a device must never hang a start
// or a dump, so nothing but a regular file is ever handed to SQLite or read.
FileKind fileKind(const QString& path, QString* why) {
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer, and O_NOCTTY keeps a
    // terminal from becoming the process's controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        // A missing folder on the way gives ENOENT too, so files in a folder not yet made count as
        // absent.
        if (e == ENOENT) return FileKind::Absent;
        *why = QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(e)));
        return FileKind::Unreadable;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    // The kind is taken from the open descriptor, not from a second look at the path. A directory
    // opens for reading as well and is turned away here.
    if (statted && S_ISREG(st.st_mode)) return FileKind::Regular;
    *why = QStringLiteral("%1 is not a regular file").arg(path);
    return FileKind::Other;
}

// A database file cut short or not SQLite's at all, found from its header before SQLite
// opens it (SQLite reads what it can of a truncated file without a word).
QString headerProblem(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("%1 cannot be read: %2").arg(path, f.errorString());
    const qint64 size = f.size();
    if (size == 0) return QStringLiteral("%1 is empty").arg(path);
    const QByteArray h = f.read(100);
    // The literal includes the written zero byte, so all 16 bytes of SQLite's signature are
    // compared, and the length test makes every header offset used below valid.
    if (h.size() < 100 || !h.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return QStringLiteral("%1 is not a library database").arg(path);
    // Numbers in the header are big-endian: the bytes 10 00 at offset 16 give 0x10 * 256 = 4096.
    const auto be = [&h](int at, int bytes) {
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | quint8(h[at + i]);
        return v;
    };
    // 65536 does not fit in the two bytes, so SQLite's format writes it as 1.
    const quint64 pageSize = be(16, 2) == 1 ? 65536 : be(16, 2);
    // The size must be a whole number of pages: with pages of 4096 bytes, a file of 10000 leaves
    // 1808 over and is refused. A file cut exactly between pages passes here and is left to the
    // page count: 10 pages noted make 40960 bytes, more than the 32768 of a file cut to 8.
    if (pageSize < 512 || quint64(size) % pageSize != 0) return QStringLiteral("%1 is truncated").arg(path);
    // The page count is valid while the change counter matches its copy.
    if (be(24, 4) == be(92, 4) && be(28, 4) * pageSize > quint64(size))
        return QStringLiteral("%1 is truncated").arg(path);
    return {};
}

// The library's files that exist are regular files (the database itself may be absent).
bool filesAreRegular(const QString& folder, QString* error, bool* databaseExists) {
    const QString db = folder + '/' + StandInLibrary::kDatabaseName;
    for (const QString& path : {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm"),
                                folder + '/' + StandInLibrary::kXmlName}) {
        const FileKind kind = fileKind(path, error);
        // Absent passes for each of the four files; only the database's own presence is passed on
        // to the caller, which decides whether to create it.
        if (kind == FileKind::Other || kind == FileKind::Unreadable) return false;
        if (path == db) *databaseExists = kind == FileKind::Regular;
    }
    // With a write-ahead log beside it the file alone need not be whole yet.
    if (*databaseExists && !QFileInfo::exists(db + QStringLiteral("-wal"))) {
        *error = headerProblem(db);
        // *error was just overwritten with the result of the header check, so it is empty when the
        // check found nothing.
        if (!error->isEmpty()) return false;
    }
    return true;
}

}  // namespace

// Gives a library ready for writing, or nullptr with the reason in *error. A missing database is
// created along with its folder, so a caller that must not create one in a given place has to
// check that place first.
std::unique_ptr<StandInLibrary> StandInLibrary::open(const QString& folder, QString* error) {
    std::unique_ptr<StandInLibrary> lib(new StandInLibrary());
    lib->folder_ = QDir(folder).absolutePath();
    const QString dbPath = lib->folder_ + '/' + kDatabaseName;
    bool exists = false;
    if (!filesAreRegular(lib->folder_, error, &exists)) return nullptr;
    if (!exists && !QDir().mkpath(lib->folder_)) {
        *error = QStringLiteral("cannot create the library folder %1").arg(lib->folder_);
        return nullptr;
    }
    // In WAL mode SQLite creates files beside the database, so a writable database file is not
    // enough; the folder must be writable too.
    if (::access(QFile::encodeName(lib->folder_).constData(), W_OK) != 0) {
        *error = QStringLiteral("the library folder %1 is read-only").arg(lib->folder_);
        return nullptr;
    }
    if (!lib->db_.open(dbPath, exists ? SqliteDb::Mode::ReadWrite : SqliteDb::Mode::ReadWriteCreate)) {
        *error = dbPath + QStringLiteral(": ") + lib->db_.error().text();
        return nullptr;
    }
    // The meta table is read before the journal mode is set below, so a database that is not a
    // library is refused before that setting is applied to it.
    if (exists) {
        if (!lib->readMeta(error)) {
            *error = dbPath + QStringLiteral(": ") + *error;
            return nullptr;
        }
    } else if (!lib->createSchema(error)) {
        // A half-made database must not stay: the next start would find it existing, go through
        // readMeta instead of createSchema and refuse it. It is closed first so that SQLite no
        // longer holds the files being removed.
        lib->db_.close();
        QFile::remove(dbPath);
        QFile::remove(dbPath + QStringLiteral("-wal"));
        QFile::remove(dbPath + QStringLiteral("-shm"));
        return nullptr;
    }
    // synchronous and foreign_keys belong to the connection and not to the file, so they are set
    // at every open. With foreign keys off, the code that deletes tracks or playlists also has to
    // delete their entries.
    lib->db_.exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;"));
    QDir().mkpath(lib->mediaFolder());
    lib->writeXml();
    return lib;
}

// Returns nullptr both when there is no library and when it cannot be read; *noLibrary tells the
// two apart. Unlike open(), it creates no folder and writes no XML file.
std::unique_ptr<StandInLibrary> StandInLibrary::openReadOnly(const QString& folder, QString* error, bool* noLibrary) {
    if (noLibrary) *noLibrary = false;
    std::unique_ptr<StandInLibrary> lib(new StandInLibrary());
    lib->folder_ = QDir(folder).absolutePath();
    lib->readOnly_ = true;
    const QString dbPath = lib->folder_ + '/' + kDatabaseName;
    bool exists = false;
    if (!filesAreRegular(lib->folder_, error, &exists)) return nullptr;
    if (!exists) {
        if (noLibrary) *noLibrary = true;
        *error = QStringLiteral("no library");
        return nullptr;
    }
    // Without a write-ahead log nobody has the library open: read the file as it stands,
    // so not even SQLite's companions (-wal, -shm) appear beside it.
    const bool logged = QFileInfo::exists(dbPath + QStringLiteral("-wal"));
    if (!lib->db_.open(dbPath, logged ? SqliteDb::Mode::ReadOnly : SqliteDb::Mode::Immutable)) {
        *error = dbPath + QStringLiteral(": ") + lib->db_.error().text();
        return nullptr;
    }
    if (!lib->readMeta(error)) {
        *error = dbPath + QStringLiteral(": ") + *error;
        return nullptr;
    }
    return lib;
}

// Runs in two transactions. The first holds the tables and the meta rows, the second the Library
// playlist. A failure in either returns false, and open() then removes the files.
bool StandInLibrary::createSchema(QString* error) {
    // The journal mode comes before BEGIN because SQLite cannot switch to WAL inside a
    // transaction. The BEGIN stays open past this exec and is ended by the COMMIT after the meta
    // rows.
    const QString sql =
        QStringLiteral(
            "PRAGMA journal_mode=WAL;"
            "BEGIN;"
            "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE tracks(id INTEGER PRIMARY KEY, pos INTEGER NOT NULL, pid TEXT NOT NULL UNIQUE,"
            " file_path TEXT%1);"
            "CREATE INDEX tracks_pos ON tracks(pos);"
            "CREATE INDEX tracks_file ON tracks(file_path);"
            "CREATE TABLE playlists(id INTEGER PRIMARY KEY, pos INTEGER NOT NULL, pid TEXT NOT NULL UNIQUE,"
            " name TEXT NOT NULL, kind TEXT NOT NULL, smart INTEGER NOT NULL DEFAULT 0,"
            " special_kind TEXT NOT NULL DEFAULT 'none', parent_id INTEGER NOT NULL DEFAULT 0);"
            "CREATE TABLE entries(playlist_id INTEGER NOT NULL, pos INTEGER NOT NULL, track_id INTEGER NOT NULL,"
            " PRIMARY KEY(playlist_id, pos)) WITHOUT ROWID;"
            "CREATE INDEX entries_track ON entries(track_id);")
            .arg(columnsDdl());
    if (!db_.exec(sql)) {
        *error = db_.error().text();
        return false;
    }
    // This needs the playlists table, which the open transaction has just created, and it comes
    // before the meta rows because one of them stores it.
    libraryPid_ = newPersistentId(QStringLiteral("playlists"));
    auto st = db_.prepare(QStringLiteral("INSERT INTO meta(key, value) VALUES (?, ?)"));
    for (const auto& [k, v] : std::vector<std::pair<QString, QString>>{
             {"schema", QString::number(kSchemaVersion)}, {"next_id", "100"}, {"library_pid", libraryPid_}}) {
        st.reset();
        st.bind(1, k).bind(2, v);
        if (st.step() != SqliteStatement::Step::Done) {
            *error = st.error().text();
            st.reset();
            db_.exec(QStringLiteral("ROLLBACK;"));
            return false;
        }
    }
    st.reset();
    if (!db_.exec(QStringLiteral("COMMIT;"))) {
        *error = db_.error().text();
        db_.exec(QStringLiteral("ROLLBACK;"));
        return false;
    }
    try {
        // Comes after the COMMIT because addPlaylist opens a transaction of its own, and after the
        // meta rows because it draws its id from next_id. This playlist therefore gets id 100 and
        // takes libraryPid_ as its persistent id.
        addPlaylist(QStringLiteral("Library"), Kind::Library);
    } catch (const SqliteException& e) {
        *error = e.Message + QStringLiteral(": ") + QString::number(e.ErrorNumber);
        return false;
    }
    return true;
}

bool StandInLibrary::readMeta(QString* error) {
    auto st = db_.prepare(QStringLiteral("SELECT key, value FROM meta"));
    if (!st.ok()) {
        *error = QStringLiteral("not a library: ") + st.error().text();
        return false;
    }
    QHash<QString, QString> meta;
    while (st.step() == SqliteStatement::Step::Row) meta.insert(st.text(0), st.text(1));
    // The loop ends on an error as well as on the last row, so the error is asked for before the
    // values are believed.
    if (st.error().isError() || meta.value(QStringLiteral("schema")) != QString::number(kSchemaVersion)) {
        *error = QStringLiteral("not a library of this version");
        return false;
    }
    libraryPid_ = meta.value(QStringLiteral("library_pid"));
    return true;
}

// Only the outermost call starts a SQLite transaction. IMMEDIATE takes the write lock at once, so
// another writer is met here and not halfway through a change. The count goes up only after BEGIN
// succeeded, so a throw leaves nothing to undo.
void StandInLibrary::begin() {
    if (inTransaction_ == 0) {
        if (!db_.exec(QStringLiteral("BEGIN IMMEDIATE"))) throw SqliteException(db_.error().message, db_.error().code);
        transactionFailed_ = false;
    }
    ++inTransaction_;
}

// An inner commit only lowers the count; the outermost one writes, or throws when nothing could be
// kept. Until then the changes of inner calls can still be lost.
void StandInLibrary::commit() {
    if (inTransaction_ == 0) return;
    if (--inTransaction_ > 0) return;
    // An inner rollback cannot undo its part alone, so it condemns the whole. After begin, begin,
    // rollback the count is 1 and the flag is set; the outer commit brings it to 0, rolls
    // everything back and throws.
    if (transactionFailed_) {
        db_.exec(QStringLiteral("ROLLBACK"));
        throw SqliteException(QStringLiteral("the change was rolled back"), 1);
    }
    if (!db_.exec(QStringLiteral("COMMIT"))) {
        // Taken before the ROLLBACK, which could replace the connection's last error with its own
        // result.
        const SqliteError e = db_.error();
        db_.exec(QStringLiteral("ROLLBACK"));  // a failed COMMIT may leave the transaction open
        throw SqliteException(e.message, e.code);
    }
}

// At count 0 there is nothing to undo, so a call after a commit that threw does no harm.
void StandInLibrary::rollback() {
    if (inTransaction_ == 0) return;
    transactionFailed_ = true;
    if (--inTransaction_ == 0) db_.exec(QStringLiteral("ROLLBACK"));
}

// Keeps one prepared statement for each SQL text. The reference stays valid as the map grows,
// because the statement itself lives behind a unique_ptr. Two users of the same text share one
// statement, so a caller must not keep reading from it across a call that asks for the same text,
// and should bind every parameter anew.
SqliteStatement& StandInLibrary::stmt(const QString& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<SqliteStatement>(db_.prepare(sql))).first;
    it->second->reset();
    return *it->second;
}

// Tracks and playlists draw from the same counter, so an id names one or the other, never both.
// The UPDATE stores 101 and returns 101 - 1 = 100 for the first call. Inside a transaction that is
// rolled back the counter goes back too, and the id is handed out again.
qint64 StandInLibrary::nextId() {
    auto& st = stmt(QStringLiteral("UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'next_id' "
                                         "RETURNING CAST(value AS INTEGER) - 1"));
    if (st.step() != SqliteStatement::Step::Row) throw SqliteException(st.error().message, st.error().code);
    const qint64 id = st.int64(0);
    // The returned row does not end the statement; a second step brings it to Done, so that it is
    // not still running when the transaction commits.
    const bool done = st.step() == SqliteStatement::Step::Done;
    const SqliteError e = st.error();
    st.reset();
    if (!done) throw SqliteException(e.message, e.code);
    return id;
}

// Draws 64 random bits and writes them as 16 upper-case hex digits, padded with zeros: 0x2A
// becomes 000000000000002A. It draws again while the table already holds the value. The table's
// name goes into the SQL as it stands, so it must be a fixed name from the code.
QString StandInLibrary::newPersistentId(const QString& table) {
    for (;;) {
        const quint64 v = QRandomGenerator::global()->generate64();
        const QString pid = QStringLiteral("%1").arg(v, 16, 16, QChar('0')).toUpper();
        auto& st = stmt(QStringLiteral("SELECT 1 FROM %1 WHERE pid = ?").arg(table));
        st.bind(1, pid);
        const bool taken = st.step() == SqliteStatement::Step::Row;
        st.reset();
        if (!taken) return pid;
    }
}

void StandInLibrary::writeXml() {
    const QString media = Paths::posixToUrl(mediaFolder(), true);
    const QString text =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n"
            "\t<key>Major Version</key><integer>1</integer>\n"
            "\t<key>Minor Version</key><integer>1</integer>\n"
            "\t<key>Application Version</key><string>12.1.3</string>\n"
            "\t<key>Library Persistent ID</key><string>%1</string>\n"
            "\t<key>Music Folder</key><string>%2</string>\n"
            "</dict>\n</plist>\n")
            .arg(xmlEscape(libraryPid_), xmlEscape(media));
    // An unchanged file is left alone, so its modification time moves only when the contents do. A
    // changed one is replaced as a whole through QSaveFile.
    QFile existing(xmlPath());
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == text.toUtf8()) return;
    QSaveFile out(xmlPath());
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
        out.commit();
    }
}

// Builds the INSERT from the values given: names that TrackProperties does not know are passed
// over, and columns not named take the table's defaults. Only column names from that table reach
// the SQL, and tracks with the same set of properties reuse one kept statement.
qint64 StandInLibrary::addTrack(const NewTrack& track) {
    Transaction tx(*this);
    const qint64 id = nextId();
    QString cols = QStringLiteral("id, pos, pid, file_path");
    // The new track goes to the end: one more than the highest pos, or 1 in an empty table. This
    // place has no parameter of its own.
    QString marks = QStringLiteral("?, (SELECT COALESCE(MAX(pos), 0) + 1 FROM tracks), ?, ?");
    std::vector<std::pair<const Def*, QVariant>> values;
    for (const auto& [name, v] : track.values) {
        const Def* d = TrackProperties::find(name);
        if (!d || d->column.isEmpty() || d->column == QLatin1String("pid")) continue;
        cols += QStringLiteral(", ") + d->column;
        marks += QStringLiteral(", ?");
        values.emplace_back(d, v);
    }
    auto& st = stmt(QStringLiteral("INSERT INTO tracks(%1) VALUES (%2)").arg(cols, marks));
    st.bind(1, id).bind(2, newPersistentId(QStringLiteral("tracks")));
    if (track.filePath.isEmpty())
        st.bindNull(3);
    else
        st.bind(3, track.filePath);
    // Parameters 1 to 3 are id, pid and file_path, so the properties start at 4, in the order in
    // which their columns were added.
    int i = 4;
    for (const auto& [d, v] : values) bindValue(st, i++, *d, v);
    stepOrThrow(st);
    tx.commit();
    return id;
}

bool StandInLibrary::hasTrack(qint64 id) {
    // Kept statements (an import asks dozens of times per track), reset once read so no
    // read stays open.
    auto& st = stmt(QStringLiteral("SELECT 1 FROM tracks WHERE id = ?"));
    st.bind(1, id);
    const bool found = st.step() == SqliteStatement::Step::Row;
    st.reset();
    return found;
}

// Three answers: nullopt when there is no such track, an invalid QVariant when the column is NULL,
// else the value. A property without a column, other than id, is answered from file_path.
std::optional<QVariant> StandInLibrary::stored(qint64 id, const Def& d) {
    if (d.name == QLatin1String("id")) {
        if (!hasTrack(id)) return std::nullopt;
        return QVariant(qlonglong(id));
    }
    const QString col = d.column.isEmpty() ? QStringLiteral("file_path") : d.column;
    auto& st = stmt(QStringLiteral("SELECT %1 FROM tracks WHERE id = ?").arg(col));
    st.bind(1, id);
    std::optional<QVariant> out;
    if (st.step() == SqliteStatement::Step::Row)
        out = d.column.isEmpty() ? (st.isNull(0) ? QVariant() : QVariant(st.text(0))) : readColumn(st, 0, d);
    st.reset();
    return out;
}

std::optional<QString> StandInLibrary::propertyText(qint64 id, const Def& d) {
    auto v = stored(id, d);
    if (!v) return std::nullopt;
    if (d.name == QLatin1String("location")) return locationText(v->toString());
    return TrackProperties::toText(d, *v);
}

// Refuses pid and properties without a column, so neither the persistent id nor the location can
// be changed this way. An UPDATE that matches no row also finishes normally, so true does not show
// that the track exists.
bool StandInLibrary::setStored(qint64 id, const Def& d, const QVariant& v) {
    if (d.column.isEmpty() || d.column == QLatin1String("pid")) return false;
    auto& st = stmt(QStringLiteral("UPDATE tracks SET %1 = ? WHERE id = ?").arg(d.column));
    Transaction tx(*this);
    bindValue(st, 1, d, v);
    st.bind(2, id);
    stepOrThrow(st);
    tx.commit();
    return true;
}

QString StandInLibrary::filePath(qint64 id) {
    auto st = db_.prepare(QStringLiteral("SELECT file_path FROM tracks WHERE id = ?"));
    st.bind(1, id);
    return st.step() == SqliteStatement::Step::Row ? st.text(0) : QString();
}

// Compares the path as text. When several tracks have the same file the one earliest in the
// library wins; 0 means none, which no track can have because ids start at 100.
qint64 StandInLibrary::trackByFile(const QString& posixPath) {
    auto& st = stmt(QStringLiteral("SELECT id FROM tracks WHERE file_path = ? ORDER BY pos LIMIT 1"));
    st.bind(1, posixPath);
    const qint64 id = st.step() == SqliteStatement::Step::Row ? st.int64(0) : 0;
    st.reset();
    return id;
}

// Many tracks share a folder, so each folder is converted once and remembered until column()
// clears the cache.
QString StandInLibrary::colonFolder(const QString& dir) {
    auto it = colonCache_.constFind(dir);
    if (it != colonCache_.constEnd()) return *it;
    const QString c = Paths::posixToColon(dir, true);
    colonCache_.insert(dir, c);
    return c;
}

// Joins the folder from the cache and the file's name, and converts the whole path only when the
// folder gave nothing. The file is looked for on disk each time, so the answer can change while
// the library does not.
QString StandInLibrary::locationText(const QString& posixPath) {
    if (fileAbsent(posixPath)) return QStringLiteral("missing value");
    QFileInfo fi(posixPath);
    const QString colonDir = colonFolder(fi.absolutePath());
    if (colonDir.isEmpty()) return Paths::posixToColon(posixPath, false);
    return colonDir + Paths::swapColonSlash(fi.fileName());
}

// Gives one text for each track in library order, so the lists of two properties match index by
// index as long as no track is added or removed between the calls.
QStringList StandInLibrary::column(const Def& d) {
    colonCache_.clear();  // mounts may have changed since the last read
    const QString col = d.name == QLatin1String("id") ? QStringLiteral("id")
                        : d.column.isEmpty()          ? QStringLiteral("file_path")
                                                      : d.column;
    auto st = db_.prepare(QStringLiteral("SELECT %1 FROM tracks ORDER BY pos").arg(col));
    QStringList out;
    const bool location = d.name == QLatin1String("location");
    while (st.step() == SqliteStatement::Step::Row) {
        // Text and integer columns are NOT NULL and can be read directly; the remaining types,
        // among them dates that may be NULL, take the longer way through readColumn and toText.
        if (location) {
            out << locationText(st.isNull(0) ? QString() : st.text(0));
        } else if (d.type == Type::Text) {
            out << st.text(0);
        } else if (d.type == Type::Int) {
            out << QString::number(st.int64(0));
        } else {
            out << TrackProperties::toText(d, readColumn(st, 0, d));
        }
    }
    return out;
}

int StandInLibrary::trackCount() {
    auto st = db_.prepare(QStringLiteral("SELECT COUNT(*) FROM tracks"));
    return st.step() == SqliteStatement::Step::Row ? int(st.int64(0)) : 0;
}

std::vector<qint64> StandInLibrary::trackIds() {
    std::vector<qint64> ids;
    auto st = db_.prepare(QStringLiteral("SELECT id FROM tracks ORDER BY pos"));
    while (st.step() == SqliteStatement::Step::Row) ids.push_back(st.int64(0));
    return ids;
}

// Only "no such file" and "a part of the path is no folder" count as absent. Any other failure,
// such as a folder that may not be searched, leaves the question open and the file counts as
// present, because removeDisconnected deletes tracks on this answer. stat follows links, so a link
// whose target is gone is absent.
bool StandInLibrary::fileAbsent(const QString& posixPath) {
    if (posixPath.isEmpty()) return true;
    struct stat st;
    if (::stat(QFile::encodeName(posixPath).constData(), &st) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

std::vector<qint64> StandInLibrary::disconnectedIds() {
    std::vector<qint64> gone;
    auto st = db_.prepare(QStringLiteral("SELECT id, file_path FROM tracks ORDER BY pos"));
    while (st.step() == SqliteStatement::Step::Row)
        if (fileAbsent(st.isNull(1) ? QString() : st.text(1))) gone.push_back(st.int64(0));
    // A walk broken off by an error would look like a short list, so it throws instead.
    if (st.error().isError()) throw SqliteException(st.error().message, st.error().code);
    return gone;
}

// -1 stands for a failed read, so it cannot be taken for a library with nothing missing.
int StandInLibrary::countDisconnected() {
    try {
        return int(disconnectedIds().size());
    } catch (const SqliteException&) {
        return -1;
    }
}

int StandInLibrary::removeDisconnected() {
    // The walk and the deletions see one state of the library; a failure leaves it whole.
    try {
        Transaction tx(*this);
        const std::vector<qint64> gone = disconnectedIds();
        // Skipped when nothing is gone, since the renumbering rewrites the whole entries table.
        // When a playlist with positions 1, 2, 3, 4 loses the second, the remaining 1, 3, 4 become
        // 1, 2, 3 in the same order.
        if (!gone.empty()) {
            auto delTrack = db_.prepare(QStringLiteral("DELETE FROM tracks WHERE id = ?"));
            auto delEntries = db_.prepare(QStringLiteral("DELETE FROM entries WHERE track_id = ?"));
            for (qint64 id : gone) {
                for (SqliteStatement* del : {&delTrack, &delEntries}) {
                    del->reset();
                    del->bind(1, id);
                    stepOrThrow(*del);
                }
            }
            // Renumber the entries of the playlists that lost some, so positions stay dense.
            if (!db_.exec(QStringLiteral(
                    "CREATE TEMP TABLE renum AS SELECT playlist_id, track_id, ROW_NUMBER() OVER (PARTITION BY "
                    "playlist_id ORDER BY pos) AS p FROM entries; DELETE FROM entries; INSERT INTO entries(playlist_id, "
                    "pos, track_id) SELECT playlist_id, p, track_id FROM renum; DROP TABLE renum;")))
                throw SqliteException(db_.error().message, db_.error().code);
        }
        tx.commit();
        return int(gone.size());
    } catch (const SqliteException&) {
        return -1;
    }
}

qint64 StandInLibrary::addPlaylist(const QString& name, Kind kind, bool smart, const QString& specialKind,
                                   qint64 parentId) {
    Transaction tx(*this);
    const qint64 id = nextId();
    auto st = db_.prepare(QStringLiteral(
        "INSERT INTO playlists(id, pos, pid, name, kind, smart, special_kind, parent_id) VALUES "
        "(?, (SELECT COALESCE(MAX(pos), 0) + 1 FROM playlists), ?, ?, ?, ?, ?, ?)"));
    // The Library playlist takes the library's own persistent id, the one the XML file gives. As
    // pid is UNIQUE, a second playlist of that kind is refused by the database.
    st.bind(1, id)
        .bind(2, kind == Kind::Library && !libraryPid_.isEmpty() ? libraryPid_ : newPersistentId("playlists"))
        .bind(3, name)
        .bind(4, kindName(kind))
        .bind(5, qint64(smart ? 1 : 0))
        .bind(6, specialKind.isEmpty() ? QStringLiteral("none") : specialKind)
        .bind(7, parentId);
    stepOrThrow(st);
    tx.commit();
    return id;
}

// Fills PlaylistRow by position, so the order of the columns here and in playlist() must follow
// the order of its fields.
std::vector<StandInLibrary::PlaylistRow> StandInLibrary::playlists() {
    std::vector<PlaylistRow> out;
    auto st = db_.prepare(
        QStringLiteral("SELECT id, pid, name, kind, smart, special_kind, parent_id FROM playlists ORDER BY pos"));
    while (st.step() == SqliteStatement::Step::Row)
        out.push_back({st.int64(0), st.text(1), st.text(2), kindFrom(st.text(3)), st.int64(4) != 0, st.text(5),
                       st.int64(6)});
    return out;
}

std::optional<StandInLibrary::PlaylistRow> StandInLibrary::playlist(qint64 id) {
    auto st = db_.prepare(
        QStringLiteral("SELECT id, pid, name, kind, smart, special_kind, parent_id FROM playlists WHERE id = ?"));
    st.bind(1, id);
    if (st.step() != SqliteStatement::Step::Row) return std::nullopt;
    return PlaylistRow{st.int64(0), st.text(1), st.text(2), kindFrom(st.text(3)), st.int64(4) != 0, st.text(5),
                       st.int64(6)};
}

// The Library playlist lists every track in library order, whatever the entries table holds. An
// unknown id goes on to the query and finds no playlist kind to stop it.
std::vector<qint64> StandInLibrary::entries(qint64 playlistId) {
    auto pl = playlist(playlistId);
    if (pl && pl->kind == Kind::Library) return trackIds();
    std::vector<qint64> ids;
    auto st = db_.prepare(QStringLiteral("SELECT track_id FROM entries WHERE playlist_id = ? ORDER BY pos"));
    st.bind(1, playlistId);
    while (st.step() == SqliteStatement::Step::Row) ids.push_back(st.int64(0));
    return ids;
}

bool StandInLibrary::appendEntry(qint64 playlistId, qint64 trackId) {
    // ?1 appears twice and is bound once. The first entry of a playlist gets pos 1. Whether the
    // playlist and the track exist is not checked.
    auto& st = stmt(QStringLiteral(
        "INSERT INTO entries(playlist_id, pos, track_id) VALUES (?1, (SELECT COALESCE(MAX(pos), 0) + 1 FROM entries "
        "WHERE playlist_id = ?1), ?2)"));
    Transaction tx(*this);
    st.bind(1, playlistId).bind(2, trackId);
    stepOrThrow(st);
    tx.commit();
    return true;
}

void StandInLibrary::appendEntries(qint64 playlistId, const std::vector<qint64>& trackIds) {
    Transaction tx(*this);
    // The last position is asked for once and then counted on: with 3 entries present, the new
    // ones get 4, 5 and so on. The surrounding transaction keeps the number valid until the last
    // insert.
    auto& last = stmt(QStringLiteral("SELECT COALESCE(MAX(pos), 0) FROM entries WHERE playlist_id = ?"));
    last.bind(1, playlistId);
    qint64 pos = last.step() == SqliteStatement::Step::Row ? last.int64(0) : 0;
    last.reset();
    auto& ins = stmt(QStringLiteral("INSERT INTO entries(playlist_id, pos, track_id) VALUES (?, ?, ?)"));
    for (qint64 t : trackIds) {
        ins.bind(1, playlistId).bind(2, ++pos).bind(3, t);
        stepOrThrow(ins);
    }
    tx.commit();
}

std::vector<std::pair<qint64, QString>> StandInLibrary::entryPersistentIdTexts() {
    // Two sequential scans (tracks, then entries in key order) beat a join that looks up
    // every entry's track at random. The persistent ids sit in one text, found by track id
    // through a flat table when the ids are dense (as the library hands them out).
    QString pool;
    // Offsets and not pointers, because the text moves in memory as it grows.
    std::vector<std::pair<qint64, std::pair<qsizetype, qsizetype>>> spans;  // id -> (offset, length)
    {
        auto st = db_.prepare(QStringLiteral("SELECT id, pid FROM tracks"));
        while (st.step() == SqliteStatement::Step::Row) {
            const QString pid = st.text(1);
            spans.push_back({st.int64(0), {pool.size(), pid.size()}});
            pool += pid;
        }
    }
    qint64 maxId = 0;
    bool dense = true;
    for (const auto& s : spans) {
        if (s.first < 0) dense = false;
        maxId = std::max(maxId, s.first);
    }
    // Limits the flat table to about twice the number of tracks: with 1000 tracks it is used up to
    // id 3024, while a few tracks with very high ids go to the hash map. A negative id cannot be
    // an index and rules the table out.
    dense = dense && maxId <= 2 * qint64(spans.size()) + 1024;
    // Dense: the span itself by track id (one look-up per entry); else by hash.
    std::vector<std::pair<qsizetype, qsizetype>> spanOf;
    std::unordered_map<qint64, std::pair<qsizetype, qsizetype>> sparseSpanOf;
    if (dense) {
        // An offset of -1 marks an id that no track has; the look-up gives the same mark for ids
        // outside the table.
        spanOf.assign(size_t(maxId) + 1, {-1, 0});
        for (const auto& s : spans) spanOf[size_t(s.first)] = s.second;
    } else {
        for (const auto& s : spans) sparseSpanOf.emplace(s.first, s.second);
    }
    const auto span = [&](qint64 id) -> std::pair<qsizetype, qsizetype> {
        if (dense) return id >= 0 && id <= maxId ? spanOf[size_t(id)] : std::pair<qsizetype, qsizetype>{-1, 0};
        auto it = sparseSpanOf.find(id);
        return it == sparseSpanOf.end() ? std::pair<qsizetype, qsizetype>{-1, 0} : it->second;
    };

    std::vector<std::pair<qint64, QString>> out;
    qsizetype count = 0;  // entries of the playlist being joined
    auto st = db_.prepare(QStringLiteral("SELECT playlist_id, track_id FROM entries ORDER BY playlist_id, pos"));
    while (st.step() == SqliteStatement::Step::Row) {
        const qint64 pl = st.int64(0);
        // Rows come sorted by playlist, so a new id starts a new element. A playlist without
        // entries does not appear, while one whose tracks are all gone appears with an empty text.
        if (out.empty() || out.back().first != pl) {
            out.emplace_back(pl, QString());
            count = 0;
        }
        const auto [offset, length] = span(st.int64(1));
        if (offset < 0) continue;  // an entry whose track is gone lists nothing
        QString& joined = out.back().second;
        // The count rises only for entries that were not skipped, so a missing track leaves no
        // extra space behind.
        if (count++ > 0) joined += QLatin1Char(' ');
        joined.append(pool.constData() + offset, length);
    }
    return out;
}

// Removes just the playlists named. One inside a removed folder stays, with a parent_id that leads
// nowhere.
void StandInLibrary::removePlaylists(const std::vector<qint64>& ids) {
    Transaction tx(*this);
    auto del = db_.prepare(QStringLiteral("DELETE FROM playlists WHERE id = ?"));
    auto delEntries = db_.prepare(QStringLiteral("DELETE FROM entries WHERE playlist_id = ?"));
    for (qint64 id : ids) {
        for (SqliteStatement* st : {&del, &delEntries}) {
            st->reset();
            st->bind(1, id);
            stepOrThrow(*st);
        }
    }
    tx.commit();
}

// Tracks are read first because the playlists name them by persistent id, through pidOf. Only
// SELECT statements run here, so it works on a library opened read-only.
QJsonObject StandInLibrary::dump() {
    QJsonArray tracks;
    QHash<qint64, QString> pidOf;
    {
        QString cols = QStringLiteral("id, pid, file_path");
        std::vector<const Def*> defs;
        for (const Def& d : TrackProperties::all()) {
            if (d.column.isEmpty() || d.column == QLatin1String("pid")) continue;
            cols += QStringLiteral(", ") + d.column;
            defs.push_back(&d);
        }
        auto st = db_.prepare(QStringLiteral("SELECT %1 FROM tracks ORDER BY pos").arg(cols));
        while (st.step() == SqliteStatement::Step::Row) {
            QJsonObject t;
            t.insert(QStringLiteral("id"), st.int64(0));
            t.insert(QStringLiteral("persistentId"), st.text(1));
            pidOf.insert(st.int64(0), st.text(1));
            const QString path = st.isNull(2) ? QString() : st.text(2);
            // The stored path is shown only when the file is there; otherwise null, although the
            // database still holds the path.
            t.insert(QStringLiteral("location"),
                     !fileAbsent(path) ? QJsonValue(path) : QJsonValue(QJsonValue::Null));
            for (size_t i = 0; i < defs.size(); ++i) {
                const Def& d = *defs[i];
                // id, pid and file_path take columns 0 to 2, so property i stands at i + 3.
                const int c = int(i) + 3;
                if (st.isNull(c)) {
                    t.insert(d.name, QJsonValue(QJsonValue::Null));
                    continue;
                }
                switch (d.type) {
                case Type::Text:
                case Type::Date: t.insert(d.name, st.text(c)); break;
                case Type::Int: t.insert(d.name, st.int64(c)); break;
                case Type::Real: t.insert(d.name, st.real(c)); break;
                case Type::Bool: t.insert(d.name, st.int64(c) != 0); break;
                }
            }
            tracks.append(t);
        }
    }
    QJsonArray lists;
    const auto rows = playlists();
    QHash<qint64, QString> playlistPid;
    // Collected in a pass of its own, because a playlist may come before its parent in the order.
    for (const auto& p : rows) playlistPid.insert(p.id, p.persistentId);
    for (const auto& p : rows) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), p.name);
        o.insert(QStringLiteral("persistentId"), p.persistentId);
        // null stands both for no parent, stored as 0, and for a parent that no longer exists.
        o.insert(QStringLiteral("parentId"), p.parentId && playlistPid.contains(p.parentId)
                                                 ? QJsonValue(playlistPid.value(p.parentId))
                                                 : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("kind"), kindName(p.kind));
        o.insert(QStringLiteral("smart"), p.smart);
        QJsonArray ids;
        for (qint64 t : entries(p.id)) ids.append(pidOf.value(t));
        o.insert(QStringLiteral("trackIds"), ids);
        lists.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("tracks"), tracks);
    root.insert(QStringLiteral("playlists"), lists);
    return root;
}
