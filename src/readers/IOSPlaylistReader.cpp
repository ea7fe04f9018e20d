#include "readers/IOSPlaylistReader.h"

#include <memory>
#include <vector>

#include "core/Exceptions.h"
#include "core/Threads.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "readers/MediaLibraryReader.h"
#include "readers/ReaderCommon.h"
#include "readers/SqliteDb.h"
#include "readers/SqliteDbReaderCommon.h"

namespace {

const QString kMethod = QStringLiteral("Playlists_read iOS SQL");

struct Row {
    QString pid, name, parentPid;
    qint32 distinguishedKind = 0, isHidden = 0, isGenius = 0, isFolder = 0;
    bool smart = false;
};

void readAll(MediaLibraryReader& reader) {
    MediaDevice& device = reader.device();
    if (!reader.DB_open()) return;
    SqliteDb& db = reader.database();
    const QString flags = QStringLiteral("toUser sendErrMsg");
    const auto failed = [&](const char* message, const SqliteError& error) {
        const QString text = QString::fromLatin1(message) + error.text();
        reader.noteFailure(text);
        reader.log(text, flags);
    };

    // The container table is small: its rows are taken in one go, which also counts them.
    std::vector<Row> rows;
    {
        SqliteStatement containers = db.prepare(QStringLiteral("SELECT * FROM container"));
        if (!containers.ok()) return failed("DB p22 get: ", containers.error());
        const int cPid = containers.requireColumn(QStringLiteral("container_pid"));
        const int cName = containers.requireColumn(QStringLiteral("name"));
        const int cKind = containers.requireColumn(QStringLiteral("distinguished_kind"));
        const int cHidden = containers.requireColumn(QStringLiteral("is_hidden"));
        const int cParent = containers.requireColumn(QStringLiteral("parent_pid"));
        const int cGenius = containers.requireColumn(QStringLiteral("smart_is_genius"));
        const int cCriteria = containers.requireColumn(QStringLiteral("smart_criteria"));
        const int cFolder = containers.requireColumn(QStringLiteral("smart_is_folder"));
        SqliteStatement::Step s;
        while ((s = containers.step()) == SqliteStatement::Step::Row) {
            rows.push_back(Row{containers.text(cPid), containers.text(cName), containers.text(cParent),
                               static_cast<qint32>(containers.int64(cKind)),
                               static_cast<qint32>(containers.int64(cHidden)),
                               static_cast<qint32>(containers.int64(cGenius)),
                               static_cast<qint32>(containers.int64(cFolder)), !containers.blob(cCriteria).isEmpty()});
        }
        if (s == SqliteStatement::Step::Error) return failed("DB p22 get: ", containers.error());
    }
    reader.playlistCount = static_cast<qint32>(rows.size());
    const int pauseMs = ReaderCommon::playlistPauseMs(static_cast<qint64>(rows.size()));

    // Prepared once; the container's pid is bound, never pasted into the SQL.
    SqliteStatement entries =
        db.prepare(QStringLiteral("SELECT item_pid_data FROM container_items WHERE container_pid = ?;"));

    for (const Row& row : rows) {
        if (reader.options().pauses) Threads::sleepMs(pauseMs);
        if (reader.stopRequested()) return;
        const bool skip = row.isHidden == 1 || row.isGenius == 1 || row.distinguishedKind == 11 ||
                          row.distinguishedKind == 34 || row.isFolder == 1;
        if (skip) {
            ++reader.playlistsRead;
            continue;
        }
        auto playlist = std::make_shared<Playlist>();
        playlist->databaseID = row.pid;
        playlist->itemKey = row.pid;
        playlist->name = row.name;
        playlist->distinguishedKind = row.distinguishedKind;
        playlist->isHidden = row.isHidden;
        playlist->parentID = row.parentPid;
        playlist->isSmart = row.smart;

        if (entries.ok()) {
            entries.reset();
            entries.bind(1, row.pid);
        }
        const SqliteStatement::Step s = entries.ok() ? entries.step() : SqliteStatement::Step::Error;
        if (s == SqliteStatement::Step::Error) return failed("DB p23 get: ", entries.error());
        // No container_items row, or a NULL list: a playlist without entries.
        const QStringList pids = SqliteReaderCommon::pidTexts(entries.blob(0));

        qint32 position = 0;
        for (const QString& key : pids) {
            reader.updateWindowPause();
            std::shared_ptr<MediaItem> item;
            {
                std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
                item = device.MediaItemsById.value(key);
            }
            if (item) {
                if (!item->cloudOnly) {
                    auto entry = std::make_shared<PlaylistEntry>(item);
                    entry->position = ++position;
                    playlist->entries.push_back(std::move(entry));
                }
            } else {
                reader.log(QStringLiteral("ID not found. This was likely a protected book (old scool): ") + key, QString());
            }
            ++reader.entryCount;
            if (reader.cancelled()) return;
        }

        {
            std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
            device.PlaylistsByKey.insert(playlist->itemKey, playlist);
            device.Playlists.push_back(playlist);
        }
        ++reader.playlistsRead;
    }
    if (reader.playlistCount.load() == 0) ++reader.playlistsRead;
}

}  // namespace

namespace IOSPlaylistReader {

void read(MediaLibraryReader& reader) {
    reader.methodEntered(kMethod);
    try {
        readAll(reader);
    } catch (const RuntimeException& e) {
        reader.report(e, kMethod, QStringLiteral("start"));
    } catch (const std::exception& e) {
        reader.report(toRuntimeException(e), kMethod, QStringLiteral("start"));
    }
    reader.database().close();
}

}  // namespace IOSPlaylistReader
