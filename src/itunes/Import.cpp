// Adding a copied media file to iTunes and writing the device's metadata into the new
// track; creating playlists, filling them and removing them by prefix. Runs on the copy
// queue's worker (the removal on the main thread). Every value travels as a handler
// parameter, never as script text; only property names of a closed list become source.
#include <QRegularExpression>

#include "core/Services.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/TextCI.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "platform/applescript/AppleScript.h"
#include "core/ReadDisplay.h"
#include "settings/Prefs.h"

namespace {

// Distinct from an empty string, which is a valid property value.
// MediaItem_TrackProperty_setVerified compares with this exact text to stop when a read has
// failed.
const QString kReadFailed = QStringLiteral("!#error#!");        // what a property read answers when it failed
// The same literal is written out in both handlers of propertyWriteSource, so the two places must
// change together; otherwise the marker itself would be stored as the field's text.
const QString kClearedField = QStringLiteral("*EmptyValue*");   // sent to set a property to nothing
const QString kOverwrite = QStringLiteral("overwrite");         // the set mode that also writes empty values
// Must match the marker typed into the reply in addMediaFileSource, since MediaItem_addToiTunes
// cuts each field at it.
const QString kReplyFieldEnd = QStringLiteral("*endMarker*");  // ends each field of the add script's reply
const QString kRelaunchHint =
    QStringLiteral("Possibly because the iTunes library was modified manually. Please re-launch iTunes.");
// 90 tries have 89 pauses of 330 ms between them, so a busy file is waited for about 29 seconds
// plus the time the scripts take.
constexpr int kLongErrorTries = 90;   // error -54 (file busy)
// 9 tries have 8 pauses of 100 ms, which is under a second of waiting.
constexpr int kShortErrorTries = 9;   // any other error
constexpr int kLongPauseMs = 330;
constexpr int kShortPauseMs = 100;
// Counts write-and-read-back rounds, not script runs: each round may use up the retries of
// MediaItem_TrackProperty_set as well.
constexpr int kVerifiedAttempts = 100;

// Gives, for example, "True: 12-18". When RangeAvailable is false the two numbers are printed all
// the same, so the leading word says whether they mean anything.
QString rangeText(const AppleScriptError& e) {
    return (e.RangeAvailable ? QStringLiteral("True") : QStringLiteral("False")) + QStringLiteral(": ") +
           QString::number(e.RangeStart) + QLatin1Char('-') + QString::number(e.RangeEnd);
}

// These two need an AppleScript date object instead of text, so propertyWriteSource gives them a
// handler of their own.
bool isDateProperty(const QString& property) {
    return TextCI::equals(property, QStringLiteral("played date")) ||
           TextCI::equals(property, QStringLiteral("skipped date"));
}

}  // namespace

// --- track property handlers ---

QStringList ITunesBridge::addMediaFileSource() {
    // pos records the step reached and comes back in the error text:
    // "errorASmainMIa(pos)(path)(message: number)". MediaItem_addToiTunes looks for step "ri" in
    // it and addOutcomeUnknown for the number at its end, so keep that shape. The bare line "tRef"
    // raises an error if add returned nothing; the inner handler then waits 3 seconds and adds
    // once more. On success each field is sent as "*key:value*endMarker*", and the keys must match
    // those that MediaItem_addToiTunes asks for.
    return {QStringLiteral("on AddMediaFile(param)"),
            QStringLiteral("try"),
            QStringLiteral("set pos to \"s\""),
            QStringLiteral("set gReturn to (ASCII character 10)"),
            QStringLiteral("set debugMsg to gReturn"),
            QStringLiteral("set theLocation to \"init\""),
            QStringLiteral("set theLocation to param"),
            QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("set pos to \"ali\""),
            QStringLiteral("set tempL to (alias theLocation) as list"),
            QStringLiteral("set pos to \"att\""),
            QStringLiteral("try"),
            QStringLiteral("set debugMsg to debugMsg & \"start1\" & (current date) & gReturn"),
            QStringLiteral("set tRef to add tempL"),
            QStringLiteral("set debugMsg to debugMsg & \"end1\" & (current date) & gReturn"),
            QStringLiteral("tRef"),
            QStringLiteral("on error"),
            QStringLiteral("-- the track reference was once found undefined after add"),
            QStringLiteral("delay 3"),
            QStringLiteral("set pos to \"att2\""),
            QStringLiteral("set debugMsg to debugMsg & \"start2\" & (current date) & gReturn"),
            QStringLiteral("set tRef2 to add tempL"),
            QStringLiteral("set debugMsg to debugMsg & \"end2\" & (current date) & gReturn"),
            QStringLiteral("set pos to \"att3\""),
            QStringLiteral("tRef2"),
            QStringLiteral("set pos to \"att4\""),
            QStringLiteral("set tRef to tRef2"),
            QStringLiteral("end try"),
            QStringLiteral("set pos to \"ri\""),
            QStringLiteral("tell tRef"),
            QStringLiteral("return (\"*debugMsg:\" & debugMsg & \"*endMarker*\" & gReturn & "
                           "\"*id:\" & id & \"*endMarker*\" & gReturn & "
                           "\"*location:\" & location & \"*endMarker*\" & gReturn & "
                           "\"*name:\" & name & \"*endMarker*\" & gReturn & "
                           "\"*artist:\" & artist & \"*endMarker*\" & gReturn & "
                           "\"*album:\" & album & \"*endMarker*\" & gReturn & "
                           "\"*genre:\" & genre & \"*endMarker*\" & gReturn & "
                           "\"*bit rate:\" & bit rate & \"*endMarker*\" & gReturn & "
                           "\"*time:\" & duration & \"*endMarker*\" & gReturn & "
                           "\"*album artist:\" & album artist & \"*endMarker*\" & gReturn & "
                           "\"*album rating:\" & album rating & \"*endMarker*\" & gReturn & "
                           "\"*bpm:\" & bpm & \"*endMarker*\" & gReturn & "
                           "\"*category:\" & category & \"*endMarker*\" & gReturn & "
                           "\"*comment:\" & comment & \"*endMarker*\" & gReturn & "
                           "\"*composer:\" & composer & \"*endMarker*\" & gReturn & "
                           "\"*played date:\" & played date & \"*endMarker*\" & gReturn & "
                           "\"*skipped date:\" & skipped date & \"*endMarker*\" & gReturn & "
                           "\"*description:\" & description & \"*endMarker*\" & gReturn & "
                           "\"*long description:\" & long description & \"*endMarker*\" & gReturn & "
                           "\"*episode ID:\" & episode ID & \"*endMarker*\" & gReturn & "
                           "\"*disc number:\" & disc number & \"*endMarker*\" & gReturn & "
                           "\"*episode number:\" & episode number & \"*endMarker*\" & gReturn & "
                           "\"*disc count:\" & disc count & \"*endMarker*\" & gReturn & "
                           "\"*EQ:\" & EQ & \"*endMarker*\" & gReturn & "
                           "\"*grouping:\" & grouping & \"*endMarker*\" & gReturn & "
                           "\"*played count:\" & played count & \"*endMarker*\" & gReturn & "
                           "\"*rating:\" & rating & \"*endMarker*\" & gReturn & "
                           "\"*bookmarkable:\" & bookmarkable & \"*endMarker*\" & gReturn & "
                           "\"*season number:\" & season number & \"*endMarker*\" & gReturn & "
                           "\"*show:\" & show & \"*endMarker*\" & gReturn & "
                           "\"*skipped count:\" & skipped count & \"*endMarker*\" & gReturn & "
                           "\"*shufflable:\" & shufflable & \"*endMarker*\" & gReturn & "
                           "\"*sort album:\" & sort album & \"*endMarker*\" & gReturn & "
                           "\"*sort album artist:\" & sort album artist & \"*endMarker*\" & gReturn & "
                           "\"*sort artist:\" & sort artist & \"*endMarker*\" & gReturn & "
                           "\"*sort composer:\" & sort composer & \"*endMarker*\" & gReturn & "
                           "\"*sort name:\" & sort name & \"*endMarker*\" & gReturn & "
                           "\"*sort show:\" & sort show & \"*endMarker*\" & gReturn & "
                           "\"*start:\" & start & \"*endMarker*\" & gReturn & "
                           "\"*finish:\" & finish & \"*endMarker*\" & gReturn & "
                           "\"*track number:\" & track number & \"*endMarker*\" & gReturn & "
                           "\"*track count:\" & track count & \"*endMarker*\" & gReturn & "
                           "\"*year:\" & year & \"*endMarker*\" & gReturn) as text"),
            QStringLiteral("end tell"),
            QStringLiteral("end tell"),
            QStringLiteral("on error errm number errn"),
            QStringLiteral("return \"errorASmainMIa(\" & pos & \")(\" & theLocation & \")(\" & errm & \": \" & errn & \")\""),
            QStringLiteral("end try"),
            QStringLiteral("end AddMediaFile")};
}

// A property name is an AppleScript term and cannot be passed as a parameter, so it is pasted into
// the source and each property needs its own script. Pass a name that importPropertyName returned,
// because whatever arrives here becomes code. The track id stays a handler parameter.
QStringList ITunesBridge::propertyReadSource(const QString& property) {
    return {QStringLiteral("on getmeta(tID)"), QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("return ") + property + QStringLiteral(" of track id tID"), QStringLiteral("end tell"),
            QStringLiteral("end getmeta")};
}

// Gives one of two handlers with the same name and parameters, so the caller need not know which
// kind of property it writes. As with propertyReadSource, the name becomes source text and must
// come from importPropertyName.
QStringList ITunesBridge::propertyWriteSource(const QString& property) {
    // The value must look like "2011.02.28 14:05:09": split at the space into date and time, then
    // at "." into year, month and day, and at ":" into hours, minutes and seconds. Without the
    // time part, "text item 2" fails and the run ends in an error. A request to clear the date
    // returns early and leaves the track's date as it is.
    if (isDateProperty(property))
        return {QStringLiteral("on setmeta(tID, value)"),
                QStringLiteral("if value is \"*EmptyValue*\" then return"),
                QStringLiteral("set AppleScript's text item delimiters to \" \""),
                QStringLiteral("set dateStr to text item 1 of value"),
                QStringLiteral("set timeStr to text item 2 of value"),
                QStringLiteral("set AppleScript's text item delimiters to \".\""),
                QStringLiteral("set theDate to (current date)"),
                QStringLiteral("-- day 1 first, else the month can come out wrong (28 February against 31 January)"),
                QStringLiteral("set day of theDate to 1"),
                QStringLiteral("set year of theDate to text item 1 of dateStr"),
                QStringLiteral("set month of theDate to text item 2 of dateStr"),
                QStringLiteral("set day of theDate to text item 3 of dateStr"),
                QStringLiteral("set AppleScript's text item delimiters to \":\""),
                QStringLiteral("set hours of theDate to text item 1 of timeStr"),
                QStringLiteral("set minutes of theDate to text item 2 of timeStr"),
                QStringLiteral("set seconds of theDate to text item 3 of timeStr"),
                QStringLiteral("tell application \"iTunes\""),
                QStringLiteral("set ") + property + QStringLiteral(" of track id tID to theDate"),
                QStringLiteral("end tell"),
                QStringLiteral("end")};
    // Here the clearing marker is turned into an empty text, so an overwrite with an empty value
    // really empties the field.
    return {QStringLiteral("on setmeta(tID, value)"),
            QStringLiteral("if value is \"*EmptyValue*\" then set value to \"\""),
            QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("set ") + property + QStringLiteral(" of track id tID to value"),
            QStringLiteral("end tell"),
            QStringLiteral("end")};
}

// Built once, on the first call, so the returned reference stays valid. The add script's reply
// carries more fields than this list, "long description" and "bit rate" among them; a name missing
// here is refused by both the getter and the setter.
const QStringList& ITunesBridge::importProperties() {
    // The properties the import writes; the only names that become getmeta/setmeta source.
    // Disc number and count come last: the device's discs reach the library as well.
    static const QStringList list{
        QStringLiteral("album artist"),  QStringLiteral("album rating"),     QStringLiteral("bpm"),
        QStringLiteral("category"),      QStringLiteral("comment"),          QStringLiteral("composer"),
        QStringLiteral("played date"),   QStringLiteral("skipped date"),     QStringLiteral("description"),
        QStringLiteral("track number"),  QStringLiteral("track count"),      QStringLiteral("episode ID"),
        QStringLiteral("episode number"), QStringLiteral("EQ"),              QStringLiteral("grouping"),
        QStringLiteral("played count"),  QStringLiteral("rating"),           QStringLiteral("bookmarkable"),
        QStringLiteral("season number"), QStringLiteral("show"),             QStringLiteral("skipped count"),
        QStringLiteral("shufflable"),    QStringLiteral("sort album"),       QStringLiteral("sort album artist"),
        QStringLiteral("sort artist"),   QStringLiteral("sort composer"),    QStringLiteral("sort name"),
        QStringLiteral("sort show"),     QStringLiteral("start"),            QStringLiteral("finish"),
        QStringLiteral("year"),          QStringLiteral("name"),             QStringLiteral("artist"),
        QStringLiteral("album"),         QStringLiteral("genre"),            QStringLiteral("disc number"),
        QStringLiteral("disc count")};
    return list;
}

// Returns the list's own spelling, not the caller's, so that the source text and the key of the
// compiled script are the same however the caller wrote the name. An empty result means the name
// is refused.
QString ITunesBridge::importPropertyName(const QString& property) {
    for (const QString& p : importProperties())
        if (TextCI::equals(p, property)) return p;
    return {};
}

// Returns either the script's field reply or a text containing "errorASmain", so callers need a
// single check. Stage Done does not mean the file was added: the script catches its own errors and
// returns them as an ordinary result. The fixed texts made here end in no error number, so
// addOutcomeUnknown answers false for them.
QString ITunesBridge::MediaFile_add(const QString& path) {
    HandlerCall call;
    call.slot = &addMediaFileSlot_;
    call.tag = QStringLiteral("MediaItemAdd");
    call.sourceLines = [] { return addMediaFileSource(); };
    call.handler = QStringLiteral("AddMediaFile");
    call.params = {path};
    call.runError = HandlerCall::RunError::Report;
    call.runErrorText = QStringLiteral("AddMediaFile(screx1)");
    const HandlerOutcome out = runHandler(call);
    switch (out.stage) {
    case HandlerOutcome::Stage::CompileFailed: return QStringLiteral("errorASmain(scrco)");
    case HandlerOutcome::Stage::RunFailed: return QStringLiteral("errorASmain(screx)");
    case HandlerOutcome::Stage::GateFailed: return QStringLiteral("errorASmain(screx)");
    case HandlerOutcome::Stage::Done: break;
    }
    return out.result;
}

// Reads one property of one track as text. A refused name, a script that does not compile and a
// failed run all give kReadFailed, so the caller cannot tell them apart.
QString ITunesBridge::MediaItem_TrackProperty_get(const QString& trackID, const QString& property) {
    const QString name = importPropertyName(property);
    if (name.isEmpty()) {
        Logger::lg(QStringLiteral("MediaItem_TrackProperty_get: refused property: ") + property);
        return kReadFailed;
    }
    HandlerCall call;
    // The property name is part of the source, so scripts are kept in a table by that name. The
    // read and the write scripts have separate tables because they share the same keys.
    call.table = &propertyReadScripts_;
    call.key = name;
    // This lambda and the next hold the local name by reference, so they must not be used after
    // this method has returned.
    call.sourceLines = [&] { return propertyReadSource(name); };
    call.compileErrorText = [&](const AppleScriptError& e, const QString& version) {
        return QStringLiteral("Error sCompile(getmeta(") + version + QStringLiteral("): Range(") + rangeText(e) +
               QStringLiteral("): prop(") + name + QLatin1Char(')') + QString::number(e.Errorcode) +
               QStringLiteral(": ") + e.Message;
    };
    call.handler = QStringLiteral("getmeta");
    call.params = {trackID};
    call.runError = HandlerCall::RunError::Caller;
    const HandlerOutcome out = runHandler(call);
    // A failed run is logged in non-release builds only; in a release build the returned marker is
    // the sole sign of it here.
    if (out.stage == HandlerOutcome::Stage::RunFailed && !ExceptionReporter::gReleaseF()) {
        Logger::lg(QStringLiteral("debug: get Meta Data Error(") + name + QStringLiteral("): ") +
                       QString::number(out.error.Errorcode) + QStringLiteral(": ") + out.error.Message,
                   QStringLiteral("toUser FontRed"));
        Logger::lg(QStringLiteral("Range: ") + QString::number(out.error.RangeStart) + QStringLiteral(", ") +
                   QString::number(out.error.RangeEnd));
    }
    if (!out.ok()) return kReadFailed;
    return out.result;
}

// Writes one property, retrying while iTunes refuses. Nothing is returned: a caller that must know
// whether the value arrived uses MediaItem_TrackProperty_setVerified. A mode other than
// "overwrite" means that empty values are skipped.
void ITunesBridge::MediaItem_TrackProperty_set(const QString& trackID, const QString& property, const QString& value,
                                               const QString& mode) {
    const bool overwrite = TextCI::equals(mode, kOverwrite);
    // Outside overwrite mode an empty value leaves the track untouched, so data missing on the
    // device does not wipe what iTunes read from the file.
    if (!overwrite && value.isEmpty()) return;
    const QString name = importPropertyName(property);
    if (name.isEmpty()) {
        Logger::lg(QStringLiteral("MediaItem_TrackProperty_set: refused property: ") + property);
        return;
    }
    // The marker keeps a wish to clear the field visible to the script, which handles it
    // differently for dates and for other properties.
    const QString text = value.isEmpty() ? kClearedField : value;
    HandlerCall call;
    call.table = &propertyWriteScripts_;
    call.key = name;
    call.sourceLines = [&] { return propertyWriteSource(name); };
    call.compileErrorText = [&](const AppleScriptError& e, const QString& version) {
        return QStringLiteral("Error sCompile(Setmeta(") + version + QStringLiteral("): Range(") + rangeText(e) +
               QStringLiteral("): prop(") + name + QLatin1Char(')') + QString::number(e.Errorcode) +
               QStringLiteral(": ") + e.Message;
    };
    call.handler = QStringLiteral("setmeta");
    call.params = {trackID, text};
    call.runError = HandlerCall::RunError::Caller;
    // For these two a single failed run ends the matter, with neither a pause nor a log line here.
    const bool oneTry = TextCI::equals(name, QStringLiteral("shufflable")) ||
                        TextCI::equals(name, QStringLiteral("bookmarkable"));
    int tries = 0;
    // One counter serves both limits. Error -54 may repeat up to try 90; any other error stops the
    // loop from try 9 on. So after twenty busy answers, a different error at try 21 gives up at
    // once, while a busy answer at try 9 still goes on waiting.
    for (;;) {
        ++tries;
        const HandlerOutcome out = runHandler(call);
        // A script that did not compile would fail the same way again, so it is not retried.
        // GateFailed is not singled out and takes the retry path below like a run error.
        if (out.ok() || out.stage == HandlerOutcome::Stage::CompileFailed) return;
        if (oneTry) return;
        if (out.error.Errorcode == -54 && tries < kLongErrorTries) {
            sleep(kLongPauseMs, false);
            continue;
        }
        if (tries < kShortErrorTries) {
            sleep(kShortPauseMs, false);
            continue;
        }
        // Reached when the tries are used up. Release builds drop the value without a message
        // here.
        if (!ExceptionReporter::gReleaseF()) {
            Logger::lg(QStringLiteral("debug: MediaItem_TrackProperty_set Error: ") +
                           QString::number(out.error.Errorcode) + QStringLiteral(": ") + out.error.Message,
                       QStringLiteral("toUser FontRed"));
            Logger::lg(QStringLiteral("Wating a moment has NOT helped. TryCount: ") + QString::number(tries));
            Logger::lg(name + QStringLiteral(": ") + value);
            Logger::lg(QStringLiteral("Range: ") + QString::number(out.error.RangeStart) + QStringLiteral(", ") +
                       QString::number(out.error.RangeEnd));
        }
        return;
    }
}

// Writes, reads back and repeats until iTunes shows the value. Use overwrite mode if the value can
// be empty: in other modes the setter skips an empty value, and a field that holds text would
// never match, costing all the rounds.
void ITunesBridge::MediaItem_TrackProperty_setVerified(const QString& trackID, const QString& property,
                                                       const QString& value, const QString& mode) {
    // With 99 pauses of 330 ms, a value that iTunes keeps changing holds up the worker for about
    // 33 seconds plus the script runs. After the last round it gives up without a message.
    for (int attempt = 1; attempt <= kVerifiedAttempts; ++attempt) {
        if (attempt > 1) sleep(kLongPauseMs, false);
        MediaItem_TrackProperty_set(trackID, property, value, mode);
        const QString back = MediaItem_TrackProperty_get(trackID, property);
        // A failed read ends the loop too, since there is nothing to compare with. That also
        // covers a refused property name, which leaves after one round.
        if (back == kReadFailed || TextCI::equals(back, value)) return;
    }
}

// --- adding a media file ---

bool ITunesBridge::addOutcomeUnknown(const QString& reply) {
    // The answer was lost on the way (time-out, connection gone, iTunes gone): the
    // request may have been carried out or not.
    static const QRegularExpression number(QStringLiteral(": (-?\\d+)\\)$"));
    // Takes the error number from the end of the script's error text:
    // "errorASmainMIa(att)(Disk:a.mp3)(timed out: -1712)" gives -1712. The pattern is tied to the
    // end so that digits in the path or message are not taken for it, and the text is trimmed so
    // that a trailing line break does not hide it.
    const QRegularExpressionMatch m = number.match(reply.trimmed());
    if (!m.hasMatch()) return false;
    const int n = m.captured(1).toInt();
    // -1712 is the Apple event time-out and -609 an invalid connection. Other numbers count as a
    // definite failure.
    return n == -1712 || n == -609;
}

// Tells whether a track with this file exists after an add whose answer was lost. Unknown is kept
// apart from No because the caller keeps the file on Unknown.
ITunesBridge::Holds ITunesBridge::libraryHoldsLocation(const QString& colonPath) {
    // While the program is quitting, iTunes is neither asked nor started again.
    if (services_.quitting().load()) return Holds::Unknown;
    // The iTunes whose answer was lost may still be ending: seen running at one look and
    // gone at the next (its process reaped in between). Asked while it runs; once it is
    // gone, started (guarded) and asked.
    bool ready = iTunes_isRunning() && iTunes_isResponsive(10, 6);
    // The second look at iTunes_isRunning matters: an iTunes that runs but does not respond is not
    // launched again and ends as Unknown.
    if (!ready && !iTunes_isRunning()) ready = iTunes_launchAfterBackup() && iTunes_isResponsive(10, 6);
    if (!ready) return Holds::Unknown;
    const std::optional<QStringList> locations = trackPropertyRead(QStringLiteral("location"), kLibrarySource);
    if (!locations) return Holds::Unknown;
    // The first entry of the answer is left out of the search. The comparison is exact, so a path
    // that differs just in letter case counts as No.
    return locations->mid(1).contains(colonPath) ? Holds::Yes : Holds::No;
}

// True means that the track has an id and item is marked as in iTunes, not that every property was
// written. iTunesHoldsFile is meant for a false return: there it says that iTunes has, or may
// have, the file, so it must not be treated as left over. A plain success leaves it false. The
// pointer may be null.
bool ITunesBridge::MediaItem_addToiTunes(const std::shared_ptr<MediaItem>& item, bool* iTunesHoldsFile) {
    if (iTunesHoldsFile) *iTunesHoldsFile = false;
    if (!item) return false;
    if (!iTunes_isRunning()) return false;
    if (!iTunes_isResponsive(10, 6)) return false;

    QString reply = MediaFile_add(item->targetPath.get());
    if (reply.contains(QStringLiteral("errorASmain"), Qt::CaseInsensitive)) {
        Logger::lg(reply + QStringLiteral("(miad)"));
        // Failing while reading the new track back: iTunes holds the file all the same.
        if (iTunesHoldsFile && reply.contains(QStringLiteral("errorASmainMIa(ri)"), Qt::CaseInsensitive))
            *iTunesHoldsFile = true;
        // A known failure ends here. If the answer was lost, the library must be asked first,
        // because the track may exist although the script reported an error.
        if (!addOutcomeUnknown(reply)) return false;
        // The add may have happened before the answer was lost: the library tells.
        switch (libraryHoldsLocation(item->targetPath.get())) {
        // The flag is not reset here: if the reply had failed at step "ri", it stays true even
        // though the location was not found.
        case Holds::No:
            Logger::lg(QStringLiteral("The add was not done: ") + item->targetPath.get());
            return false;
        case Holds::Unknown:
            // Neither a track without its file nor a lost file: the file stays.
            Logger::lg(QStringLiteral("Could not tell whether iTunes holds ") + item->targetPath.get() +
                       QStringLiteral("; the file is kept"));
            if (iTunesHoldsFile) *iTunesHoldsFile = true;
            return false;
        case Holds::Yes:
            // Added again, the file in the library answers with the track it has.
            Logger::lg(QStringLiteral("The add was done before its answer was lost: ") + item->targetPath.get());
            if (iTunesHoldsFile) *iTunesHoldsFile = true;
            // This second add is done for its reply, which supplies the id and the fields that the
            // lost answer would have carried.
            reply = MediaFile_add(item->targetPath.get());
            // The library is not asked again after a second failure. The flag is already true, so
            // the caller still learns that iTunes has the file.
            if (reply.contains(QStringLiteral("errorASmain"), Qt::CaseInsensitive)) {
                Logger::lg(reply + QStringLiteral("(miad)"));
                return false;
            }
            break;
        }
    }
    // Cuts one value out of the reply: for "bpm", "*bpm:120*endMarker*" gives "120". The star
    // before the key is needed: without it "artist:" would also be found inside "*album artist:"
    // and "*sort artist:".
    const auto field = [&](const char* key) {
        return FileStringUtils::textBetween(reply, QLatin1Char('*') + QString::fromLatin1(key) + QLatin1Char(':'),
                                            kReplyFieldEnd, false);
    };
    const QString id = field("id");
    // No id, no track: an add the library did not keep is a failed one.
    if (id.trimmed().isEmpty()) {
        Logger::lg(QStringLiteral("AddMediaFile answered without a track id (miad)"));
        return false;
    }
    // From here on the add counts as done, and no later failure to write a property changes the
    // result. The id is stored for PlaylistEntry_add, which needs it to place the track in a
    // playlist.
    item->inITunes = true;
    item->iTunesID.set(id);

    // Two spellings of a path are two files here: any difference counts.
    // A reply without a location keeps the path the file was copied to.
    const QString location = field("location");
    // iTunes may have copied the file into its own media folder, in which case the path from the
    // reply is the one that belongs to the track.
    if (!location.isEmpty() && location != item->targetPath.get()) item->targetPath.set(location);

    const auto differs = [](const QString& iTunesValue, const QString& deviceValue) {
        return !TextCI::equals(iTunesValue, deviceValue);
    };
    const auto num = [](quint64 n) { return QString::number(n); };
    // Passes an empty mode, so empty values are skipped: if the device has no comment but iTunes
    // read one from the file, text() finds a difference, yet nothing is written and the comment
    // stays.
    const auto S = [&](const char* property, const QString& value) {
        MediaItem_TrackProperty_set(id, QString::fromLatin1(property), value, QString());
    };
    // Overwrites and checks the result. Unlike S, an empty device value clears the field in
    // iTunes.
    const auto V = [&](const char* property, const QString& value) {
        MediaItem_TrackProperty_setVerified(id, QString::fromLatin1(property), value, kOverwrite);
    };
    // Compares with the reply of the add, not with a fresh read, which saves a script run for each
    // property that already agrees.
    const auto text = [&](const char* property, const QString& deviceValue) {
        if (differs(field(property), deviceValue)) S(property, deviceValue);
    };
    // 0 is taken as "not set on the device", so it does not replace a number that iTunes has.
    const auto positive = [&](const char* property, quint64 deviceValue) {
        if (deviceValue > 0 && differs(field(property), num(deviceValue))) S(property, num(deviceValue));
    };
    // A sort value that equals the plain one says nothing new and is not written. Name "The Wall"
    // with sort name "Wall" is written, unless the reply already shows "Wall".
    const auto sortField = [&](const char* property, const QString& sortValue, const QString& plainValue) {
        if (differs(sortValue, plainValue) && differs(field(property), sortValue)) S(property, sortValue);
    };
    // Microseconds to seconds: 90500000 gives "90.5". QString::number keeps six significant digits
    // by default, so 3723456000 becomes "3723.46".
    const auto seconds = [](quint64 micros) { return QString::number(static_cast<double>(micros) / 1000.0 / 1000.0); };

    const MediaItem& m = *item;
    text("album artist", m.albumArtist);
    positive("album rating", m.albumRating);
    positive("bpm", m.bpm);
    text("category", m.category);
    text("comment", m.comment);
    text("composer", m.composer);
    // The dates are written without a comparison: AppleScript turns a date into text in the
    // system's own format, which would not match the dotted form that the setmeta handler expects.
    if (!m.datePlayed.isEmpty()) S("played date", m.datePlayed);
    if (!m.dateSkipped.isEmpty()) S("skipped date", m.dateSkipped);
    text("description", m.description);
    positive("track number", m.trackNumber);
    positive("track count", m.trackCount);
    positive("disc number", m.discNumber);
    positive("disc count", m.discCount);
    text("episode ID", m.episodeID);
    positive("episode number", m.episodeNumber);
    text("EQ", m.eqPreset);
    text("grouping", m.grouping);
    // Both counters are added in 64 bits. With 10 plays and 2 recent ones, "12" is compared and
    // written, so the recent plays are not lost.
    const quint64 plays = quint64(m.playCount) + m.playCountRecent;
    if (m.playCount > 0 && differs(field("played count"), num(plays))) S("played count", num(plays));
    positive("rating", m.rating);
    const QString bookmarkable = field("bookmarkable");
    // Written when the device says 0 or 1 and iTunes shows the opposite. Any other device value,
    // or a reply without this field, leaves the property alone.
    if ((m.rememberBookmark == 0 && TextCI::equals(bookmarkable, QStringLiteral("true"))) ||
        (m.rememberBookmark == 1 && TextCI::equals(bookmarkable, QStringLiteral("false"))))
        S("bookmarkable", num(m.rememberBookmark));
    positive("season number", m.seasonNumber);
    text("show", m.show);
    positive("skipped count", quint64(m.skipCount) + m.skipCountRecent);
    const QString shufflable = field("shufflable");
    // The device stores the reverse of what iTunes does: excludeFromShuffle 0 stands for
    // shufflable "true" and 1 for "false". Other values change nothing.
    if (m.excludeFromShuffle == 0 && TextCI::equals(shufflable, QStringLiteral("false")))
        S("shufflable", QStringLiteral("true"));
    else if (m.excludeFromShuffle == 1 && TextCI::equals(shufflable, QStringLiteral("true")))
        S("shufflable", QStringLiteral("false"));
    sortField("sort album", m.sortAlbum, m.album);
    sortField("sort album artist", m.sortAlbumArtist, m.albumArtist);
    sortField("sort artist", m.sortArtist, m.artist);
    sortField("sort composer", m.sortComposer, m.composer);
    sortField("sort name", m.sortName, m.name);
    sortField("sort show", m.sortShow, m.show);
    // 0 means that no start or stop mark is set. Other values are written without comparing them
    // with the reply.
    if (m.startTime != 0) S("start", seconds(m.startTime));
    if (m.stopTime != 0) S("finish", seconds(m.stopTime));
    if (m.year != 0 && differs(field("year"), num(m.year))) S("year", num(m.year));
    // These four are written last and read back after each write, so each can take far longer than
    // the ones above if iTunes does not keep the value. The comparison first avoids that cost when
    // the file's tags already agree.
    if (differs(field("name"), m.name)) V("name", m.name);
    if (differs(field("artist"), m.artist)) V("artist", m.artist);
    if (differs(field("album"), m.album)) V("album", m.album);
    if (differs(field("genre"), m.genre)) V("genre", m.genre);
    return true;
}

// --- playlists ---

QStringList ITunesBridge::removeByPrefixSource() {
    // The count is taken before the deletion because nothing would match afterwards; it is then
    // returned as the number removed. Both statements must keep the same filter, or the count
    // would not describe what was deleted. The filter spares smart playlists and those with a
    // special kind, such as folders. Any command other than "getCountOnly" deletes.
    return {QStringLiteral("on PlaylistsRemoveByPrefix(prefixString, command)"),
            QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("set plCount to count of (every user playlist whose name starts with prefixString and "
                           "special kind is none and smart is false)"),
            QStringLiteral("if command is \"getCountOnly\" then return plCount"),
            QStringLiteral("delete (every user playlist whose name starts with prefixString and special kind is none "
                           "and smart is false)"),
            QStringLiteral("end tell"),
            QStringLiteral("return plCount"),
            QStringLiteral("end PlaylistsRemoveByPrefix")};
}

QStringList ITunesBridge::addTrackToPlaylistSource() {
    // duplicate puts the existing library track into the playlist and does not copy its media
    // file. Nothing here checks whether the track is already in the playlist.
    return {QStringLiteral("on addTrackToPlaylist(trackID, playlistID)"), QStringLiteral("tell application \"iTunes\"   "),
            QStringLiteral("duplicate track id trackID to playlist id playlistID"), QStringLiteral("end tell"),
            QStringLiteral("end")};
}

// The answer is text with two meanings: with countOnly it is the number of matches, otherwise
// "true" after a deletion. "false" stands for failure in both cases, so a caller that wants a
// number must test for it first.
QString ITunesBridge::Playlists_removeByPrefix(const QString& prefix, bool countOnly) {
    const QString failed = QStringLiteral("false");
    // An empty prefix matches every plain playlist: never a deletion.
    if (!countOnly && prefix.isEmpty()) {
        Logger::lg(QStringLiteral("Playlists_removeByPrefix: refused to delete with an empty prefix"));
        return failed;
    }
    if (!iTunes_isResponsive(10, 6)) return failed;

    HandlerCall call;
    call.slot = &removeByPrefixSlot_;
    call.tag = QStringLiteral("PlaylistsRemoveByPrefix");
    call.sourceLines = [] { return removeByPrefixSource(); };
    call.handler = QStringLiteral("PlaylistsRemoveByPrefix");
    call.runError = HandlerCall::RunError::Caller;

    if (countOnly) {
        // The script would count every plain playlist for an empty prefix. Answering "0" agrees
        // with the refusal to delete with such a prefix.
        if (prefix.isEmpty()) return QStringLiteral("0");
        call.params = {prefix, QStringLiteral("getCountOnly")};
        const HandlerOutcome out = runHandler(call);
        if (out.stage == HandlerOutcome::Stage::RunFailed) {
            Logger::lg(QStringLiteral("Error getting playlists by prefix(") + QString::number(out.error.Errorcode) +
                           QStringLiteral(": ") + out.error.Message,
                       QStringLiteral("toUser FontRed"));
            return failed;
        }
        // Covers the stages other than a failed run, such as a script that did not compile; no
        // message is logged here for them.
        if (!out.ok()) return failed;
        return out.result;
    }

    call.params = {prefix, QStringLiteral("delete")};
    const HandlerOutcome out = runHandler(call);
    if (out.stage == HandlerOutcome::Stage::RunFailed) {
        Logger::lg(QStringLiteral("Error deleting playlists(") + QString::number(out.error.Errorcode) +
                       QStringLiteral(": ") + out.error.Message,
                   QStringLiteral("toUser FontRed"));
        return failed;
    }
    if (!out.ok()) return failed;
    // The order matters: the library is read again first so that the deleted playlists are gone,
    // then the device is compared with it, then the sidebar is rebuilt from the result. The device
    // is asked for again after the read in case the choice changed meanwhile.
    if (chosenDevice()) {
        LibraryData_get();
        if (auto device = chosenDevice()) {
            device->CompareWithLibrary();
        }
        if (auto display = ReadDisplay::current()) display->BuildSidebar(QString());
    }
    // Compared as text, and "1" alone takes the singular. A run that matched nothing logs "0
    // playlists" and still returns "true".
    const QString count = out.result;
    Logger::lg(count +
                   (count == QStringLiteral("1") ? QStringLiteral(" playlist, starting with ")
                                                 : QStringLiteral(" playlists, starting with ")) +
                   QLatin1Char('"') + prefix + QLatin1Char('"') +
                   (count == QStringLiteral("1") ? QStringLiteral(", has been removed.")
                                                 : QStringLiteral(", have been removed.")),
               QStringLiteral("toUser"));
    return QStringLiteral("true");
}

// Creates the playlist in iTunes and records it in the library list. The early returns leave
// transferStatus as it was; "failed" is set only once iTunes has been asked.
bool ITunesBridge::Playlist_create(const std::shared_ptr<Playlist>& playlist) {
    if (!playlist) return false;
    if (!iTunes_isRunning()) return false;
    if (!iTunes_isResponsive(10, 6)) return false;
    QString name = playlist->name.get();
    auto prefs = services_.prefs();
    // The prefix goes into the name used in iTunes, while playlist->name stays unchanged.
    // Playlists_removeByPrefix can later find the playlist by that prefix.
    if (prefs && prefs->prefixPlaylistNames()) {
        if (AppController* controller = services_.controller()) name = controller->PlaylistPrefixCommittedText() + name;
    }
    const QString reply = ScriptFiles::s1324(QStringList{name});
    // A reply without an id would mark the playlist copied while entries have nowhere to go.
    if (reply.contains(QStringLiteral("errorASmain"), Qt::CaseInsensitive) || reply.trimmed().isEmpty()) {
        Logger::lg(QStringLiteral("Playlist create: iTunes returned an error."), QStringLiteral("toUser FontRed"));
        Logger::lg(kRelaunchHint, QStringLiteral("toUser FontBlue"));
        Logger::lg(QStringLiteral("plad:") + reply);
        playlist->transferStatus.set(QStringLiteral("failed"));
        return false;
    }
    // The reply is the new playlist's id. PlaylistEntry_add reads it from here, so this method
    // must have succeeded before entries are added.
    playlist->iTunesPlaylistID.set(reply);
    playlist->inITunes = true;
    playlist->transferStatus.set(QStringLiteral("copied"));
    // A separate object for the library list, carrying the name as iTunes has it, prefix included.
    // With it the list knows the new playlist without reading the library again.
    auto made = std::make_shared<Playlist>();
    made->name.set(name);
    made->iTunesPlaylistID.set(reply);
    made->itemKey = reply;
    {
        // The object is complete before the lock is taken, so LibraryLock is held just for the
        // append and other threads do not see a half-filled entry.
        std::lock_guard<std::recursive_mutex> lock(LibraryLock);
        LibraryPlaylists.push_back(std::move(made));
    }
    return true;
}

// Needs the ids that MediaItem_addToiTunes and Playlist_create store. They are not checked here;
// an id that iTunes does not know shows up as a failed run.
bool ITunesBridge::PlaylistEntry_add(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item) {
    if (!playlist || !item) return false;
    if (!iTunes_isResponsive(10, 6)) return false;
    HandlerCall call;
    call.slot = &addTrackSlot_;
    call.tag = QStringLiteral("addTrackToPlaylist");
    call.sourceLines = [] { return addTrackToPlaylistSource(); };
    call.handler = QStringLiteral("addTrackToPlaylist");
    // The order must follow the handler's parameters, track first and playlist second. Both are
    // plain ids, so a swap would not be noticed before the run.
    call.params = {item->iTunesID.get(), playlist->iTunesPlaylistID.get()};
    call.runError = HandlerCall::RunError::Caller;
    const HandlerOutcome out = runHandler(call);
    if (out.stage == HandlerOutcome::Stage::RunFailed) {
        Logger::lg(QStringLiteral("Error adding playlist item(") + QString::number(out.error.Errorcode) +
                       QStringLiteral(": ") + out.error.Message,
                   QStringLiteral("toUser FontRed"));
        // The ids were stored earlier; if the library has changed since, they may no longer point
        // to anything, which is why this hint follows the error.
        Logger::lg(kRelaunchHint, QStringLiteral("toUser FontBlue"));
        return false;
    }
    // A script that did not compile or a failed gate also gives false, without the messages above.
    return out.ok();
}
