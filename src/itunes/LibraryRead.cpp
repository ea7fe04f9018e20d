// The library read: every playlist of the iTunes library with its tracks' persistent ids,
// and name, id, artist, album, genre, bit rate, persistent id and location of every file
// track, for the comparison with a device. Built in local lists and published under
// LibraryLock, so a comparison on another thread never sees a half-filled list.
#include <QFileInfo>

#include "core/Services.h"
#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Stopwatch.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "core/Threads.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "platform/defaults/Defaults.h"
#include "core/ReadDisplay.h"
#include "settings/Prefs.h"

namespace {

const QString kCommand = QStringLiteral("1 a 0 h 0 f   ap");
const QString kBusyText = QStringLiteral("Getting media data from iTunes...  ");

void countLabel(const QString& text, bool busy) {
    if (auto display = ReadDisplay::current()) display->CountLabel_SetText(text, busy);
}

const QString& at(const QStringList& list, qsizetype k) {
    if (k < 0 || k >= list.size())
        throw OutOfBoundsException(QStringLiteral("Index ") + QString::number(k) + QStringLiteral(" out of bounds"));
    return list.at(k);
}

}  // namespace

QString ITunesBridge::libraryElementDelimiter() {
    return QStringLiteral(">..**") + QChar(9) + QChar(10) + QLatin1Char('<');
}

QString ITunesBridge::libraryListDelimiter() {
    return QChar(10) + QStringLiteral("* * * * * * * * * * Listtrenner * * * * * * * * * *") + QChar(10);
}

quint32 ITunesBridge::bitRateFromText(const QString& text) {
    // The leading decimal number of the text; anything else ("missing value", "") is 0.
    const QString t = text.trimmed();
    quint64 n = 0;
    for (QChar c : t) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        n = n * 10 + (c.unicode() - '0');
        if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return static_cast<quint32>(n);
}

bool ITunesBridge::iTunesPrefsFileExists() {
    return QFileInfo::exists(Defaults::fileFor(kBundleId));
}

bool ITunesBridge::iTunesPrefs_backupBeforeLaunch() {
    const bool backedUp = iTunesPrefs_backup();
    sleep(1000, Threads::isMainThread());
    // Without preferences iTunes has never run: there is no sync setting to protect yet.
    return backedUp || !iTunesPrefsFileExists();
}

bool ITunesBridge::iTunes_launchGuarded(bool syncSwitchedOff) {
    if (iTunes_isRunning()) return true;
    if (!syncSwitchedOff) {
        Logger::lg(QStringLiteral("iTunes was not started: its device sync could not be switched off."),
                   QStringLiteral("toUser FontRed"));
        return false;
    }
    return iTunes_launch();
}

bool ITunesBridge::iTunes_launchAfterBackup() {
    if (services_.quitting().load()) return false;
    if (iTunes_isRunning()) return true;
    const bool allowed = iTunesPrefs_backupBeforeLaunch();
    if (services_.quitting().load()) return false;
    return iTunes_launchGuarded(allowed);
}

void ITunesBridge::LibraryData_get() {
    // 1. Preconditions.
    auto device = chosenDevice();
    if (!device) return;
    if (device->ReadingF.load()) return;
    auto prefs = services_.prefs();
    if (!prefs) return;
    if (prefs->syncTarget() == SyncTarget::Folder) return;
    if (!prefs->showOnlyMissingContent()) return;

    // 2., 3. Never once the quit has begun: no backup, no start, no read.
    if (services_.quitting().load()) return;
    bool launchAllowed = true;
    if (!iTunes_isRunning()) launchAllowed = iTunesPrefs_backupBeforeLaunch();
    if (services_.quitting().load()) return;

    // 4.
    Logger::lg(QStringLiteral("Getting media data from iTunes..."), QStringLiteral("toUser"));
    countLabel(kBusyText, true);

    // 5. From here on every exit publishes what was read so far and resets the label.
    std::vector<std::shared_ptr<MediaItem>> items;
    std::vector<std::shared_ptr<Playlist>> playlists;
    const auto publish = [&] {
        std::vector<std::shared_ptr<MediaItem>> oldItems;
        std::vector<std::shared_ptr<Playlist>> oldPlaylists;
        {
            std::lock_guard<std::recursive_mutex> lock(LibraryLock);
            oldItems.swap(LibraryItems);
            oldPlaylists.swap(LibraryPlaylists);
            LibraryItems = items;
            LibraryPlaylists = playlists;
        }
    };
    const auto finish = [&] {
        publish();
        countLabel(QString(), false);
    };
    publish();

    QString step = QStringLiteral("start");
    try {
        // 6.
        if (!iTunes_isRunning() && !iTunes_launchGuarded(launchAllowed)) return finish();
        if (!iTunes_isResponsive(10, 3)) return finish();
        iTunesInstance_check(true);

        // 7.
        if (!Threads::isMainThread()) sleep(1510, false);

        // 8.
        Stopwatch watch;
        watch.Start();
        watch.StartMicro();
        const QString elementDelimiter = libraryElementDelimiter();
        const QString listDelimiter = libraryListDelimiter();
        const bool debug = services_.debug().library.load() > 0;

        // 9., 10.
        step = QStringLiteral("asg p");
        if (services_.quitting().load()) return finish();
        const QString reply = ScriptFiles::s2554(QStringList{kCommand});
        if (reply.startsWith(QStringLiteral("errorAS"), Qt::CaseInsensitive))
            SystemUtils::raiseError(QStringLiteral("errorAS"), 111);

        // 11.-13.
        int inFolders = 0;
        if (reply != QStringLiteral("no playlists")) {
            step = QStringLiteral("parse p names");
            const QStringList fields = reply.split(listDelimiter);
            // Empty elements are kept: a lone top-level playlist has an empty parent list.
            const QStringList names = at(fields, 0).split(elementDelimiter);
            const QStringList ids = at(fields, 1).split(elementDelimiter);
            const QStringList parents = at(fields, 2).split(elementDelimiter);
            for (const QString& p : parents)
                if (!p.isEmpty()) ++inFolders;
            const QStringList trackLists = at(fields, 3).split(elementDelimiter);

            step = QStringLiteral("cpo");
            playlists.reserve(static_cast<size_t>(names.size()));
            for (qsizetype k = 0; k < names.size(); ++k) {
                auto playlist = std::make_shared<Playlist>();
                playlist->name.set(names.at(k));
                playlist->iTunesPlaylistID.set(at(ids, k));
                playlist->iTunesParentID = at(parents, k);
                playlist->iTunesPersistentIDs = Playlist::splitTrackList(at(trackLists, k));
                playlists.push_back(std::move(playlist));
            }
        }
        if (debug) watch.lapMicroSeconds(QStringLiteral("getting iTunes playlists"));

        // 15., 16.
        step = QStringLiteral("asg s");
        std::vector<QStringList> columns;
        for (const QString& property : readProperties()) columns.push_back(TrackProperty_getAll(property, kLibrarySource));
        if (services_.quitting().load()) return finish();
        const QStringList& names = columns[0];
        const QStringList& ids = columns[1];
        QStringList& locations = columns[7];

        // 17.
        const qsizetype upper = names.size() - 1;
        static const char* const openings[] = {"(id's A ", "(artists ", "(albums ", "(genres ", "(bit rate ", "(id's B "};
        for (int c = 1; c <= 6; ++c) {
            const qsizetype other = columns[static_cast<size_t>(c)].size() - 1;
            if (other == upper) continue;
            Logger::lg(QStringLiteral("Got inconsistent results from the iTunes library ") +
                           QString::fromLatin1(openings[c - 1]) + QString::number(upper) + QLatin1Char('/') +
                           QString::number(other) +
                           QStringLiteral("). Therefore all items will show up as \"not in iTunes\".") +
                           QLatin1Char('\n') +
                           QStringLiteral("Please choose from the Help menu \"Email...\" to get help from us."),
                       QStringLiteral("toUser FontRed sendErrMsg"));
            return finish();
        }
        if (locations.size() - 1 != upper) {
            Logger::sendErrMsg(QStringLiteral("Got inconsistent results from the iTunes library (locations ") +
                               QString::number(upper) + QLatin1Char('/') + QString::number(locations.size() - 1));
            Logger::lg(QStringLiteral("Could not check your iTunes library for disconnected media items. You should "
                                      "do that via the ") +
                           (services_.constants() ? services_.constants()->appName : QString()) +
                           QStringLiteral(" Tools, to ensure correct synchronization results."),
                       QStringLiteral("toUser FontBlue"));
            locations = QStringList();
            for (qsizetype j = 0; j < ids.size(); ++j) locations.append(QString());
        }

        // 18.
        step = QStringLiteral("cmio");
        int disconnected = 0;
        items.reserve(static_cast<size_t>(std::max<qsizetype>(upper, 0)));
        for (qsizetype j = 1; j <= upper; ++j) {
            auto item = std::make_shared<MediaItem>(false);
            step = QStringLiteral("cmio1");
            item->name = at(names, j);
            step = QStringLiteral("cmio2");
            item->iTunesID.set(at(ids, j));
            step = QStringLiteral("cmio3");
            item->artist = at(columns[2], j);
            step = QStringLiteral("cmio4");
            item->album = at(columns[3], j);
            step = QStringLiteral("cmio5");
            item->genre = at(columns[4], j);
            step = QStringLiteral("cmio7");
            item->bitRate = bitRateFromText(at(columns[5], j));
            step = QStringLiteral("cmio8");
            item->iTunesPersistentID.set(at(columns[6], j));
            step = QStringLiteral("cmio9");
            item->sourcePath = at(locations, j);
            if (item->sourcePath == QStringLiteral("missing value")) {
                ++disconnected;
                Logger::lg(QStringLiteral("Disconnected item in iTunes library: ") + item->artist +
                           QStringLiteral(" - ") + item->name);
                continue;
            }
            items.push_back(std::move(item));
        }

        // 19.-21.
        if (disconnected > 0) {
            Logger::lg(QStringLiteral("There are ") + QString::number(disconnected) +
                           QStringLiteral(" disconnected media items in the iTunes library!"),
                       QStringLiteral("toUser FontRed"));
            Logger::lg(QStringLiteral("After transfer, these may appear as duplicates in your iTunes library."),
                       QStringLiteral("toUser FontBlue"));
        }
        if (debug)
            watch.elapsedMicroSeconds_restart(QStringLiteral("iTunes Daten holen: ") + QString::number(items.size()));
        Logger::sendStatMsg(QStringLiteral("Sync: iTunesMediaCount(") + QString::number(items.size()) +
                            QStringLiteral(") DisconnectedCount(") + QString::number(disconnected) +
                            QStringLiteral(") PlaylistCount(") + QString::number(playlists.size()) +
                            QStringLiteral(") PlaylistsEnclosedInFoldersCount(") + QString::number(inFolders) +
                            QLatin1Char(')'));
        publish();

        // 22.
        auto selected = chosenDevice();
        if (!selected) return finish();
        bool needPreview = false;
        {
            std::lock_guard<std::recursive_mutex> lock(selected->ModelLock);
            const auto first = selected->MediaItemAt(0);
            needPreview = first && first->deviceSourceTrackID.get().isEmpty();
        }
        if (needPreview) PreviewData_get(false);
        // 23.
        countLabel(QString(), false);
    } catch (const RuntimeException& e) {
        publish();
        countLabel(QString(), false);
        ExceptionReporter::HandleException(e, QStringLiteral("LibraryData_get"), step, true, true, true);
    } catch (const std::exception& e) {
        publish();
        countLabel(QString(), false);
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("LibraryData_get"), step, true, true,
                                           true);
    }
}
