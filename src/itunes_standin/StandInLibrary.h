#pragma once
// The stand-in's library: one SQLite database (WAL) in the library folder, beside
// "iTunes Library.xml" (which names the media folder, as iTunes' XML does) and the media
// folder "iTunes Media/". Ids are integers from one counter, never reused; persistent ids
// are 16 hexadecimal digits. Library playlist 1 ("Library") holds every track in library
// order; other playlists keep their entries in order, repeats included.
// One thread uses a library at a time.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "itunes_standin/TrackProperties.h"
#include "readers/SqliteDb.h"

class StandInLibrary {
public:
    // The library folder: $XDG_DATA_HOME/ferrylark-itunes, unless the first URL of
    // "iTunesRecentDatabases" (domain com.apple.iapps) names a library XML elsewhere.
    static QString defaultFolder();
    static QString locateFolder();

    static inline const QString kDatabaseName = QStringLiteral("ferrylark-itunes.sqlite");
    static inline const QString kXmlName = QStringLiteral("iTunes Library.xml");
    static inline const QString kMediaName = QStringLiteral("iTunes Media");

    // Opens the library of the folder, creating a new one (library playlist only) when the
    // folder holds none. nullptr with `error` (naming the path) set when the database cannot
    // be read, a library file is not a regular file or the folder is read-only; a database
    // that exists is then left untouched.
    static std::unique_ptr<StandInLibrary> open(const QString& folder, QString* error);
    // Read-only: never writes (nothing is created either); nullptr when there is no library
    // (`noLibrary` set) or it cannot be read. Anything but regular files refused.
    static std::unique_ptr<StandInLibrary> openReadOnly(const QString& folder, QString* error,
                                                        bool* noLibrary = nullptr);

    QString folder() const { return folder_; }
    QString mediaFolder() const { return folder_ + '/' + kMediaName; }
    QString xmlPath() const { return folder_ + '/' + kXmlName; }
    QString persistentId() const { return libraryPid_; }

    // ---- tracks
    struct NewTrack {
        QString filePath;  // POSIX; empty for a track without a file
        std::vector<std::pair<QString, QVariant>> values;  // property name -> stored value
    };
    qint64 addTrack(const NewTrack& track);
    bool hasTrack(qint64 id);
    std::optional<QVariant> stored(qint64 id, const TrackProperties::Def& def);  // nullopt: no track
    // AppleScript text of a property of a track; nullopt when the track does not exist.
    std::optional<QString> propertyText(qint64 id, const TrackProperties::Def& def);
    bool setStored(qint64 id, const TrackProperties::Def& def, const QVariant& value);
    QString filePath(qint64 id);  // empty when none
    qint64 trackByFile(const QString& posixPath);  // 0 when none
    // One property of every file track, in library order, as AppleScript texts.
    QStringList column(const TrackProperties::Def& def);
    int trackCount();
    std::vector<qint64> trackIds();  // library order
    // A track is disconnected when its file is absent: no path, or the system says there is
    // no such file or folder. A file that is there but cannot be reached (permissions, a
    // link loop, an I/O error) is kept: only iTunes' own "missing value" may remove it.
    static bool fileAbsent(const QString& posixPath);
    int countDisconnected();  // -1 when the database cannot be read
    // Removes the disconnected tracks from the library and from every playlist, in one
    // transaction (all or none); the number removed, or -1 when the database refused.
    int removeDisconnected();
    QString locationText(const QString& posixPath);  // colon path, or "missing value"

    // ---- playlists
    enum class Kind { Library, Folder, User, Special };
    struct PlaylistRow {
        qint64 id = 0;
        QString persistentId;
        QString name;
        Kind kind = Kind::User;
        bool smart = false;
        QString specialKind;  // "none" for plain playlists
        qint64 parentId = 0;  // folder's id, 0 at the top
    };
    qint64 addPlaylist(const QString& name, Kind kind, bool smart = false, const QString& specialKind = "none",
                       qint64 parentId = 0);
    std::vector<PlaylistRow> playlists();  // library order, library playlist first
    std::optional<PlaylistRow> playlist(qint64 id);
    std::vector<qint64> entries(qint64 playlistId);
    bool appendEntry(qint64 playlistId, qint64 trackId);
    void appendEntries(qint64 playlistId, const std::vector<qint64>& trackIds);
    void removePlaylists(const std::vector<qint64>& ids);
    // Every playlist's entries as its tracks' persistent ids in order, joined by one blank,
    // by playlist id (ascending). A playlist without entries is left out.
    std::vector<std::pair<qint64, QString>> entryPersistentIdTexts();

    // One write transaction around many changes (fixture writers, benchmarks). Nested
    // calls join the outer one. Checked: a BEGIN or COMMIT that SQLite refuses throws
    // SqliteException (a failed COMMIT is rolled back first); a rollback inside drops the
    // whole transaction and the outer commit then throws.
    void begin();
    void commit();
    void rollback();

    // Every write of the library runs in one: commit() checked, ROLLBACK when it is left
    // without a commit (a failure or an exception).
    class Transaction {
    public:
        explicit Transaction(StandInLibrary& lib) : lib_(lib) { lib_.begin(); }
        ~Transaction() {
            if (!done_) lib_.rollback();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit() {
            done_ = true;
            lib_.commit();
        }

    private:
        StandInLibrary& lib_;
        bool done_ = false;
    };

    // The library as --dump prints it.
    QJsonObject dump();

    static QString kindName(Kind k);

private:
    StandInLibrary() = default;
    bool createSchema(QString* error);
    bool readMeta(QString* error);
    qint64 nextId();
    std::vector<qint64> disconnectedIds();
    QString newPersistentId(const QString& table);
    void writeXml();
    QString colonFolder(const QString& dir);

    // A prepared statement of this connection, kept for reuse and reset for the caller.
    SqliteStatement& stmt(const QString& sql);

    SqliteDb db_;
    std::unordered_map<QString, std::unique_ptr<SqliteStatement>> statements_;
    QString folder_;
    QString libraryPid_;
    bool readOnly_ = false;
    int inTransaction_ = 0;
    bool transactionFailed_ = false;  // a nested rollback: the outer commit must fail
    QHash<QString, QString> colonCache_;
};
