/*
 * Wraps SQLite connections and prepared statements so that either side may be destroyed first. The
 * database object and its statement handles share one connection record, which lists the live
 * handles; closing finalises those and nulls their pointers, and later calls on such a statement
 * see the null and fail or do nothing. A caller opens, prepares, binds, steps until no row is left
 * and reads columns between steps. SQLite failures are kept as error values, while a wrong column
 * name or index throws.
 */
#include "readers/SqliteDb.h"

#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <vector>


// Handles keep this record alive after the database object has let go of it. The list holds plain
// pointers and owns nothing, so a handle must leave it before it dies.
struct SqliteDb::Connection {
    sqlite3* db = nullptr;
    std::vector<SqliteStatement::Handle*> live;  // statements to finalise before closing
};

struct SqliteStatement::Handle {
    std::shared_ptr<SqliteDb::Connection> conn;
    sqlite3_stmt* stmt = nullptr;

    // A null statement means close() already finalised it and emptied the list. Otherwise the
    // handle removes itself, or a later close() would reach a destroyed object.
    ~Handle() {
        if (!stmt) return;
        sqlite3_finalize(stmt);
        auto& v = conn->live;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
};

namespace {

// Call this before anything else runs on the connection, since the next SQLite call may replace
// the message.
SqliteError errorOf(sqlite3* db, int rc) {
    SqliteError e;
    e.code = rc;
    // The connection's message describes the last failure best; without one (no
    // connection, or a code that left none) SQLite's text for the code stands in.
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    if (db && sqlite3_errcode(db) == SQLITE_OK) msg = nullptr;
    e.message = QString::fromUtf8(msg ? msg : sqlite3_errstr(rc));
    return e;
}

SqliteError closedError() {
    SqliteError e;
    e.code = SQLITE_MISUSE;
    e.message = QStringLiteral("database connection is closed");
    return e;
}

}  // namespace

// --- SqliteDb ---

SqliteDb::SqliteDb() = default;
SqliteDb::~SqliteDb() { close(); }
SqliteDb::SqliteDb(SqliteDb&& o) noexcept : conn_(std::move(o.conn_)), error_(std::move(o.error_)), path_(std::move(o.path_)) {}
SqliteDb& SqliteDb::operator=(SqliteDb&& o) noexcept {
    if (this != &o) {
        // The record has no destructor that closes the database, so overwriting the pointer
        // without this call would leak the open connection.
        close();
        conn_ = std::move(o.conn_);
        error_ = std::move(o.error_);
        path_ = std::move(o.path_);
    }
    return *this;
}

bool SqliteDb::isOpen() const { return conn_ && conn_->db; }

bool SqliteDb::open(const QString& path, Mode mode) {
    close();
    error_ = {};
    path_ = path;
    // SQLite then takes no lock of its own on the connection, which is why callers must keep it to
    // one thread at a time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case Mode::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    case Mode::Immutable: flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI; break;
    }
    sqlite3* db = nullptr;
    const QByteArray file = mode == Mode::Immutable
                                ? QUrl::fromLocalFile(path).toEncoded() + QByteArrayLiteral("?immutable=1")
                                : path.toUtf8();
    int rc = sqlite3_open_v2(file.constData(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        // Keeps to primary result codes: a busy database reports 5, not an extended variant such
        // as 261.
        sqlite3_extended_result_codes(db, 0);
        // SQLite opens lazily: reading the schema is what finds a file that is no database.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        error_ = errorOf(db, rc);
        // SQLite usually hands back a connection even when opening fails, and it must still be
        // closed; the message was taken from it just before.
        if (db) sqlite3_close(db);
        return false;
    }
    conn_ = std::make_shared<Connection>();
    conn_->db = db;
    return true;
}

void SqliteDb::close() {
    if (!conn_) return;
    if (conn_->db) {
        for (SqliteStatement::Handle* h : conn_->live) {
            sqlite3_finalize(h->stmt);
            // Tells the handle's destructor and every later statement call that the statement is
            // gone.
            h->stmt = nullptr;
        }
        conn_->live.clear();
        const int rc = sqlite3_close(conn_->db);
        if (rc != SQLITE_OK) {
            error_ = errorOf(conn_->db, rc);
            // Nothing of ours is left on it; let SQLite release it whenever it can.
            sqlite3_close_v2(conn_->db);
        }
        conn_->db = nullptr;
    }
    // Drops only this object's share; surviving handles still find the record, with a null
    // database in it.
    conn_.reset();
}

SqliteStatement SqliteDb::prepare(const QString& sql) {
    if (!isOpen()) {
        error_ = closedError();
        return SqliteStatement(nullptr, error_);
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // No tail pointer is passed, so only the first statement of the text is compiled. Blank or
    // comment-only text succeeds with a null statement, which is treated as an error below.
    const int rc = sqlite3_prepare_v2(conn_->db, text.constData(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        error_ = rc != SQLITE_OK ? errorOf(conn_->db, rc) : SqliteError{SQLITE_MISUSE, QStringLiteral("empty statement")};
        if (stmt) sqlite3_finalize(stmt);
        return SqliteStatement(nullptr, error_);
    }
    error_ = {};
    auto h = std::make_shared<SqliteStatement::Handle>();
    h->conn = conn_;
    h->stmt = stmt;
    // Moving a SqliteStatement moves only its shared pointer, so the handle's address registered
    // here stays valid.
    conn_->live.push_back(h.get());
    return SqliteStatement(std::move(h), {});
}

bool SqliteDb::exec(const QString& sql) {
    if (!isOpen()) {
        error_ = closedError();
        return false;
    }
    // Execution stops at the first statement that fails; the ones before it have already run.
    const int rc = sqlite3_exec(conn_->db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    error_ = rc == SQLITE_OK ? SqliteError{} : errorOf(conn_->db, rc);
    return rc == SQLITE_OK;
}

// --- SqliteStatement ---

SqliteStatement::SqliteStatement(std::shared_ptr<Handle> handle, SqliteError error)
    : handle_(std::move(handle)), error_(std::move(error)) {}
SqliteStatement::~SqliteStatement() = default;
SqliteStatement::SqliteStatement(SqliteStatement&&) noexcept = default;
SqliteStatement& SqliteStatement::operator=(SqliteStatement&&) noexcept = default;

sqlite3_stmt* SqliteStatement::raw() const { return handle_ ? handle_->stmt : nullptr; }

// Also false after a refused bind or a failed step, until reset() clears the error.
bool SqliteStatement::ok() const { return raw() != nullptr && !error_.isError(); }

void SqliteStatement::noteBindResult(int rc) {
    // The first refusal is kept, so step() reports the original cause and not a later one.
    if (rc != SQLITE_OK && !error_.isError()) error_ = errorOf(handle_->conn->db, rc);
}

SqliteStatement& SqliteStatement::bind(int index, const QString& text) {
    if (sqlite3_stmt* s = raw()) {
        const QByteArray b = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the local buffer
        // dies at the end of this block.
        noteBindResult(sqlite3_bind_text(s, index, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT));
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value) {
    if (sqlite3_stmt* s = raw()) noteBindResult(sqlite3_bind_int64(s, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QByteArray& bytes) {
    if (sqlite3_stmt* s = raw())
        noteBindResult(sqlite3_bind_blob(s, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (sqlite3_stmt* s = raw()) noteBindResult(sqlite3_bind_null(s, index));
    return *this;
}

void SqliteStatement::reset() {
    hasRow_ = false;
    if (sqlite3_stmt* s = raw()) sqlite3_reset(s);
    // A bind failure belongs to the old bindings; a closed connection stays an error.
    if (raw()) error_ = {};
}

SqliteStatement::Step SqliteStatement::step() {
    hasRow_ = false;
    sqlite3_stmt* s = raw();
    if (!s) {
        if (!error_.isError()) error_ = closedError();
        return Step::Error;
    }
    // A refused bind stops the query here, before it could run with a parameter missing.
    if (error_.isError()) return Step::Error;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        hasRow_ = true;
        return Step::Row;
    }
    if (rc == SQLITE_DONE) return Step::Done;
    // sqlite3_reset hands back the specific code of the failed step.
    const int code = sqlite3_reset(s);
    error_ = errorOf(handle_->conn->db, code != SQLITE_OK ? code : rc);
    return Step::Error;
}

int SqliteStatement::columnCount() const {
    sqlite3_stmt* s = raw();
    return s ? sqlite3_column_count(s) : 0;
}

QString SqliteStatement::columnName(int index) const {
    checkIndex(index);
    return QString::fromUtf8(sqlite3_column_name(raw(), index));
}

void SqliteStatement::buildNameIndex() const {
    names_.clear();
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        const QString key = QString::fromUtf8(sqlite3_column_name(raw(), i)).toCaseFolded();
        // The first of several equal names wins: for columns id and ID, both fold to "id" and
        // index 0 is kept.
        if (!names_.contains(key)) names_.insert(key, i);
    }
    namesBuilt_ = true;
}

int SqliteStatement::columnIndex(const QString& name) const {
    // Tested before the index is built, so a dead statement does not cache an empty one.
    if (!raw()) return -1;
    if (!namesBuilt_) buildNameIndex();
    return names_.value(name.toCaseFolded(), -1);
}

int SqliteStatement::requireColumn(const QString& name) const {
    const int i = columnIndex(name);
    // A closed or failed statement also ends here, because its lookup gives -1.
    if (i < 0) throw SqliteException(QStringLiteral("no such column in the result: ") + name, SQLITE_ERROR);
    return i;
}

void SqliteStatement::checkIndex(int index) const {
    if (!raw()) throw SqliteException(QStringLiteral("statement is not prepared"), SQLITE_MISUSE);
    // With three columns, 0 to 2 pass. SQLite leaves other indexes undefined, and the readers
    // check before looking for a row, so a wrong index throws even on an empty result.
    if (index < 0 || index >= columnCount())
        throw SqliteException(QStringLiteral("column index out of range: ") + QString::number(index), SQLITE_RANGE);
}

QString SqliteStatement::text(int index) const {
    checkIndex(index);
    if (!hasRow_) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw(), index));
    if (!p) return {};
    // The length is asked after the text, so it counts the converted UTF-8 bytes; passing it keeps
    // text after an embedded zero byte.
    return QString::fromUtf8(p, sqlite3_column_bytes(raw(), index));
}

QByteArrayView SqliteStatement::textBytes(int index) const {
    checkIndex(index);
    if (!hasRow_) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw(), index));
    if (!p) return {};
    // Points into SQLite's own memory; reading the same column as another type may convert the
    // value and invalidate the view.
    return QByteArrayView(p, sqlite3_column_bytes(raw(), index));
}

qint64 SqliteStatement::int64(int index) const {
    checkIndex(index);
    // SQLite converts other types: the text "12abc" reads as 12, and text without a leading number
    // as 0.
    return hasRow_ ? sqlite3_column_int64(raw(), index) : 0;
}

double SqliteStatement::real(int index) const {
    checkIndex(index);
    return hasRow_ ? sqlite3_column_double(raw(), index) : 0.0;
}

QByteArray SqliteStatement::blob(int index) const {
    checkIndex(index);
    if (!hasRow_) return {};
    const void* p = sqlite3_column_blob(raw(), index);
    const int n = sqlite3_column_bytes(raw(), index);
    // SQLite gives a null pointer for a zero-length blob, so it looks the same as NULL here;
    // isNull() tells them apart.
    return p && n > 0 ? QByteArray(static_cast<const char*>(p), n) : QByteArray();
}

bool SqliteStatement::isNull(int index) const {
    checkIndex(index);
    // Ask before reading the column as another type, since the reported type is undefined after a
    // conversion.
    return !hasRow_ || sqlite3_column_type(raw(), index) == SQLITE_NULL;
}
