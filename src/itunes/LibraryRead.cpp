// The library read: every playlist of the iTunes library with its tracks' persistent ids,
// and name, id, artist, album, genre, bit rate, persistent id and location of every file
// track, for the comparison with a device. Built in local lists and published under
// LibraryLock, so a comparison on another thread never sees a half-filled list; a read that
// does not get the whole library publishes none and leaves the library unknown.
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

QString ITunesBridge::libraryFailure() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return libraryFailure_;
}

void ITunesBridge::publishLibrary(std::vector<std::shared_ptr<MediaItem>> items,
                                  std::vector<std::shared_ptr<Playlist>> playlists, const QString& failure) {
    std::vector<std::shared_ptr<MediaItem>> oldItems;
    std::vector<std::shared_ptr<Playlist>> oldPlaylists;
    {
        std::lock_guard<std::recursive_mutex> lock(LibraryLock);
        oldItems.swap(LibraryItems);
        oldPlaylists.swap(LibraryPlaylists);
        LibraryItems = std::move(items);
        LibraryPlaylists = std::move(playlists);
        // With the lists: a comparison taking the lock sees both of one read.
        libraryUnknown_ = !failure.isEmpty();
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    libraryFailure_ = failure;
    // The old lists go as this returns, outside the library lock: a large library's records
    // take a while to free.
}

QString ITunesBridge::libraryFailureText(const QString& why) {
    return QStringLiteral("Could not read the iTunes library (") + why +
           QStringLiteral("). What is missing in iTunes is not known until it has been read again.");
}

QString ITunesBridge::unknownLibraryTransferText() {
    return QStringLiteral("Nothing was transferred: the iTunes library could not be read, so what is missing in it "
                          "is not known.");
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

    // 5. Until the read has the whole library, the library is unknown: every exit but the
    // complete one publishes empty lists with the reason, so nothing is compared with a
    // library read halfway (or not at all) as if it were all of it.
    std::vector<std::shared_ptr<MediaItem>> items;
    std::vector<std::shared_ptr<Playlist>> playlists;
    const QString reading = QStringLiteral("the read has not ended");
    publishLibrary({}, {}, reading);
    // `shown`: the user has been told already (the exception report's red line).
    const auto failed = [&](const QString& why, bool shown = false) {
        publishLibrary({}, {}, why);
        countLabel(QString(), false);
        if (!shown) Logger::lg(libraryFailureText(why), QStringLiteral("toUser FontRed"));
    };
    const auto quitting = [&] {
        publishLibrary({}, {}, QStringLiteral("the program quits"));
        countLabel(QString(), false);
    };

    QString step = QStringLiteral("start");
    try {
        // 6.
        if (!iTunes_isRunning() && !iTunes_launchGuarded(launchAllowed))
            return failed(QStringLiteral("iTunes could not be started"));
        if (!iTunes_isResponsive(10, 3)) return failed(QStringLiteral("iTunes does not respond"));
        iTunesInstance_check(true);
        // The iTunes that answers the first question must answer the last: one ended and
        // started again in between (by a request finding nothing listening) answered only
        // the later questions.
        const SystemUtils::ProcessStart instance = SystemUtils::process_startTime(kBundleId);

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
        if (services_.quitting().load()) return quitting();
        const QString reply = ScriptFiles::s2554(QStringList{kCommand});
        if (reply.startsWith(QStringLiteral("errorAS"), Qt::CaseInsensitive)) {
            // A reply cut off or refused is a failed read like a column's, with its reason.
            const QString error = reply.left(300);
            Logger::lg(QStringLiteral("Error: Could not get iTunes playlists: ") + error);
            const qsizetype open = error.indexOf(QLatin1Char('('));
            const QString why = open >= 0 && error.endsWith(QLatin1Char(')'))
                                    ? error.mid(open + 1, error.size() - open - 2)
                                    : error;
            return failed(QStringLiteral("no playlists list: ") + why);
        }

        // 11.-13.
        int inFolders = 0;
        if (reply != QStringLiteral("no playlists")) {
            step = QStringLiteral("parse p names");
            const QStringList fields = reply.split(listDelimiter);
            // Empty elements are kept: a lone top-level playlist has an empty parent list.
            const QStringList names = at(fields, 0).split(elementDelimiter);
            const QStringList ids = fields.value(1).split(elementDelimiter);
            const QStringList parents = fields.value(2).split(elementDelimiter);
            const QStringList trackLists = fields.value(3).split(elementDelimiter);
            // Four lists of one length each, or the reply was cut or is not this handler's.
            if (fields.size() != 4 || ids.size() != names.size() || parents.size() != names.size() ||
                trackLists.size() != names.size()) {
                Logger::sendErrMsg(QStringLiteral("Got inconsistent results from the iTunes library (playlists ") +
                                   QString::number(fields.size()) + QStringLiteral(" lists, ") +
                                   QString::number(names.size()) + QLatin1Char('/') + QString::number(ids.size()) +
                                   QLatin1Char('/') + QString::number(parents.size()) + QLatin1Char('/') +
                                   QString::number(trackLists.size()) + QLatin1Char(')'));
                return failed(QStringLiteral("the playlists' lists do not match"));
            }
            for (const QString& p : parents)
                if (!p.isEmpty()) ++inFolders;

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

        // 15., 16. Each column whole, or the read fails: a column that did not come is not
        // a library without tracks.
        step = QStringLiteral("asg s");
        std::vector<QStringList> columns;
        for (const QString& property : readProperties()) {
            QString why;
            std::optional<QStringList> column = trackPropertyRead(property, kLibrarySource, false, &why);
            if (services_.quitting().load()) return quitting();
            if (!column) return failed(QStringLiteral("no ") + property + QStringLiteral(" list: ") + why);
            columns.push_back(std::move(*column));
        }
        const SystemUtils::ProcessStart after = SystemUtils::process_startTime(kBundleId);
        if (instance.listReadable && after.listReadable && (!after.running || after.pid != instance.pid))
            return failed(QStringLiteral("iTunes ended during the read"));
        const QStringList& names = columns[0];
        const QStringList& ids = columns[1];
        const QStringList& locations = columns[7];

        // 17. One value per track in every column.
        const qsizetype upper = names.size() - 1;
        static const char* const openings[] = {"(id's A ", "(artists ", "(albums ",   "(genres ",
                                               "(bit rate ", "(id's B ",  "(locations "};
        for (int c = 1; c <= 7; ++c) {
            const qsizetype other = columns[static_cast<size_t>(c)].size() - 1;
            if (other == upper) continue;
            Logger::sendErrMsg(QStringLiteral("Got inconsistent results from the iTunes library ") +
                               QString::fromLatin1(openings[c - 1]) + QString::number(upper) + QLatin1Char('/') +
                               QString::number(other) + QLatin1Char(')'));
            return failed(QStringLiteral("inconsistent results: ") + QString::fromLatin1(openings[c - 1]).mid(1) +
                          QString::number(upper) + QLatin1Char('/') + QString::number(other));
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
        publishLibrary(std::move(items), std::move(playlists), QString());

        // 22.
        auto selected = chosenDevice();
        if (!selected) return countLabel(QString(), false);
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
        ExceptionReporter::HandleException(e, QStringLiteral("LibraryData_get"), step, true, true, true);
        if (libraryUnknown()) failed(QStringLiteral("exception at ") + step, true);
        else countLabel(QString(), false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("LibraryData_get"), step, true, true,
                                           true);
        if (libraryUnknown()) failed(QStringLiteral("exception at ") + step, true);
        else countLabel(QString(), false);
    }
}
