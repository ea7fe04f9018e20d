#include "settings/SettingsStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/TextCI.h"

namespace {

const QString kErrFlags = QStringLiteral("toUser sendErrMsg");

// One prepared statement, finalised on every way out.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql) {
        const QByteArray text = sql.toUtf8();
        rc_ = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    void bind(int index, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, sqlite3_int64 number) { sqlite3_bind_int64(stmt_, index, number); }
    int step() { return sqlite3_step(stmt_); }
    QString columnText(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(stmt_, column)) : QString();
    }
    sqlite3_int64 columnInt(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// The numeric value at the start of a text, like the framework's field conversions.
double leadingNumber(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(0).trimmed().toDouble() : 0.0;
}

bool textToBool(const QString& text) {
    const QString t = text.trimmed();
    if (TextCI::equals(t, QStringLiteral("true"))) return true;
    return leadingNumber(t) != 0.0;
}

int textToInt32(const QString& text) {
    const double d = leadingNumber(text);
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return int(d);
}

using FileStringUtils::errnoText;

// The outcome of reading a database once through.
struct FirstRead {
    int code = SQLITE_OK;
    QString reason;
    bool ok() const { return code == SQLITE_OK; }
    // The content is wrong, not the way to it.
    bool damaged() const { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }
    // The disk took no write (full, or failing): what is there may still be read as it is.
    bool diskRefused() const { return (code & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_IOERR; }
};

// The failure of `db` as the user should read it: the system's word where there is one.
FirstRead failureOf(sqlite3* db, int code) {
    FirstRead r;
    r.code = code == SQLITE_OK ? SQLITE_ERROR : code;
    const int err = db ? sqlite3_system_errno(db) : 0;
    if ((r.code & 0xff) == SQLITE_FULL) r.reason = errnoText(ENOSPC);  // a short write leaves no error number
    else if ((r.code & 0xff) == SQLITE_IOERR && err != 0) r.reason = errnoText(err);
    else r.reason = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(r.code));
    return r;
}

// Opening is lazy: every page is read once here, so a file that is no database, or one cut
// short, fails now rather than on its first setting.
FirstRead readThrough(sqlite3* db) {
    FirstRead r;
    QStringList rows;
    Statement q(db, QStringLiteral("PRAGMA quick_check;"));
    int rc = SQLITE_ERROR;
    if (q.ok()) {
        while ((rc = q.step()) == SQLITE_ROW) rows << q.columnText(0);
    }
    if (!q.ok() || rc != SQLITE_DONE) {
        r = failureOf(db, sqlite3_extended_errcode(db));
    } else if (rows != QStringList{QStringLiteral("ok")}) {
        r.code = SQLITE_CORRUPT;
        // The first finding, without the heading that names the schema.
        QString first = rows.value(0);
        first.remove(QStringLiteral("*** in database main ***"));
        r.reason = first.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    return r;
}

// Connects `*db` to `name` and reads it through; on failure the connection is left for
// the caller to close.
FirstRead connectAndRead(const QString& name, int flags, sqlite3** db) {
    const int rc = sqlite3_open_v2(name.toUtf8().constData(), db, flags, nullptr);
    if (rc == SQLITE_OK) return readThrough(*db);
    return failureOf(*db, rc);
}

// The name of the file as a read-only address that needs no side file (and makes none).
QString unchangingAddress(const QString& path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1");
}

// Why `path` cannot be written; empty when it can.
QString whyNotWritable(const QString& path) {
    if (::access(QFile::encodeName(path).constData(), W_OK) == 0) return QString();
    return errnoText(errno);
}

bool present(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Why this user cannot open `path` at all (another owner's private file, a link that leads
// nowhere or to itself); empty when it opens.
QString whyUnreadable(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return QString();
    }
    const int err = errno;
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(native.toStdString(), ec);
        return QStringLiteral("a link to %1 that cannot be followed: %2")
            .arg(QFile::decodeName(QByteArray::fromStdString(target.string())), errnoText(err));
    }
    return errnoText(err);
}

// Removes a file the store made itself and nothing was written to (never a link).
void dropEmptyNewFile(const QString& path) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(native.constData());
}

// A name beside `path` that says the file was set aside, free for the file and each side file.
QString asideName(const QString& path) {
    const QString base = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
        const QStringList files = FileStringUtils::sqliteFilesOf(name);
        if (std::none_of(files.begin(), files.end(), present)) return name;
    }
}

// Renames without ever replacing what has the new name; 0 or the error number.
int renameKeeping(const QString& from, const QString& to) {
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without that rename: the name was found free just before.
    if (present(to)) return EEXIST;
    return ::rename(a.constData(), b.constData()) == 0 ? 0 : errno;
}

// The side files of `path` (log, shared memory, journal) that are there now.
QStringList sideFilesOf(const QString& path) {
    QStringList out = FileStringUtils::sqliteFilesOf(path).mid(1);
    out.removeIf([](const QString& f) { return !present(f); });
    return out;
}

// Moves the file, then those of its side files that were there before it was looked at, to
// `to` with the same endings; the error text of the first move that failed. Side files the
// look made (an empty log and its index) are removed: they belong to no one.
QString moveAside(const QString& path, const QStringList& userSideFiles, const QString& to) {
    if (const int err = renameKeeping(path, to)) return errnoText(err);
    for (const QString& side : sideFilesOf(path)) {
        if (!userSideFiles.contains(side)) {
            QFile::remove(side);
        } else if (const int err = renameKeeping(side, to + side.mid(path.size()))) {
            return errnoText(err);
        }
    }
    return QString();
}

// Removes the side files a look at `path` made (an empty log and its index): they belong to no one.
void removeSideFilesMade(const QString& path, const QStringList& userSideFiles) {
    for (const QString& side : sideFilesOf(path))
        if (!userSideFiles.contains(side)) QFile::remove(side);
}

// Puts the file in write-ahead-log mode. A setting's commit is then a write to the log, not
// a flush to the disk on the main thread. Still durable when the program crashes; a power
// loss may lose only the last commits and leaves the file consistent. The tables and values
// stay as they are. The failure when the disk takes no write: a new file's first page, or
// an older file's switch, is written here.
FirstRead useWriteAheadLog(sqlite3* db) {
    QString mode;
    {
        Statement q(db, QStringLiteral("PRAGMA journal_mode=WAL;"));
        const int rc = q.ok() ? q.step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            mode = q.columnText(0);
        } else {
            const FirstRead failed = failureOf(db, sqlite3_extended_errcode(db));
            if (failed.diskRefused()) return failed;
        }
    }
    // Where the log cannot be had (a read-only file or folder) every commit keeps its flush.
    if (TextCI::equals(mode, QStringLiteral("wal"))) sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return {};
}

// Connects for writing (making the file when `create`) and reads it through.
FirstRead connectForWriting(const QString& path, bool create, sqlite3** db) {
    const int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    const FirstRead read = connectAndRead(path, flags, db);
    return read.ok() ? useWriteAheadLog(*db) : read;
}

const QString kNotKept = QStringLiteral("changes to the settings will not be kept.");

}  // namespace

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() { closeDatabase(); }

void SettingsStore::closeDatabase() {
    if (database) sqlite3_close_v2(database);
    database = nullptr;
}

bool SettingsStore::isValidTableName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("\\AVers[0-9]+\\z"));
    return re.match(name).hasMatch();
}

QString SettingsStore::valueText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    default:
        return value.toString();
    }
}

sqlite3* SettingsStore::requireDatabase() const {
    if (!database) throw NilObjectException(QStringLiteral("Nil settings database"));
    return database;
}

bool SettingsStore::checkTableName(const QString& operation) const {
    if (isValidTableName(tableName)) return true;
    Logger::lg(QStringLiteral("%1: invalid settings table name \"%2\" (expected \"Vers\" followed by digits)")
                   .arg(operation, tableName),
               kErrFlags);
    return false;
}

QString SettingsStore::errorMessage() const {
    return database ? QString::fromUtf8(sqlite3_errmsg(database)) : QString();
}

int SettingsStore::errorCode() const { return database ? sqlite3_errcode(database) : 0; }

bool SettingsStore::Open(const FolderItem& file) {
    if (file.isNull()) throw NilObjectException(QStringLiteral("Nil settings file"));
    notice_.clear();
    const QString path = file.posixPath();

    const FolderItem parent = file.parent();
    if (!parent.isNull() && !parent.exists()) {
        // Made with its missing levels; where any level cannot be made (a locked-down or
        // missing home, another user's, a full disk) the settings live in memory.
        if (const QString why = FileStringUtils::whyFolderUnusable(parent); !why.isEmpty()) {
            useDefaultsInMemory(path, why);
            return true;
        }
    }

    closeDatabase();

    // Whatever else has the file's name (a folder) is set aside like a damaged file.
    const QStringList userSideFiles = sideFilesOf(path);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return replaceDamaged(path, info.isDir() ? QStringLiteral("a folder has its name")
                                                 : QStringLiteral("something other than a file has its name"),
                              userSideFiles);

    const bool existed = file.exists();
    FirstRead read;
    QString why;  // why the file cannot be written; empty when it can
    if (existed) {
        why = whyNotWritable(parent.posixPath());
        if (why.isEmpty()) why = whyNotWritable(path);
        // Read through first without writing: a connection that may write would fold the
        // log of a damaged file in and delete it.
        read = connectAndRead(path, SQLITE_OPEN_READONLY, &database);
        if (!read.ok() && !read.damaged() && !why.isEmpty()) {
            // A file in write-ahead-log mode in a folder that cannot be written: its shared-memory
            // file can be neither made nor opened. Read as unchanging, the file needs neither.
            closeDatabase();
            const FirstRead unchanging =
                connectAndRead(unchangingAddress(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &database);
            // Otherwise the first failure is the one worth reporting.
            if (unchanging.ok() || unchanging.damaged()) read = unchanging;
        }
        if (read.damaged()) return replaceDamaged(path, read.reason, userSideFiles);
        if (read.ok() && !why.isEmpty()) {
            // Readable, not writable: a copy in memory takes the changes of this run.
            useMemoryCopy(database);
            setNotice(QStringLiteral("The settings file %1 cannot be written (%2): ").arg(path, why) + kNotKept);
            return true;
        }
        closeDatabase();
    }
    // A read-only look may fail where writing is allowed (a journal left to roll back).
    if (read.ok() || why.isEmpty()) {
        read = connectForWriting(path, !existed, &database);
        if (read.ok()) return true;
        if (existed && read.damaged()) return replaceDamaged(path, read.reason, userSideFiles);
        if (read.diskRefused()) return keepInMemory(path, existed, read.reason, userSideFiles);
    }
    if (!existed) {
        why = whyNotWritable(parent.posixPath());
        if (!why.isEmpty()) {
            useDefaultsInMemory(path, why);
            return true;
        }
    }
    // Nothing could open it: another owner's private file (left by a run as another user),
    // a link that leads nowhere or to itself.
    if (present(path)) {
        const QString cannot = whyUnreadable(path);
        if (!cannot.isEmpty()) return replaceDamaged(path, cannot, userSideFiles);
    }

    Logger::lg(QStringLiteral("%1%2: %3")
                   .arg(existed ? QStringLiteral("Open Database Error: ") : QStringLiteral("Create Database Error: "),
                        read.reason)
                   .arg(read.code),
               kErrFlags);
    // The unconnected object is dropped; later calls fail as on a store that was never opened.
    closeDatabase();
    return false;
}

bool SettingsStore::keepInMemory(const QString& path, bool existed, const QString& reason,
                                 const QStringList& userSideFiles) {
    closeDatabase();
    removeSideFilesMade(path, userSideFiles);
    if (!existed) {
        dropEmptyNewFile(path);
        useDefaultsInMemory(path, reason);
        return true;
    }
    // Read as unchanging, the file needs no side file, and nothing is written.
    const FirstRead unchanging =
        connectAndRead(unchangingAddress(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &database);
    if (unchanging.ok()) {
        useMemoryCopy(database);
        setNotice(QStringLiteral("The settings file %1 cannot be written (%2): ").arg(path, reason) + kNotKept);
        return true;
    }
    if (unchanging.damaged()) return replaceDamaged(path, unchanging.reason, userSideFiles);
    useMemoryCopy(nullptr);
    setNotice(QStringLiteral("The settings file %1 cannot be read (%2): the default settings are used and ")
                  .arg(path, reason) +
              kNotKept);
    return true;
}

bool SettingsStore::replaceDamaged(const QString& path, const QString& reason, const QStringList& userSideFiles) {
    closeDatabase();
    const QString head = QStringLiteral("The settings file %1 cannot be read (%2)").arg(path, reason);
    // Never deleted nor overwritten: the user may want it back.
    const QString aside = asideName(path);
    const QString moveError = moveAside(path, userSideFiles, aside);
    if (!moveError.isEmpty()) {
        useMemoryCopy(nullptr);
        setNotice(head + QStringLiteral(" and could not be set aside (%1): the default settings are used and ").arg(moveError) +
                  kNotKept);
        return true;
    }
    const FirstRead fresh = connectForWriting(path, true, &database);
    if (fresh.ok()) {
        setNotice(head + QStringLiteral(" and was set aside as %1: the default settings are used.").arg(aside));
        return true;
    }
    closeDatabase();
    dropEmptyNewFile(path);
    useMemoryCopy(nullptr);
    setNotice(head + QStringLiteral(" and was set aside as %1; a new one cannot be made (%2): the default settings "
                                    "are used and ")
                         .arg(aside, fresh.reason) +
              kNotKept);
    return true;
}

void SettingsStore::useDefaultsInMemory(const QString& path, const QString& why) {
    useMemoryCopy(nullptr);
    setNotice(QStringLiteral("The settings file %1 cannot be created (%2): the default settings are used and ").arg(path, why) +
              kNotKept);
}

void SettingsStore::useMemoryCopy(sqlite3* from) {
    sqlite3* memory = nullptr;
    sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (from && memory) {
        if (sqlite3_backup* copy = sqlite3_backup_init(memory, "main", from, "main")) {
            sqlite3_backup_step(copy, -1);
            sqlite3_backup_finish(copy);
        }
    }
    closeDatabase();
    database = memory;
}

SettingsStore::Batch::Batch(SettingsStore& store) {
    if (store.database && sqlite3_exec(store.database, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK)
        db_ = store.database;
}

SettingsStore::Batch::~Batch() {
    if (!db_) return;
    if (sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Logger::lg(QStringLiteral("Error saving settings: %1: %2")
                       .arg(QString::fromUtf8(sqlite3_errmsg(db_)))
                       .arg(sqlite3_extended_errcode(db_)),
                   kErrFlags);
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
}

bool SettingsStore::CreateTable() {
    sqlite3* db = requireDatabase();
    if (!checkTableName(QStringLiteral("Error creating table UserSettings"))) return false;
    const QByteArray sql = (QStringLiteral("CREATE TABLE IF NOT EXISTS ") + tableName +
                            QStringLiteral(" (ID integer NOT NULL PRIMARY KEY,Section TEXT,Key TEXT,Value TEXT);"))
                               .toUtf8();
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Logger::lg(QStringLiteral("Error creating table UserSettings: %1: %2").arg(errorMessage()).arg(errorCode()),
                   kErrFlags);
        return false;
    }
    return true;
}

void SettingsStore::CreateIndex(const QString& column) {
    sqlite3* db = requireDatabase();
    const QString errHead = QStringLiteral("Error creating index idx") + column;
    if (!checkTableName(errHead)) return;
    // A column name goes into the statement as an identifier: only the table's own columns.
    static const QStringList columns{QStringLiteral("ID"), QStringLiteral("Section"), QStringLiteral("Key"),
                                     QStringLiteral("Value")};
    if (!columns.contains(column)) {
        Logger::lg(errHead + QStringLiteral(": not a column of the settings table"), kErrFlags);
        return;
    }
    const QByteArray sql = (QStringLiteral("CREATE INDEX IF NOT EXISTS idx") + column + QStringLiteral(" ON ") +
                            tableName + QStringLiteral(" (") + column + QStringLiteral(");"))
                               .toUtf8();
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        Logger::lg(errHead + QStringLiteral(": %1: %2").arg(errorMessage()).arg(errorCode()), kErrFlags);
    }
}

bool SettingsStore::TableExists() {
    sqlite3* db = requireDatabase();
    Statement q(db, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table';"));
    if (!q.ok()) return false;
    while (q.step() == SQLITE_ROW) {
        if (TextCI::equals(q.columnText(0), tableName)) return true;
    }
    return false;
}

QVariant SettingsStore::Get(const QString& section, const QString& key, const QVariant& defaultValue) {
    sqlite3* db = requireDatabase();
    if (!checkTableName(QStringLiteral("DB get"))) return defaultValue;

    Statement q(db, QStringLiteral("SELECT Value FROM ") + tableName + QStringLiteral(" WHERE Section=?1 AND Key=?2;"));
    int rc = SQLITE_ERROR;
    if (q.ok()) {
        q.bind(1, section);
        q.bind(2, key);
        rc = q.step();
    }
    if (!q.ok() || (rc != SQLITE_ROW && rc != SQLITE_DONE)) {
        Logger::lg(QStringLiteral("DB get: %1: %2").arg(errorMessage()).arg(errorCode()), kErrFlags);
        return defaultValue;
    }
    if (rc == SQLITE_DONE) return defaultValue;

    const QString text = q.columnText(0);
    switch (defaultValue.typeId()) {
    case QMetaType::QString:
        return text;
    case QMetaType::Bool:
        return textToBool(text);
    case QMetaType::QDateTime:
        return QDateTime::fromString(text, Qt::ISODateWithMs);
    case QMetaType::Double:
        return leadingNumber(text);
    case QMetaType::Int:
        return textToInt32(text);
    default:
        return defaultValue;
    }
}

void SettingsStore::DBfileValue_set(const QString& section, const QString& key, const QVariant& value) {
    QString step = QStringLiteral("start");
    try {
        const QString text = valueText(value);
        if (ExceptionReporter::debugLevelSettings.load() >= 1) {
            Logger::lg(QStringLiteral("Pref set: ") + section + QStringLiteral(":") + key + QStringLiteral(":") + text);
        }
        sqlite3* db = requireDatabase();
        if (!checkTableName(QStringLiteral("DB set"))) return;

        step = QStringLiteral("query");
        sqlite3_int64 rowId = 0;
        bool found = false;
        {
            Statement q(db, QStringLiteral("SELECT ID FROM ") + tableName +
                                QStringLiteral(" WHERE Section=?1 AND Key=?2 LIMIT 1;"));
            int rc = SQLITE_ERROR;
            if (q.ok()) {
                q.bind(1, section);
                q.bind(2, key);
                rc = q.step();
            }
            if (!q.ok() || (rc != SQLITE_ROW && rc != SQLITE_DONE)) {
                // No record set: the failure goes to the handler like any other here.
                throw NilObjectException(QStringLiteral("DB set query: %1").arg(errorMessage()), errorCode());
            }
            found = rc == SQLITE_ROW;
            if (found) rowId = q.columnInt(0);
        }

        if (!found) {
            step = QStringLiteral("insert");
            Statement ins(db, QStringLiteral("INSERT INTO ") + tableName +
                                  QStringLiteral(" (Section,Key,Value) VALUES (?1,?2,?3);"));
            int rc = SQLITE_ERROR;
            if (ins.ok()) {
                ins.bind(1, section);
                ins.bind(2, key);
                ins.bind(3, text);
                rc = ins.step();
            }
            if (rc != SQLITE_DONE) {
                Logger::lg(QStringLiteral("DB set: %1: %2").arg(errorMessage()).arg(errorCode()), kErrFlags);
            }
        } else {
            step = QStringLiteral("edit");
            Statement upd(db, QStringLiteral("UPDATE ") + tableName + QStringLiteral(" SET Value=?1 WHERE ID=?2;"));
            int rc = SQLITE_ERROR;
            if (upd.ok()) {
                upd.bind(1, text);
                upd.bind(2, rowId);
                rc = upd.step();
            }
            if (rc != SQLITE_DONE) {
                Logger::lg(QStringLiteral("DB set: %1: %2").arg(errorMessage()).arg(errorCode()), kErrFlags);
            }
        }
    } catch (const EndException&) {
        throw;
    } catch (const ThreadEndException&) {
        throw;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("DBfileValue_set"), step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("DBfileValue_set"), step, true, true,
                                           true);
    }
}

bool SettingsStore::reservedCheck(const QString&) { return false; }
