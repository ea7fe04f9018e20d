/*
 * Turns the container rows of the media library into playlists of the device. Each container's
 * packed list of item pids is looked up among the items the device already holds, so the item pass
 * has to run first; a pid it did not register gives only a log line. Failures are noted and logged
 * on the reader instead of being thrown to the caller.
 */
#include "readers/IOSPlaylistReader.h"

#include <memory>
#include <vector>

#include "core/Exceptions.h"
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

    std::vector<SqliteReaderCommon::ContainerRow> rows;
    if (SqliteError error; !SqliteReaderCommon::readContainers(db, QStringLiteral("container_pid"),
                                                               QStringLiteral("smart_is_folder"), rows, error))
        return failed("DB p22 get: ", error);
    reader.playlistCount = static_cast<qint32>(rows.size());

    // Prepared once; the container's pid is bound, never pasted into the SQL.
    SqliteStatement entries =
        db.prepare(QStringLiteral("SELECT item_pid_data FROM container_items WHERE container_pid = ?;"));

    for (const SqliteReaderCommon::ContainerRow& row : rows) {
        if (reader.stopRequested()) return;
        if (SqliteReaderCommon::isSkippedContainer(row)) {
            ++reader.playlistsRead;
            continue;
        }
        const auto playlist = SqliteReaderCommon::playlistOf(row);

        // A failed prepare surfaces here, at the first container that is not skipped. The reset
        // must come before the bind, because SQLite refuses to bind to a statement that has been
        // stepped and not reset.
        if (entries.ok()) {
            entries.reset();
            entries.bind(1, row.pid);
        }
        const SqliteStatement::Step s = entries.ok() ? entries.step() : SqliteStatement::Step::Error;
        if (s == SqliteStatement::Step::Error) return failed("DB p23 get: ", entries.error());
        // No container_items row, or a NULL list: a playlist without entries.
        const QStringList pids = SqliteReaderCommon::pidTexts(entries.blob(0));

        // Only filed entries take a position: for three pids whose second is cloud-only, the
        // entries get 1 and 2, while entryCount still grows by 3.
        qint32 position = 0;
        for (const QString& key : pids) {
            reader.updateWindowPause();
            const std::shared_ptr<MediaItem> item = device.MediaItemById(key);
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
            // Leaving here drops the playlist being filled, since it joins the device only after
            // its last pid; playlists added earlier stay.
            if (reader.cancelled()) return;
        }

        SqliteReaderCommon::addPlaylist(device, playlist);
        ++reader.playlistsRead;
    }
    // With no containers the loop never runs, so playlistsRead still goes up by one while
    // playlistCount is 0.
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
    // readAll returns early in several places without closing, so the database is closed here for
    // those paths and after a caught exception.
    reader.database().close();
}

}  // namespace IOSPlaylistReader
