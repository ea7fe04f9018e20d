/*
 * Reads an iOS device's SQLite media library into the device's own lists on a worker thread. A run
 * waits its turn on the read timer, copies the database and its side files into a folder named
 * after the device, reads the items, reads the playlists and then drops the items that exist in
 * the cloud only. The item pass is handed to one of three reader classes chosen by the iOS
 * version, and each of them receives this object. DB_open opens the path that DB_copyFromDevice
 * leaves in databaseFile_, so the copy has to come first. Between the steps the run checks whether
 * it should stop, and failures are noted on the reader as well as logged.
 */
#include "readers/MediaLibraryReader.h"

#include <QDir>
#include <QFile>
#include <array>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/Stopwatch.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "devices/IOSDevice.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "model/MediaItem.h"
#include "readers/IOS7ItemReader.h"
#include "readers/IOSItemReader.h"
#include "readers/IOSPlaylistReader.h"
#include "readers/ReaderCommon.h"
#include "readers/SqliteDbReaderCommon.h"
#include "settings/Prefs.h"

namespace {

// Serves both as the key under which the starter is registered and as the test in runSteps that
// decides whether the database must be fetched first.
const QString kKind = QStringLiteral("iOS Device, SQLite DB");
const QString kRed = QStringLiteral("toUser FontRed sendErrMsg");
const QString kMethodCopy = QStringLiteral("DB_copyFromDevice SQL");

}  // namespace

// --- the item readers by iOS version ---

namespace MediaLibraryItemReaders {

namespace {
// Guards g_factories, since readers may be registered and created on different threads.
std::mutex g_mutex;
// One slot per Generation, indexed by its numeric value. An empty slot means that create uses the
// built-in reader.
std::array<Factory, 3> g_factories;
}  // namespace

// Gives 0 for text that does not start with a digit, which generationFor then treats as older than
// iOS 7. isDigit also accepts digits of other scripts, so the loops admit ASCII ones only.
double leadingVersion(const QString& productVersion) {
    // Digits, then at most one "." and more digits: "7.1.2" reads as 7.1.
    qsizetype end = 0;
    const qsizetype n = productVersion.size();
    while (end < n && productVersion[end].isDigit() && productVersion[end].unicode() < 128) ++end;
    if (end == 0) return 0;
    if (end < n && productVersion[end] == QLatin1Char('.')) {
        qsizetype frac = end + 1;
        while (frac < n && productVersion[frac].isDigit() && productVersion[frac].unicode() < 128) ++frac;
        // A dot with no digit after it is left out: "7." is cut to "7". For "7.1.2" the scan stops
        // at the second dot, so end becomes 3 and "7.1" is converted.
        if (frac > end + 1) end = frac;
    }
    bool ok = false;
    const double v = productVersion.left(end).toDouble(&ok);
    return ok ? v : 0;
}

// The thresholds are tested from the highest down. As a decimal number 10.10 equals 10.1, which
// does no harm here because just the whole versions 7 and 8 matter.
Generation generationFor(double iosVersion) {
    if (iosVersion >= 8.0) return Generation::IOS8AndLater;
    if (iosVersion >= 7.0) return Generation::IOS7;
    return Generation::BelowIOS7;
}

// Replaces whatever was registered for this generation before. Passing an empty factory brings the
// built-in reader back.
void registerReader(Generation generation, Factory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_factories[static_cast<size_t>(generation)] = std::move(factory);
}

std::unique_ptr<MediaLibraryItemReader> create(Generation generation) {
    Factory f;
    {
        // The factory is copied under the lock and called after it is released. The mutex is not
        // recursive, so a factory that itself called registerReader or create would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        f = g_factories[static_cast<size_t>(generation)];
    }
    if (f) return f();
    switch (generation) {
    case Generation::BelowIOS7: return std::make_unique<IOSItemReader>();
    case Generation::IOS7: return std::make_unique<IOS7ItemReader>();
    case Generation::IOS8AndLater: return std::make_unique<IOS8ItemReader>();
    }
    // Reached only with a value outside the enum. A registered factory may also return null, so
    // callers test the result.
    return nullptr;
}

}  // namespace MediaLibraryItemReaders

// --- construction and start ---

MediaLibraryReader::MediaLibraryReader()
    : ReaderFrame(QStringLiteral("MediaLibraryReader.ProgressTimer"), [this] { ProgressTimer_Action(); }) {}

// The last reference may go on the worker thread; the device's must not.
MediaLibraryReader::~MediaLibraryReader() {
    // The database is closed while the device is still held; after the next line device_ no longer
    // refers to it.
    database_.close();
    MediaDevice::releaseOnMain(std::move(device_));
}

void MediaLibraryReader::registerStarter(DeviceLayer& layer) {
    // The shared_ptr made here is gone once the statement ends. The reader lives on through the
    // reference that Start hands to startThread.
    layer.setReaderStarter(kKind, [](const std::shared_ptr<MediaDevice>& device) {
        std::make_shared<MediaLibraryReader>()->Start(device);
    });
}

void MediaLibraryReader::Start(std::shared_ptr<MediaDevice> device) {
    // shared_from_this throws if the reader is not owned by a shared_ptr, so a reader on the stack
    // cannot be started this way.
    startThread(shared_from_this(), std::move(device), QStringLiteral("MediaLibraryReader.ReaderThread"));
}

// --- the thread ---

void MediaLibraryReader::runItemReader(MediaLibraryItemReaders::Generation generation) {
    using MediaLibraryItemReaders::Generation;
    switch (generation) {
    case Generation::IOS8AndLater: MediaItems_readiOS8(); break;
    case Generation::IOS7: MediaItems_readiOS7(); break;
    case Generation::BelowIOS7: MediaItems_read(); break;
    }
}

// Runs the whole read in order. Each early return leaves the remaining steps undone; closing the
// database and clearing the label are left to endSteps.
void MediaLibraryReader::runSteps(QString&, const std::shared_ptr<ReadDisplay>& display) {
    MediaDevice& device = *requireObject(device_, "device");

    if (display) {
        if (AppTimer* readTimer = display->DatabaseReadTimer()) {
            // Puts the request on the read timer, then waits until other code changes the mode,
            // which is the signal to go on. The wait is cut into slices of 250 so that a stop
            // request is noticed in between.
            readTimer->setMode(AppTimer::ModeMultiple);
            while (readTimer->mode() == AppTimer::ModeMultiple) {
                // A device that is no longer selected will not be read either.
                if (stopRequested()) return;
                readTimer->waitWhileMode(AppTimer::ModeMultiple, 250);
            }
        }
    }
    // Started after the waiting is over, so the progress display does not run while this device is
    // still queued.
    startProgressTimer();
    Stopwatch watch;
    watch.StartMicro();
    if (cancelled()) return;

    // A device of another kind skips the copy and goes straight to the item pass. When the copy
    // fails, the run ends here, with nothing read.
    if (device.DatabaseKind() == kKind) {
        if (!DB_copyFromDevice()) return;
    }

    log(QStringLiteral("Reading media items..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading media items...")), true);
    // The version of the device being read: the selection may already be empty.
    runItemReader(MediaLibraryItemReaders::generationFor(MediaLibraryItemReaders::leadingVersion(device.ProductVersion())));
    // Besides a cancel, this also ends the run when the device is no longer chosen. Items already
    // read stay in the device, but no total is logged.
    if (stopRequested()) return;

    const auto itemTotal = [&] {
        return device.MediaItemsByIdCount();
    };
    const auto playlistTotal = [&] {
        return static_cast<qint64>(device.PlaylistsCount());
    };
    // The closing bracket comes with the count, giving for example "(kind: 120 songs)" after the
    // device name.
    const QString watchLabel =
        device.DeviceName() + QStringLiteral(" reading iDevice DB(") + device.DatabaseKind() + QStringLiteral(": ");
    // Taken before CloudOnlyItems_report runs, so the logged and reported totals still include the
    // cloud-only items.
    const qint64 items = itemTotal();
    // From debug level 1 on, the timing line takes the place of the "Got ..." message. It also
    // restarts the watch, so the playlist pass is timed on its own.
    if (readerDebugLevel() >= 1)
        watch.elapsedMicroSeconds_restart(watchLabel + QString::number(items) + QStringLiteral(" songs)"));
    else
        log(QStringLiteral("Got ") + QString::number(items) + QStringLiteral(" media items."), QStringLiteral("toUser"));

    log(QStringLiteral("Reading playlists..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading playlists...")), true);
    Playlists_read();
    if (stopRequested()) return;

    const qint64 playlists = playlistTotal();
    if (readerDebugLevel() >= 1)
        watch.elapsedMicroSeconds_restart(watchLabel + QString::number(playlists) + QStringLiteral(" playlist)"));
    else
        log(QStringLiteral("Got ") + QString::number(playlists) + QStringLiteral(" playlists with ") +
                QString::number(entryCount.load()) + QStringLiteral(" playlist entries."),
            QStringLiteral("toUser"));

    if (options_.libraryStep) {
        Logger::sendStatMsg(QStringLiteral("DeviceMediaCount(") + QString::number(items) + QStringLiteral(")") +
                            QStringLiteral(" PlaylistCount(") + QString::number(playlists) + QStringLiteral(")") +
                            QStringLiteral(" PlaylistEntryCount(") + QString::number(entryCount.load()) +
                            QStringLiteral(")"));
    }
    // Runs with or without the library step, and after both passes, because the playlist pass
    // works on the full set of items.
    CloudOnlyItems_report();

    // Cleared before the library step: both of its calls do nothing while the device reads.
    device.ReadingF = false;
    if (!options_.libraryStep) return;
    // Passes cancelled rather than stopRequested, so choosing another device does not by itself
    // end this last step; a cancel does.
    afterRead(device, [this] { return cancelled(); });
}

void MediaLibraryReader::endSteps(const std::shared_ptr<ReadDisplay>& display) {
    // Also ends the read transaction that DB_open began, since SQLite drops an open transaction
    // when its connection closes.
    database_.close();
    // Repeats what runSteps does near its end, for the runs that returned or threw before reaching
    // it.
    if (device_) device_->ReadingF = false;
    if (display) display->CountLabel_SetText(QString(), false);
}

void MediaLibraryReader::ProgressTimer_Action() {
    progressTick([this] { return Progress_get(); }, [this] { return device_ && device_->ReadCancelF.load(); });
}

int MediaLibraryReader::Progress_get() const {
    // Built from the four counters alone, so it takes no lock on the device's lists.
    return ReaderCommon::progress(itemsRead.load(), itemCount.load(), playlistsRead.load(), playlistCount.load());
}

// --- shared by the passes ---

bool MediaLibraryReader::cancelled() const { return device_ && device_->ReadCancelF.load(); }

void MediaLibraryReader::updateWindowPause() const {
    // Blocks the calling thread for a full second, so it belongs on the worker thread. With the
    // pauses option off it returns at once.
    const auto display = ReaderCommon::readDisplay();
    if (display && display->UpdateWindowOpen() && options_.pauses) Threads::sleepMs(1000);
}

void MediaLibraryReader::log(const QString& message, const QString& flags) const {
    // With logFailures off this silences everything sent through here, including plain progress
    // messages such as "Reading playlists...".
    if (options_.logFailures) Logger::lg(message, flags);
}

void MediaLibraryReader::report(const RuntimeException& e, const QString& method, const QString& step) {
    // Noted before the option is looked at, so a silent run still records why it failed. The text
    // has the form "method(step): message".
    noteFailure(method + QStringLiteral("(") + step + QStringLiteral("): ") + e.Message);
    if (options_.logFailures) ExceptionReporter::HandleException(e, method, step, true, true, true);
}

void MediaLibraryReader::methodEntered(const QString& logName) const {
    if (options_.logFailures) ExceptionReporter::logEntered(logName, readerDebugLevel());
}

// --- fetching and opening ---

bool MediaLibraryReader::DB_copyFromDevice() {
    // Sets databaseFile_ and returns true when there is a database to open. The main file must
    // arrive; the two side files may be absent. Exceptions do not leave this method: they are
    // reported and give false.
    methodEntered(kMethodCopy);
    try {
        MediaDevice& device = *requireObject(device_, "device");
        // Null for a device of another class. The default file name and path are then used, and
        // the copy is asked for with no connection.
        auto* ios = dynamic_cast<IOSDevice*>(&device);
        const QString fileName = ios && !ios->DatabaseFileName.isEmpty() ? ios->DatabaseFileName
                                                                          : QStringLiteral("MediaLibrary.sqlitedb");
        // The folder set by a tool or test wins over the program's own; with neither, temp stays
        // null.
        const AppConstants* programConstants = constants();
        FolderItem temp = !tempFolderOverride_.isNull() ? tempFolderOverride_
                          : programConstants        ? programConstants->tempFolder
                                                    : FolderItem();

        // In this debugging mode nothing is fetched: the files kept from an earlier reading are
        // used again. Whether the database really is there is found out later by DB_open.
        if (readerDebugLevel() >= 1 && device.services().keepTempFolder().load()) {
            // The device's own id names the folder: made safe, and never outside the temporary folder.
            const FolderItem kept = MobileDeviceLink::LocalFileFor(temp, device.UniqueDeviceID());
            databaseFile_ = kept.isNull() ? FolderItem() : kept.child(fileName);
            return !databaseFile_.isNull();
        }
        // A temporary folder that cannot be made fails the read; nothing goes elsewhere.
        QString why;
        temp = ReaderCommon::temporaryFolder(tempFolderOverride_, constants(), &why);
        if (temp.isNull()) {
            noteFailure(why);
            log(why, kRed);
            return false;
        }
        // Each device id gets a folder of its own, so the copies of two devices do not overwrite
        // each other.
        const FolderItem folder = MobileDeviceLink::LocalFileFor(temp, device.UniqueDeviceID());

        // A "-wal" or "-shm" that cannot be copied is reported; the read goes on without it.
        const auto failed = [&](const char* code, const QString& answer, bool fatal) {
            // The code tells which file failed: "85db" the database, "85wa" the log, "85sh" the
            // shared-memory file. A fatal failure is noted as such, others as a warning, and both
            // are shown to the user.
            const QString text = QStringLiteral("Error reading(") + QString::fromLatin1(code) + QStringLiteral("): ") + answer;
            if (fatal) noteFailure(text);
            else noteWarning(text);
            log(text, kRed);
        };
        if (folder.isNull()) {
            failed("85db", QStringLiteral("Error copying file (1)."), true);
            return false;
        }
        QDir().mkpath(folder.posixPath());
        // The side files must carry the database's name plus "-wal" and "-shm" and lie beside it,
        // because that is where SQLite looks for them.
        databaseFile_ = folder.child(fileName);
        const FolderItem wal = folder.child(fileName + QStringLiteral("-wal"));
        const FolderItem shm = folder.child(fileName + QStringLiteral("-shm"));
        // A write-ahead log left by an earlier reading would be applied to the new copy:
        // it brings back deleted rows and hides new ones. All three go first.
        for (const FolderItem& f : {databaseFile_, wal, shm}) QFile::remove(f.posixPath());

        const MobileDevice::Ptr afc = ios ? ios->AFCConnection : nullptr;
        const QString devicePath = ios && !ios->DatabasePath.isEmpty()
                                       ? ios->DatabasePath
                                       : QStringLiteral("/iTunes_Control/iTunes/MediaLibrary.sqlitedb");
        // The copy call answers with text: this word means success, and anything else is the
        // reason shown to the user.
        const QString copied = QStringLiteral("copied");

        const QString answer = MobileDeviceLink::MediaItem_copyFromDevice(afc, devicePath, databaseFile_, true);
        if (answer != copied) {
            failed("85db", answer, true);
            return false;
        }
        // A library closed cleanly has neither side file: one the device does not have is
        // no failure. Asked only after a failed copy, so a log the phone checkpoints away
        // meanwhile is not reported either.
        const auto copySide = [&](const char* code, const QString& suffix, const FolderItem& local) {
            const QString source = devicePath + suffix;
            const QString sideAnswer = MobileDeviceLink::MediaItem_copyFromDevice(afc, source, local, true);
            if (sideAnswer == copied) return;
            // Removes whatever a broken-off copy left behind, so that SQLite does not find a
            // partial side file next to the new database.
            QFile::remove(local.posixPath());
            if (!MobileDeviceLink::DeviceFileMissing(afc, source)) failed(code, sideAnswer, false);
        };
        copySide("85wa", QStringLiteral("-wal"), wal);
        copySide("85sh", QStringLiteral("-shm"), shm);
        return true;
    } catch (const RuntimeException& e) {
        report(e, kMethodCopy, QStringLiteral("start"));
    } catch (const std::exception& e) {
        report(toRuntimeException(e), kMethodCopy, QStringLiteral("start"));
    }
    // Reached only after an exception was caught and reported above.
    return false;
}

// Checks the path first, then the kind of file, then opens it. Each failure is noted and logged
// with its own text and gives false, so a caller must not run queries unless this returned true.
bool MediaLibraryReader::DB_open() {
    if (databaseFile_.isNull() || !databaseFile_.exists() || databaseFile_.isDirectory()) {
        const QString text = QStringLiteral("DB file not found (io1).");
        noteFailure(text);
        log(text, kRed);
        return false;
    }
    // A FIFO or device in its place would block or never end the read.
    if (!ReaderCommon::isRegularFile(databaseFile_.posixPath())) {
        const QString text = QStringLiteral("Could not open device database (io1): ") + databaseFile_.posixPath() +
                             QStringLiteral(": not a regular file");
        noteFailure(text);
        log(text, kRed);
        return false;
    }
    // Read-only: the passes run SELECT statements only. SQLite still applies the copied
    // write-ahead log, so rows that are only in the "-wal" are seen.
    if (!database_.open(databaseFile_.posixPath(), SqliteDb::Mode::ReadOnly)) {
        const QString text = QStringLiteral("Could not open device database (io1): ") + database_.error().text();
        noteFailure(text);
        log(text, kRed);
        return false;
    }
    // One read snapshot for the whole pass: the per-item queries take their locks once.
    database_.exec(QStringLiteral("PRAGMA cache_size = -32768"));
    // A plain BEGIN takes no lock yet: in SQLite the snapshot starts with the first SELECT.
    // Nothing here commits it, so it lasts until the connection is closed. The negative cache size
    // above is in KiB, which makes 32 MiB.
    database_.exec(QStringLiteral("BEGIN"));
    return true;
}

QString MediaLibraryReader::Date_toText(qint32 seconds) const {
    // Zero stands for "no date", so the exact first second of 2001 cannot be shown. Negative
    // counts are valid and lie before 2001.
    if (seconds == 0) return {};
    // Plain calendar arithmetic from 2001-01-01 (no time zone), written digit by digit:
    // the item passes make several of these per item.
    qint64 days = seconds / 86400;
    qint64 rest = seconds % 86400;
    // C++ division rounds toward zero, so times before 2001 need a correction. For -1, days is 0
    // and rest is -1; they become -1 and 86399, which gives 2000.12.31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to the civil date (proleptic Gregorian).
    const qint64 z = days + 11323 + 719468;
    // 11323 is the number of days from 1970 to 2001, and 719468 moves the origin to 1 March of
    // year 0. An era is 400 years, or 146097 days. For 3661 seconds, days is 0, z is 730791, era
    // is 5 and doe is 306.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // The year within the era, with the leap days taken out before dividing by 365. Years start on
    // 1 March here, so a leap day comes last and does not shift the months before it.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March as 0; five months from March on have 153 days. In the example doy
    // is 306, so mp is 10 and d is 306 - 306 + 1 = 1.
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one more. In the
    // example mp 10 gives month 1, and the year is 0 + 5 * 400 + 1 = 2001.
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    const int secs = static_cast<int>(rest);
    // The text takes 19 characters: four for the year and three for each of the five parts after
    // it. The length is passed on, so no terminator is written.
    char16_t buf[24];
    int n = 0;
    // 1933 to 2069 for any signed 32-bit count: always four digits.
    buf[n++] = u'0' + y / 1000;
    buf[n++] = u'0' + y / 100 % 10;
    buf[n++] = u'0' + y / 10 % 10;
    buf[n++] = u'0' + y % 10;
    const auto two = [&](char16_t sep, int v) {
        buf[n++] = sep;
        buf[n++] = u'0' + v / 10;
        buf[n++] = u'0' + v % 10;
    };
    two(u'.', m);
    two(u'.', d);
    // For the 3661 seconds of the example the three time parts are 01, 01 and 01, giving
    // "2001.01.01 01:01:01".
    two(u' ', secs / 3600);
    two(u':', secs / 60 % 60);
    two(u':', secs % 60);
    return QString(reinterpret_cast<const QChar*>(buf), n);
}

// --- the passes ---

void MediaLibraryReader::MediaItems_read() {
    auto reader = MediaLibraryItemReaders::create(MediaLibraryItemReaders::Generation::BelowIOS7);
    if (reader) reader->readItems(*this);
}

namespace {
// The text in which goes into the message only; the generation alone selects the reader. If a
// factory yields no reader, the failure is noted and no item is read.
void runRegistered(MediaLibraryReader& r, MediaLibraryItemReaders::Generation g, const char* which) {
    auto reader = MediaLibraryItemReaders::create(g);
    if (!reader) {
        const QString text = QStringLiteral("No media item reader for iOS ") + QString::fromLatin1(which);
        r.noteFailure(text);
        r.log(text, QString());
        return;
    }
    reader->readItems(r);
}
}  // namespace

void MediaLibraryReader::MediaItems_readiOS7() { runRegistered(*this, MediaLibraryItemReaders::Generation::IOS7, "7"); }

void MediaLibraryReader::MediaItems_readiOS8() {
    runRegistered(*this, MediaLibraryItemReaders::Generation::IOS8AndLater, "8");
}

void MediaLibraryReader::Playlists_read() { IOSPlaylistReader::read(*this); }

void MediaLibraryReader::CloudOnlyItems_report() {
    MediaDevice& device = *requireObject(device_, "device");
    qint64 n = 0;
    {
        // Held for the whole removal, so other threads that take this lock do not see a
        // half-thinned list. It is released before the logging below.
        std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
        n = device.removeMediaItems([](const MediaItem& item) { return item.cloudOnly; });
    }
    // A library without cloud-only items produces no message at all.
    if (n <= 0) return;
    log(QString::number(n) + QStringLiteral(" media items are in the iTunes Cloud only."),
        QStringLiteral("toUser FontBlue"));
    log(QStringLiteral("They, and their playlist entries will not be displayed as they are not physically on the ") +
            device.DeviceClass() + QStringLiteral("."),
        QStringLiteral("toUser FontBlue"));
    if (options_.libraryStep)
        Logger::sendStatMsg(QStringLiteral("CloudRemovedDeviceMediaCount(") + QString::number(n) + QStringLiteral(")"));
}

// --- the benchmark tool's read ---

std::shared_ptr<MediaLibraryReader> MediaLibraryReader::readDeviceForTool(const std::shared_ptr<MediaDevice>& device,
                                                                         const FolderItem& tempFolder) {
    // Does the read on the calling thread, without Start, so it returns when the run is over. The
    // reader is handed back so that the tool can look at its results.
    auto reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setTempFolder(tempFolder);
    reader->setOptions({/*pauses*/ false, /*libraryStep*/ false, /*logFailures*/ false});
    // Made only when the device has no playlists yet, so one that was already prepared does not
    // get them again.
    if (device->PlaylistsByKeyCount() == 0) device->CategoryPlaylists_create();
    // An empty kind becomes the SQLite kind, and runSteps then copies the database. A kind that is
    // already set is kept.
    if (device->DatabaseKind().isEmpty()) device->setDatabaseKind(kKind);
    reader->setStillChosen([] { return true; });  // no window lets it go
    // Set by hand before the run; runSteps clears it after the passes, and endSteps does so too.
    device->ReadingF = true;
    reader->ReaderThread_Run();
    return reader;
}
