#pragma once
// A small RAII layer over the SQLite C library, shared by the device database readers.
//
// - SqliteDb owns one connection. Opening read-only never writes to the file (no journal
//   roll-back on a device); every failure keeps SQLite's code and message.
// - SqliteStatement is one prepared statement with bound parameters. Columns are looked
//   up by name (ignoring case), resolved once per statement. A NULL column reads as the
//   empty text, 0 or empty bytes; so does every column while the statement has no
//   current row (a query that found nothing). A column name the result does not have is
//   a programming or schema fault and throws SqliteException.
// - Closing a connection finalises its statements first, so no handle stays open on the
//   file; a statement that outlives its connection reads as failed.
// A connection and its statements are used by one thread at a time.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <QHash>
#include <memory>
#include <vector>

#include "core/Exceptions.h"

struct sqlite3;
struct sqlite3_stmt;

// A failure of SQLite itself: ErrorNumber is SQLite's result code, Message its text.
class SqliteException : public RuntimeException {
public:
    SqliteException(const QString& message, int code) : RuntimeException(message, code) {}
    QString typeName() const override { return QStringLiteral("SqliteException"); }
};

// The error of the last call on a connection or statement. Texts in messages read
// "<message>: <code>".
struct SqliteError {
    int code = 0;  // 0: no error
    QString message;
    bool isError() const { return code != 0; }
    QString text() const { return message + QStringLiteral(": ") + QString::number(code); }
};

class SqliteStatement;

class SqliteDb {
public:
    enum class Mode {
        ReadOnly,         // never writes; the file must exist
        ReadWrite,        // the file must exist
        ReadWriteCreate,  // made when missing
        // Read-only and never writing anything beside the file either (no -wal, -shm): for
        // a file that no one changes while it is open.
        Immutable,
    };

    SqliteDb();
    ~SqliteDb();
    SqliteDb(SqliteDb&&) noexcept;
    SqliteDb& operator=(SqliteDb&&) noexcept;
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Opens the file (a plain path, never a URI) and reads its schema, so a file that is
    // not a database fails here ("file is not a database"). An open connection is closed
    // first. False on failure, with error() set and no connection left open.
    bool open(const QString& path, Mode mode);
    // Finalises every statement of the connection, then closes it. Errors are kept in
    // error() and the handle is released either way. Closing a closed connection is a no-op.
    void close();
    bool isOpen() const;

    // A statement for the SQL; check ok(). On a closed connection the statement fails.
    SqliteStatement prepare(const QString& sql);
    // Runs SQL without results (one or more statements); false with error() set.
    bool exec(const QString& sql);

    const SqliteError& error() const { return error_; }
    QString path() const { return path_; }

    struct Connection;  // shared with the statements

private:
    std::shared_ptr<Connection> conn_;
    SqliteError error_;
    QString path_;
};

class SqliteStatement {
public:
    enum class Step { Row, Done, Error };

    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&&) noexcept;
    SqliteStatement& operator=(SqliteStatement&&) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Prepared and its connection still open.
    bool ok() const;
    const SqliteError& error() const { return error_; }

    // Parameters count from 1. A bind on a failed statement does nothing; a bind that
    // SQLite refuses sets error() and makes the next step fail.
    SqliteStatement& bind(int index, const QString& text);
    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, const QByteArray& bytes);
    SqliteStatement& bindNull(int index);

    // Back to before the first row, with the bindings kept (bind again to change them).
    void reset();

    // The next row. After Done or Error the statement has no current row.
    Step step();
    bool hasRow() const { return hasRow_; }

    // Column index by name, ignoring case; -1 when the result has no such column.
    int columnIndex(const QString& name) const;
    int columnCount() const;
    QString columnName(int index) const;

    // By name: throws SqliteException when the result has no such column.
    QString text(const QString& name) const { return text(requireColumn(name)); }
    qint64 int64(const QString& name) const { return int64(requireColumn(name)); }
    double real(const QString& name) const { return real(requireColumn(name)); }
    QByteArray blob(const QString& name) const { return blob(requireColumn(name)); }
    bool isNull(const QString& name) const { return isNull(requireColumn(name)); }

    // By index (0-based); out of range throws SqliteException.
    QString text(int index) const;
    // The column's UTF-8 bytes as SQLite holds them, valid until the next step or reset;
    // a null view for NULL or no row.
    QByteArrayView textBytes(int index) const;
    qint64 int64(int index) const;
    double real(int index) const;
    QByteArray blob(int index) const;
    bool isNull(int index) const;

    int requireColumn(const QString& name) const;

    struct Handle;  // the prepared statement, finalised by its connection's close

private:
    friend class SqliteDb;
    explicit SqliteStatement(std::shared_ptr<Handle> handle, SqliteError error);
    sqlite3_stmt* raw() const;
    void checkIndex(int index) const;
    void buildNameIndex() const;
    void noteBindResult(int rc);

    std::shared_ptr<Handle> handle_;
    SqliteError error_;
    bool hasRow_ = false;
    mutable bool namesBuilt_ = false;
    mutable QHash<QString, int> names_;  // case-folded name -> first index
};
