// Where iTunes keeps its library and media, its preferences backup and the removal of
// disconnected tracks. Preferences go through the defaults store (never a shell).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/Services.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/SystemUtils.h"
#include "itunes/ITunesBridge.h"
#include "platform/defaults/Defaults.h"
#include "platform/instance/UserFolders.h"

namespace {

const QString kITunesDomain = QStringLiteral("com.apple.iTunes");
// The backup saves this value as hex digits. Both the no-sync record and the restored record are
// written back under the same key.
const QString kRecordKey = QStringLiteral("pref:130:Preferences");
const QString kSyncKey = QStringLiteral("dontAutomaticallySyncIPods");
// Backup and restore find the file by this name alone, inside the defaults folder. Renaming it
// would hide a backup left by an earlier run, and the next backup would then save whatever record
// is in place at that time.
const QString kBackupName = QStringLiteral(".iTunes Prefs Backup v2");
// The old sync setting beside the backup: "1", "0" or "absent".
const QString kNoteName = QStringLiteral(".iTunes Prefs Backup v2 sync");
const QString kNotFound = QStringLiteral("n/a");
// A record takes two hex digits per byte, so 1 MiB of text holds a record of up to 524288 bytes.
// The longer fixed record, at 145368 digits, is well below that.
constexpr qint64 kMaxBackupBytes = 1024 * 1024;

// Accepts whole bytes only: "0aFF" passes, while "0aF" fails for its odd length. Empty text fails
// too, so an empty backup can never be taken for a record.
bool isHexRun(const QString& text) {
    if (text.isEmpty() || text.size() % 2 != 0) return false;
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) return false;
    }
    return true;
}

// A regular file, not a link.
bool isPlainFile(const QString& path) {
    // exists() and isFile() follow a link to its target, so a link to a regular file would pass
    // without the separate isSymLink() test.
    const QFileInfo info(path);
    return info.exists() && !info.isSymLink() && info.isFile();
}

}  // namespace

// --- library location and media folder ---

FolderItem ITunesBridge::LibraryLocation_get(bool xmlFile) {
    // Asks the defaults store for the list of recent libraries and takes the path from the printed
    // reply. A nil result always comes after a log line, so callers need not log the reason again.
    const QString domain = QStringLiteral("com.apple.iapps");
    const QString key = QStringLiteral("iTunesRecentDatabases");
    const Defaults::Output out = Defaults::read(domain, key);
    if (out.exitCode != 0) {
        // A missing pair means no recent library was ever recorded, so it is logged without
        // "sendErrMsg". Any other failure of the read carries the flag.
        const QString flags =
            out.text.contains(QStringLiteral("The domain/default pair of (com.apple.iapps, iTunesRecentDatabases) "
                                             "does not exist"))
                ? QString()
                : QStringLiteral("sendErrMsg");
        Logger::lg(QStringLiteral("Could not get the iTunes Library location (1)."), flags);
        Logger::lg(out.text, flags);
        return {};
    }
    // The read can succeed and still name no library, for example when the list is empty, so the
    // exit code alone is not enough.
    if (!out.text.contains(QStringLiteral("file://"))) {
        Logger::lg(QStringLiteral("Could not get the iTunes Library location (2)."), QStringLiteral("sendErrMsg"));
        Logger::lg(out.text, QStringLiteral("sendErrMsg"));
        return {};
    }
    // The first quoted URL of the list is the library.
    const QStringList pieces = out.text.split(QLatin1Char('"'));
    const QString libraryUrl = pieces.size() >= 3 ? pieces.at(1) : QString();
    QString url = libraryUrl;
    if (!xmlFile) {
        QStringList parts = libraryUrl.split(QLatin1Char('/'));
        parts.removeLast();
        url = parts.join(QLatin1Char('/'));
    }
    const FolderItem item = SystemUtils::folderItem_fromPath(url, 2);
    // The list can still name a library that has since been moved or deleted, so the path is
    // checked on disk before it is returned.
    if (item.isNull() || !item.exists()) {
        Logger::lg(xmlFile ? QStringLiteral("Library XML file is Nil/does not exist.")
                           : QStringLiteral("Library folder is Nil/does not exist."),
                   QStringLiteral("sendErrMsg"));
        return {};
    }
    return item;
}

// Tests the path in two ways: whether it lies inside the Trash folder of the user's data home, and
// whether any of its components is named like a trash folder. The second test also finds trash
// folders on other volumes.
bool ITunesBridge::isInTrash(const QString& posixPath) {
    // Cleaning resolves "." and ".." first, so that /a/.Trash/../b is judged as /a/b and not as a
    // path in the trash.
    const QString path = QDir::cleanPath(posixPath);
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) dataHome = UserFolders::home() + QStringLiteral("/.local/share");
    if (Paths::isInside(path, QDir::cleanPath(dataHome + QStringLiteral("/Trash")))) return true;
    // The anchors make the whole component count: ".Trash" and ".Trash-1000" match, ".Trashes" and
    // "my.Trash" do not.
    static const QRegularExpression trashComponent(QStringLiteral("^\\.Trash(-\\d+)?$"));
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (trashComponent.match(part).hasMatch()) return true;
    return false;
}

QString ITunesBridge::MediaFolder_get() {
    // Names the part being worked on. The handlers below pass it to the exception report, so it
    // has to be set before the calls it stands for.
    QString step = QStringLiteral("start");
    try {
        const FolderItem xml = LibraryLocation_get(true);
        if (!xml.isNull()) {
            step = QStringLiteral("30");
            const QString text = SystemUtils::FS_ReadFile_text(QVariant::fromValue(xml));
            const QString value = FileStringUtils::textBetween(text, QStringLiteral("<key>Music Folder</key><string>"),
                                                               QStringLiteral("</string>"), true);
            // This also catches a file without the key, since text that is empty or is not a file
            // URL cannot name the folder.
            if (!value.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
                Logger::lg(QStringLiteral("Could not read the key in xml file. iTunes has no valid Music Folder set."),
                           QStringLiteral("sendErrMsg"));
                return kNotFound;
            }
            const FolderItem folder = SystemUtils::folderItem_fromPath(value, 2);
            if (folder.isNull() || !folder.exists()) {
                Logger::lg(QStringLiteral("Could not find the iTunes Media folder(expected at: ") + value +
                           QStringLiteral(")."));
                return kNotFound;
            }
            if (isInTrash(folder.posixPath())) {
                Logger::lg(QStringLiteral("iTunes Music Folder is in the trash: ") + folder.absolutePath());
                return kNotFound;
            }
            return folder.absolutePath();
        }
        Logger::lg(QStringLiteral("XML file does not exist."));
        // From here on the answer is already "n/a". The folder lookup only gathers the names of
        // the files beside the expected XML file for the error message.
        const FolderItem libraryFolder = LibraryLocation_get(false);
        if (!libraryFolder.isNull()) {
            step = QStringLiteral("20");
            QString names;
            for (const FolderItem& f :
                 FileStringUtils::folder_list(libraryFolder, QStringLiteral("files"), false, false))
                names += f.name() + QStringLiteral("*___*");
            Logger::sendErrMsg(QStringLiteral("LibraryFolderPath: '") + libraryFolder.posixPath() +
                               QStringLiteral("'Files in library folder: ") + names);
        }
        return kNotFound;
    } catch (const RuntimeException& e) {
        // Both handlers report and then fall through to the last return, so a caller gets "n/a"
        // for an exception as for any other failure.
        ExceptionReporter::HandleException(e, QStringLiteral("MediaFolder_get"), step, true, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("MediaFolder_get"), step, true, true,
                                           false);
    }
    return kNotFound;
}

// --- preferences backup ---

QString ITunesBridge::prefsBackupPath() {
    // Without a defaults folder the path is empty, not a bare file name that would resolve against
    // the working directory.
    const QString folder = Defaults::folder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kBackupName;
}

QString ITunesBridge::prefsBackupNotePath() {
    const QString folder = Defaults::folder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + kNoteName;
}

QString ITunesBridge::fixedPreferencesRecord(qint32 versionNumber) {
    // A record with automatic device sync switched off; ours carries a marker and is
    // padded to the length iTunes' own record has for that version.
    const bool newer = versionNumber >= 1110;
    const QString marker = QString::fromLatin1(QByteArray(newer ? "ferrylark-nosync-1110" : "ferrylark-nosync-0000").toHex());
    // Lengths count hex digits, two per byte, so 145368 digits make 72684 bytes. The 21-character
    // marker takes 42 digits and zeros fill the other 145326. Both lengths must stay even and
    // longer than the marker. A version that could not be read counts as 0 and gets the shorter
    // record.
    const qsizetype length = newer ? 145368 : 126764;
    return marker + QString(length - marker.size(), QLatin1Char('0'));
}

// Saves the record and the old sync setting first and only then overwrites them, because the
// writes at the end destroy what the backup has to hold. Every failure while saving returns before
// those writes.
bool ITunesBridge::iTunesPrefs_backup() {
    // The quit restores the preferences: a backup now would leave the no-sync record.
    if (services_.quitting().load()) return false;
    const QString folder = Defaults::folder();
    if (folder.isEmpty()) {
        Logger::lg(QStringLiteral("Error: Prefs folder not found"), QStringLiteral("sendErrMsg"));
        return false;
    }
    if (!iTunesPrefsFileExists()) {
        Logger::lg(QStringLiteral("iTunes preferences file not found."), QStringLiteral("toUser sendErrMsg"));
        return false;
    }
    const QString backupPath = prefsBackupPath();
    // An existing backup is kept and the writes below still run. By then the preferences may
    // already hold the no-sync record, and saving again would replace the user's own record with
    // it. exists() is false for a link whose target is gone, hence the second test.
    if (QFileInfo(backupPath).exists() || QFileInfo(backupPath).isSymLink()) {
        Logger::lg(QStringLiteral("iTunes Prefs Backup already exists"), QStringLiteral("sendErrMsg"));
    } else {
        QFile backup(backupPath);
        // NewOnly makes the open fail if the file has appeared since the test above, so it is
        // never overwritten.
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            Logger::lg(QStringLiteral("Could create iTunes Prefs Backup(2)"), QStringLiteral("sendErrMsg"));
            return false;
        }
        const Defaults::Output read = Defaults::read(kITunesDomain, kRecordKey);
        // The store prints data as hex groups in angle brackets. "<0a1b2c3d 4e5f>" and a line end
        // become "0a1b2c3d4e5f" and the line end. The bracket must have stood at index 0,
        // otherwise the reply was not plain data.
        QString text = read.text;
        text.remove(QLatin1Char(' '));
        const qsizetype open = text.indexOf(QLatin1Char('<'));
        if (open >= 0) text.remove(open, 1);
        const qsizetype close = text.indexOf(QLatin1Char('>'));
        if (close >= 0) text.remove(close, 1);
        // A copy for the check only. The file receives the text with its line end, which the
        // restore cuts off again.
        QString digits = text;
        if (digits.endsWith(QLatin1Char('\n'))) digits.chop(1);
        // Only a record read as data is worth keeping: anything else would be restored
        // over iTunes' preferences later.
        if (read.exitCode != 0 || open != 0 || !isHexRun(digits)) {
            backup.close();
            // The open has already created the file. Left in place, it would pass for an existing
            // backup on the next run and the real record would never be saved.
            backup.remove();
            Logger::lg(QStringLiteral("Could create iTunes Prefs Backup(3): ") + read.text.trimmed(),
                       QStringLiteral("sendErrMsg"));
            return false;
        }
        const QByteArray bytes = text.toLatin1();
        const bool written = backup.write(bytes) == bytes.size() && backup.flush();
        backup.close();
        // The old sync setting, so that a restore brings back exactly what was there.
        const Defaults::Output sync = Defaults::read(kITunesDomain, kSyncKey);
        // A failed read is noted as "absent", so that the restore removes the key instead of
        // writing a value that was not there.
        const QString note = sync.exitCode != 0 ? QStringLiteral("absent")
                             : sync.text.trimmed() == QStringLiteral("1") ? QStringLiteral("1")
                                                                          : QStringLiteral("0");
        QFile noteFile(prefsBackupNotePath());
        bool noteWritten = noteFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (noteWritten) noteWritten = noteFile.write(note.toLatin1() + '\n') > 0;
        noteFile.close();
        // Backup and note stand or fall together: a backup without its note would restore the
        // record but leave device sync as the program set it.
        if (!written || !noteWritten) {
            QFile::remove(backupPath);
            QFile::remove(prefsBackupNotePath());
            Logger::lg(QStringLiteral("Could create iTunes Prefs Backup(2)"), QStringLiteral("sendErrMsg"));
            return false;
        }
        Logger::lg(QStringLiteral("iTunes Prefs Backup created"));
    }

    // Reached with a new backup and with an older one alike, so the no-sync values are written
    // again on each successful pass.
    const QString syncOut = Defaults::writeBool(kITunesDomain, kSyncKey, true);
    if (!syncOut.isEmpty()) Logger::lg(QStringLiteral("iTunes Prefs(1): ") + syncOut, QStringLiteral("sendErrMsg"));
    const QString recordOut = Defaults::writeData(kITunesDomain, kRecordKey, fixedPreferencesRecord(iTunesVersion_getNumber()));
    if (!recordOut.isEmpty()) {
        Logger::lg(QStringLiteral("iTunes Prefs(2): ") + recordOut, QStringLiteral("sendErrMsg"));
        return false;
    }
    Logger::lg(QStringLiteral("iTunes may now not sync with devices"));
    return true;
}

bool ITunesBridge::iTunesPrefsBackup_exists() {
    if (Defaults::folder().isEmpty()) {
        Logger::lg(QStringLiteral("Error: BackupExists: Prefs folder not found"), QStringLiteral("sendErrMsg"));
        return false;
    }
    const QFileInfo info(prefsBackupPath());
    // Counts a link with a missing target too, as the backup and the restore do, so all three
    // agree on whether something is there.
    return info.exists() || info.isSymLink();
}

// Checks both files completely before it writes anything, then writes the record, then the sync
// setting, and deals with the files last. A refusal at any point leaves the backup and its note in
// place for another try.
void ITunesBridge::iTunesPrefs_restore() {
    const QString folder = Defaults::folder();
    if (folder.isEmpty()) {
        Logger::lg(QStringLiteral("Error: restore: Prefs folder not found"), QStringLiteral("sendErrMsg"));
        return;
    }
    const QString backupPath = prefsBackupPath();
    const QFileInfo info(backupPath);
    if (!info.exists() && !info.isSymLink()) {
        Logger::lg(QStringLiteral("Restore: no iTunes Prefs Backup file available"));
        return;
    }
    // Returns nothing, which lets each failing check log its reason and leave the method in one
    // statement.
    const auto refuse = [](const QString& why) {
        Logger::lg(QStringLiteral("iTunes Prefs(199): ") + why, QStringLiteral("sendErrMsg"));
    };
    // Only what a backup writes is taken back: the file is never followed or run.
    if (!isPlainFile(backupPath) || info.size() > kMaxBackupBytes)
        return refuse(QStringLiteral("the backup is not a plain file of at most 1 MiB"));
    QFile backup(backupPath);
    if (!backup.open(QIODevice::ReadOnly)) {
        Logger::lg(QStringLiteral("Error: restore: Could read iTunes Prefs Backup"), QStringLiteral("sendErrMsg"));
        return;
    }
    // The read has its own limit, because the file could have grown since its size was checked.
    QString record = QString::fromLatin1(backup.read(kMaxBackupBytes + 1));
    backup.close();
    // The two-character line end must be tested first. Cutting only the "\n" would leave a "\r",
    // and the hex check would then refuse a good record.
    if (record.endsWith(QStringLiteral("\r\n"))) record.chop(2);
    else if (record.endsWith(QLatin1Char('\n')) || record.endsWith(QLatin1Char('\r'))) record.chop(1);
    if (!isHexRun(record)) return refuse(QStringLiteral("the backup holds no record"));

    // The old sync setting; a backup without a note leaves the setting as it is.
    std::optional<QString> oldSync;
    const QString notePath = prefsBackupNotePath();
    if (QFileInfo(notePath).exists() || QFileInfo(notePath).isSymLink()) {
        QFile note(notePath);
        // The longest valid note, "absent" with a line end, has 7 bytes, so 16 is ample. The open
        // comes last and is tried only once the file has passed the other tests.
        if (!isPlainFile(notePath) || QFileInfo(notePath).size() > 16 || !note.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("the note of the sync setting cannot be read"));
        const QString value = QString::fromLatin1(note.readAll()).trimmed();
        if (value != QStringLiteral("1") && value != QStringLiteral("0") && value != QStringLiteral("absent"))
            return refuse(QStringLiteral("the note of the sync setting is not valid"));
        oldSync = value;
    }

    const QString out = Defaults::writeData(kITunesDomain, kRecordKey, record);
    if (!out.isEmpty()) return refuse(out);
    if (oldSync) {
        QString syncOut;
        if (*oldSync == QStringLiteral("absent")) {
            const Defaults::Output removed = Defaults::remove(kITunesDomain, kSyncKey);
            // A key that is already gone is the wanted state, so that error is not treated as a
            // failure.
            if (removed.exitCode != 0 && !removed.text.contains(QStringLiteral("does not exist"))) syncOut = removed.text;
        } else {
            syncOut = Defaults::writeBool(kITunesDomain, kSyncKey, *oldSync == QStringLiteral("1"));
        }
        if (!syncOut.isEmpty()) return refuse(syncOut);
    }
    const FolderItem root(folder);
    FileStringUtils::dfiif(FolderItem(backupPath), root);
    // Without a note that was read there is no second file to deal with.
    if (oldSync) FileStringUtils::dfiif(FolderItem(notePath), root);
    Logger::lg(QStringLiteral("iTunes may now sync with devices"));
}

// --- disconnected tracks ---

bool ITunesBridge::DisconnectedTracks_remove() {
    HandlerCall call;
    call.gate = HandlerCall::Gate::Responsive;
    call.gateTimeout = 10;
    call.gateTries = 6;
    call.slot = &removeTracksSlot_;
    call.tag = QStringLiteral("RemoveDisconnectedTracks");
    call.sourceLines = [] {
        // The walk runs from the last track to the first because a deletion moves the later tracks
        // down. Going up with tracks 2 and 3 disconnected, deleting 2 would make the old 3 the new
        // 2, and the walk would skip it. The name after "on" must match the handler name set
        // below.
        return QStringList{QStringLiteral("on RemoveDisconnectedTracks(bla)"),
                           QStringLiteral("tell application \"iTunes\"   "),
                           QStringLiteral("set the TheCounter to 0"),
                           QStringLiteral("tell library playlist 1"),
                           QStringLiteral("set TheTrackCount to (count every track)"),
                           QStringLiteral("repeat with i from TheTrackCount to 1 by -1"),
                           QStringLiteral("if the location of track i is missing value then"),
                           QStringLiteral("delete track i"),
                           QStringLiteral("set the TheCounter to TheCounter + 1"),
                           QStringLiteral("end if"),
                           QStringLiteral("end repeat"),
                           QStringLiteral("return TheCounter"),
                           QStringLiteral("end tell"),
                           QStringLiteral("end tell"),
                           QStringLiteral("end RemoveDisconnectedTracks")};
    };
    call.handler = QStringLiteral("RemoveDisconnectedTracks");
    // The handler declares one parameter that it does not use, so one empty text is passed to
    // match it.
    call.params = {QString()};
    call.runError = HandlerCall::RunError::User;
    call.runErrorText = QStringLiteral("Error removing disconnected tracks(");
    const HandlerOutcome out = runHandler(call);
    if (!out.ok()) return false;
    Logger::lg(out.result + QStringLiteral(" disconnected items have been removed."), QStringLiteral("toUser"));
    return true;
}

// The same walk as the removal, deleting nothing: the tools window names the count before
// it asks to remove.
std::optional<int> ITunesBridge::DisconnectedTracks_count() {
    HandlerCall call;
    call.gate = HandlerCall::Gate::Responsive;
    call.gateTimeout = 10;
    call.gateTries = 6;
    call.slot = &countTracksSlot_;
    call.tag = QStringLiteral("CountDisconnectedTracks");
    call.sourceLines = [] {
        // Nothing is deleted here, so the positions stay put and the walk can go upwards. The test
        // for a missing location must stay the same as in the removal, or the number shown would
        // not match what is removed.
        return QStringList{QStringLiteral("on CountDisconnectedTracks(bla)"),
                           QStringLiteral("tell application \"iTunes\"   "),
                           QStringLiteral("set the TheCounter to 0"),
                           QStringLiteral("tell library playlist 1"),
                           QStringLiteral("set TheTrackCount to (count every track)"),
                           QStringLiteral("repeat with i from 1 to TheTrackCount"),
                           QStringLiteral("if the location of track i is missing value then"),
                           QStringLiteral("set the TheCounter to TheCounter + 1"),
                           QStringLiteral("end if"),
                           QStringLiteral("end repeat"),
                           QStringLiteral("return TheCounter"),
                           QStringLiteral("end tell"),
                           QStringLiteral("end tell"),
                           QStringLiteral("end CountDisconnectedTracks")};
    };
    call.handler = QStringLiteral("CountDisconnectedTracks");
    call.params = {QString()};
    call.runError = HandlerCall::RunError::User;
    call.runErrorText = QStringLiteral("Error counting disconnected tracks(");
    const HandlerOutcome out = runHandler(call);
    if (!out.ok()) return std::nullopt;
    bool isNumber = false;
    const int count = out.result.trimmed().toInt(&isNumber);
    // A reply that is not a number gives nullopt and not 0, so the caller can tell "unknown" from
    // "nothing to remove". The count holds only for the moment it was taken, and the removal
    // counts anew.
    if (!isNumber || count < 0) return std::nullopt;
    return count;
}
