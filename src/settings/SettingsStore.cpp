#include "settings/SettingsStore.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QRegularExpression>
#include <filesystem>
#include <system_error>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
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

}  // namespace

SettingsStore::SettingsStore() = default;

SettingsStore::~SettingsStore() {
    if (database) sqlite3_close_v2(database);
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

    const FolderItem parent = file.parent();
    if (!parent.isNull() && !parent.exists()) {
        // One level only: a missing grandparent is an error.
        std::error_code ec;
        std::filesystem::create_directory(parent.posixPath().toStdString(), ec);
        if (ec.value() != 0) {
            Logger::lg(QStringLiteral("Could not create %1, error code: %2").arg(parent.absolutePath()).arg(ec.value()),
                       kErrFlags);
            return false;
        }
    }

    if (database) {
        sqlite3_close_v2(database);
        database = nullptr;
    }

    const bool existed = file.exists();
    const QByteArray path = file.posixPath().toUtf8();
    const int flags = existed ? SQLITE_OPEN_READWRITE : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.constData(), &database, flags, nullptr);
    if (rc == SQLITE_OK) {
        // Opening is lazy: read the schema once so that a file that is no database fails here.
        rc = sqlite3_exec(database, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        useWriteAheadLog();
        return true;
    }

    const QString message = database ? errorMessage() : QString::fromUtf8(sqlite3_errstr(rc));
    const int code = database ? errorCode() : rc;
    Logger::lg(QStringLiteral("%1%2: %3")
                   .arg(existed ? QStringLiteral("Open Database Error: ") : QStringLiteral("Create Database Error: "),
                        message)
                   .arg(code),
               kErrFlags);
    // The unconnected object is dropped; later calls fail as on a store that was never opened.
    if (database) {
        sqlite3_close_v2(database);
        database = nullptr;
    }
    return false;
}

void SettingsStore::useWriteAheadLog() {
    // A setting's commit is then a write to the log, not a flush to the disk on the main
    // thread. Still durable when the program crashes; a power loss may lose only the last
    // commits and leaves the file consistent. The tables and values stay as they are.
    QString mode;
    {
        Statement q(database, QStringLiteral("PRAGMA journal_mode=WAL;"));
        if (q.ok() && q.step() == SQLITE_ROW) mode = q.columnText(0);
    }
    // Where the log cannot be had (a read-only file or folder) every commit keeps its flush.
    if (!TextCI::equals(mode, QStringLiteral("wal"))) return;
    sqlite3_exec(database, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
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
