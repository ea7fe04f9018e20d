#pragma once
// Named text values in one table of the SQLite settings file: open or create the file,
// create the table, read one value typed like a caller's default, write one value.
// Used on the main thread only (the preferences object owns it).
// A file that cannot be read (damaged, another owner's, a link that leads nowhere) is set
// aside under a new name and a fresh one is made; a file that cannot be written (a read-only
// folder, a full disk) is read into memory, where changes live until the program ends.
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/FolderItem.h"
#include "core/Logger.h"

struct sqlite3;

class SettingsStore {
public:
    SettingsStore();
    virtual ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored value read by the type of `defaultValue` (QString, bool, QDateTime,
    // double, int); the default when there is no row, the type is another or the query fails.
    virtual QVariant Get(const QString& section, const QString& key, const QVariant& defaultValue);
    // Updates the pair's row or inserts it; failures are logged and reported, never thrown.
    virtual void DBfileValue_set(const QString& section, const QString& key, const QVariant& value);
    // Only the table's own columns ("ID", "Section", "Key", "Value") are accepted.
    virtual void CreateIndex(const QString& column);
    virtual bool CreateTable();
    virtual bool Open(const FolderItem& file);
    virtual bool TableExists();
    virtual bool reservedCheck(const QString& text);

    // What the user should be told once about the last Open: the file was damaged and set
    // aside, or changes will not be kept. Empty when the file opened as it should.
    QString notice() const { return notice_; }

    // The writes made while one is alive reach the file as one transaction: the defaults
    // of a new table land all together, in one write instead of one per value.
    class Batch {
    public:
        explicit Batch(SettingsStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        sqlite3* db_ = nullptr;
    };

    // The table every statement uses. Statements accept only "Vers" followed by digits.
    QString tableName;

    static inline const QString databaseName = QStringLiteral("AppPreferences");

    // True for "Vers" followed by one or more decimal digits.
    static bool isValidTableName(const QString& name);

    // The text form in which a value is stored.
    static QString valueText(const QVariant& value);

private:
    sqlite3* database = nullptr;
    QString notice_;

    // Replaces `database` by a database in memory holding a copy of `from` (none: empty).
    void useMemoryCopy(sqlite3* from);
    // No file could be made at `path` (`why`): the defaults, in memory, and the user is told.
    void useDefaultsInMemory(const QString& path, const QString& why);
    // Moves the unreadable file and the side files it had aside and starts a new file in its place.
    bool replaceDamaged(const QString& path, const QString& reason, const QStringList& userSideFiles);
    // A disk that takes no write (full): what the file holds, else the defaults, in memory.
    bool keepInMemory(const QString& path, bool existed, const QString& reason, const QStringList& userSideFiles);
    // Keeps the text for the user and logs it.
    void setNotice(const QString& text) {
        notice_ = text;
        Logger::lg(text);
    }

    // Closes the connection, if any; none is held afterwards.
    void closeDatabase();
    sqlite3* requireDatabase() const;
    // Logs a clear error and returns false when tableName may not go into a statement.
    bool checkTableName(const QString& operation) const;
    QString errorMessage() const;
    int errorCode() const;
};
