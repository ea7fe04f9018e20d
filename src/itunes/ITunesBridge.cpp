#include "itunes/ITunesBridge.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

#include "core/Services.h"
#include "core/Logger.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "devices/MediaDevice.h"

namespace {

const QString kVersionUnknown = QStringLiteral("n/a");
constexpr int kLaunchSeconds = 60;
constexpr int kQuitPauseMs = 1500;
constexpr int kResponsivePauseMs = 2000;
constexpr qint64 kRestartToleranceSeconds = 1;

// The three characters iTunes puts between the values of a property list.
const QString kDelimiter = QStringLiteral("#\n;");

QString boolText(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

QString rangeText(const AppleScriptError& e) {
    return boolText(e.RangeAvailable) + QStringLiteral(": ") + QString::number(e.RangeStart) + QLatin1Char('-') +
           QString::number(e.RangeEnd);
}

}  // namespace

ITunesBridge::ITunesBridge(DeviceLayer& devices) : devices_(devices), services_(devices.services()) {
    StandInStart::setGate([&quitting = std::as_const(services_.quitting())] { return !quitting.load(); });
}
ITunesBridge::~ITunesBridge() = default;

// --- waits ---

void ITunesBridge::sleep(int ms, bool processEvents) {
    Sleeper s;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        s = sleeper_;
    }
    if (s) return s(ms, processEvents);
    if (processEvents) SystemUtils::Delay(QStringLiteral("m"), ms, true);
    else Threads::sleepMs(ms);
}

// --- the handler frame ---

HandlerOutcome ITunesBridge::runHandler(const HandlerCall& call) {
    HandlerOutcome out;
    switch (call.gate) {
    case HandlerCall::Gate::None: break;
    case HandlerCall::Gate::Running:
        if (!iTunes_isRunning()) return out;
        break;
    case HandlerCall::Gate::Responsive:
        if (!iTunes_isResponsive(call.gateTimeout, call.gateTries)) return out;
        break;
    }

    bool compileFailed = false;
    if (call.slot) {
        ScriptSlot& slot = *call.slot;
        std::lock_guard<std::mutex> lock(slot.lock);
        if (!slot.script) {
            // Into the slot before compiling: a script that fails to compile is kept, and
            // later calls run it (and fail at the run) instead of compiling again.
            slot.script = std::make_unique<AppleScript>();
            slot.script->Compile(call.sourceLines ? call.sourceLines().join(QLatin1Char('\n')) : QString());
            if (call.checkCompile) {
                if (slot.script->Lasterror() != 0) {
                    out.error = slot.script->Error();
                    compileFailed = true;
                } else {
                    slot.script->setUnicodeText(true);
                }
            }
        }
        if (!compileFailed) {
            slot.script->ExecuteEvent(call.handler, call.params);
            out.error = slot.script->Error();
            out.result = call.takeResult ? slot.script->Result() : slot.script->ResultDisplayString();
        }
    } else if (call.table) {
        std::shared_ptr<ScriptTable::Entry> entry;
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            auto it = call.table->entries.find(call.key);
            if (it != call.table->entries.end()) entry = it->second;
        }
        if (!entry) {
            // Compiled unshared; entered only once it compiled.
            auto made = std::make_shared<ScriptTable::Entry>();
            made->script.Compile(call.sourceLines ? call.sourceLines().join(QLatin1Char('\n')) : QString());
            if (made->script.Lasterror() != 0) {
                out.error = made->script.Error();
                compileFailed = true;
            } else {
                std::lock_guard<std::mutex> lock(stateMutex_);
                auto [it, inserted] = call.table->entries.emplace(call.key, made);
                entry = it->second;  // another caller's, when it was quicker
            }
        }
        if (entry) {
            std::lock_guard<std::mutex> lock(entry->lock);
            entry->script.setUnicodeText(true);
            entry->script.ExecuteEvent(call.handler, call.params);
            out.error = entry->script.Error();
            out.result = call.takeResult ? entry->script.Result() : entry->script.ResultDisplayString();
        }
    } else {
        return out;
    }

    // Messages are written with no script lock held: the version read may take time.
    if (compileFailed) {
        out.stage = HandlerOutcome::Stage::CompileFailed;
        const QString version = iTunesVersion_get();
        const QString text = call.compileErrorText
                                 ? call.compileErrorText(out.error, version)
                                 : QStringLiteral("Error sCompile ") + call.tag + QLatin1Char('(') + version +
                                       QStringLiteral("): Range(") + rangeText(out.error) + QStringLiteral("): ") +
                                       QString::number(out.error.Errorcode) + QStringLiteral(": ") + out.error.Message;
        Logger::lg(text, QStringLiteral("sendErrMsg"));
        return out;
    }
    if (out.error.Errorcode != 0) {
        out.stage = HandlerOutcome::Stage::RunFailed;
        const QString detail = QString::number(out.error.Errorcode) + QStringLiteral(": ") + out.error.Message;
        switch (call.runError) {
        case HandlerCall::RunError::Report:
            Logger::lg(QStringLiteral("Error ") + call.runErrorText + QLatin1Char('(') + iTunesVersion_get() +
                           QStringLiteral("): ") + detail,
                       QStringLiteral("sendErrMsg"));
            break;
        case HandlerCall::RunError::User:
            Logger::lg(call.runErrorText + detail, QStringLiteral("toUser FontRed"));
            break;
        case HandlerCall::RunError::Caller: break;
        }
        return out;
    }
    out.stage = HandlerOutcome::Stage::Done;
    return out;
}

// --- finding, running, launching and quitting iTunes ---

FolderItem ITunesBridge::iTunesApp_find() {
    // No Applications folder here: the bundle id names the stand-in's program.
    const FolderItem app = SystemUtils::app_find(kBundleId);
    if (!app.isNull() && app.exists()) return app;
    Logger::lg(QStringLiteral("Could not find iTunes."), QStringLiteral("sendErrMsg"));
    return {};
}

bool ITunesBridge::iTunes_isRunning() { return SystemUtils::process_isRunning(kBundleId); }

bool ITunesBridge::iTunes_launch() {
    // Once the quit has begun nothing starts iTunes again (its preferences are restored).
    if (services_.quitting().load()) return false;
    // The one start of the process: a caller that comes while the engine starts iTunes
    // waits for that start instead of making a second copy.
    std::unique_lock<std::timed_mutex> starting(StandInStart::lock(), std::defer_lock);
    if (!starting.try_lock_for(std::chrono::seconds(kLaunchSeconds))) return false;
    if (services_.quitting().load()) return false;
    StandInStart::takeRefusal();  // a reason left by an earlier start is not this one's
    // Started is not yet listening: the first request would find nothing and start again.
    // A stand-in that refused (a library folder it cannot make) says so in its refusal
    // file and ends: no use waiting the whole minute for it to appear.
    const auto refusedToStart = [] { return QFileInfo::exists(StandInStart::refusalFile()); };
    if (SystemUtils::app_launch(kBundleId, kLaunchSeconds, QString(), refusedToStart) &&
        AppleScriptEngine::current()->awaitReady(kLaunchSeconds * 1000, [this] { return iTunes_isRunning(); }))
        return true;
    // It refused to start (a library it cannot use): the user reads its reason once,
    // instead of finding iTunes silent.
    const QString refused = StandInStart::takeRefusal();
    if (!refused.isEmpty()) Logger::lg(refused, QStringLiteral("toUser FontRed"));
    return false;
}

bool ITunesBridge::iTunes_quit(qint32 timeoutSeconds, bool tellUser, qint32 tries) {
    for (qint32 attempt = 1; attempt <= tries; ++attempt) {
        if (SystemUtils::app_quit(kBundleId, timeoutSeconds)) return true;
        if (tellUser) {
            if (attempt < tries) {
                Logger::lg(QStringLiteral("iTunes seems to be busy, or iTunes shows a dialog window which prevents "
                                          "interaction."),
                           QStringLiteral("toUser FontRed"));
                Logger::lg(QStringLiteral("Trying again..."), QStringLiteral("toUser"));
            } else {
                Logger::lg(QStringLiteral("Could not quit iTunes. Either iTunes is busy, or iTunes shows a dialog "
                                          "window which prevents quit."),
                           QStringLiteral("toUser FontRed"));
            }
        }
        sleep(kQuitPauseMs, true);
    }
    return false;
}

QStringList ITunesBridge::responsiveSource() {
    return {QStringLiteral("on itunes_responsive(TimeoutSeconds)"),
            QStringLiteral("try"),
            QStringLiteral("with timeout of TimeoutSeconds seconds"),
            QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("if exists library playlist 1 then return true"),
            QStringLiteral("end tell"),
            QStringLiteral("end timeout"),
            QStringLiteral("on error errm number errn"),
            QStringLiteral("return false"),
            QStringLiteral("end try"),
            QStringLiteral("end iTunes_responsive")};
}

bool ITunesBridge::iTunes_isResponsive(qint32 timeoutSeconds, qint32 tries) {
    if (!iTunes_isRunning()) return false;
    return responsiveTries(timeoutSeconds, tries);
}

bool ITunesBridge::responsiveTries(qint32 timeoutSeconds, qint32 tries) {
    if (tries < 1) return false;
    HandlerCall call;
    call.slot = &responsiveSlot_;
    call.sourceLines = [this] { return responsiveLines(); };
    call.checkCompile = false;  // a script that did not compile shows as a run error
    call.handler = QStringLiteral("itunes_responsive");
    call.params = {QString::number(timeoutSeconds)};
    call.runError = HandlerCall::RunError::Report;
    call.runErrorText = QStringLiteral("itir");
    call.takeResult = true;
    for (qint32 attempt = 1; attempt <= tries; ++attempt) {
        const HandlerOutcome out = runHandler(call);
        if (out.stage == HandlerOutcome::Stage::RunFailed) return false;
        if (out.ok() && out.result == QStringLiteral("true")) return true;
        Logger::lg(QStringLiteral("iTunes does not respond. Either iTunes is busy, or iTunes shows a dialog window "
                                  "which prevents interaction."),
                   QStringLiteral("toUser FontBlue"));
        if (attempt < tries) Logger::lg(QStringLiteral("Trying again..."), QStringLiteral("toUser"));
        if (!Threads::isMainThread()) sleep(kResponsivePauseMs, false);
    }
    return false;
}

bool ITunesBridge::iTunesInstance_check(bool reset) {
    // While quitting no re-read may follow (it would back up and start iTunes again).
    if (services_.quitting().load()) return true;
    const SystemUtils::ProcessStart now = SystemUtils::process_startTime(kBundleId);
    // A list that cannot be read never causes a re-read of the library.
    if (!now.listReadable) return true;
    if (!now.running) return false;
    if (now.startTime < 0) return true;
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (reset || !recordedStart_) {
        recordedStart_ = now.startTime;
        return true;
    }
    if (now.startTime > *recordedStart_ + kRestartToleranceSeconds) {
        recordedStart_ = now.startTime;
        return false;
    }
    return true;
}

// --- version ---

QString ITunesBridge::versionFileFor(const FolderItem& program) {
    return program.isNull() ? QString() : standInVersionFile(program.posixPath());
}

QString ITunesBridge::iTunesVersion_get() {
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (!iTunesVersion_.isEmpty()) return iTunesVersion_;
    }
    const FolderItem app = iTunesApp_find();
    if (app.isNull()) return kVersionUnknown;
    const QString file = versionFileFor(app);
    if (file.isEmpty()) return kVersionUnknown;
    const QString text = SystemUtils::FS_ReadFile_text(QVariant::fromValue(FolderItem(file)));
    const auto after = [](const QString& t, const QString& marker) {
        const qsizetype at = t.indexOf(marker);
        return at < 0 ? QString() : t.mid(at + marker.size());
    };
    QString version = after(after(text, QStringLiteral("<key>CFBundleShortVersionString</key>")),
                            QStringLiteral("<string>"));
    const qsizetype end = version.indexOf(QStringLiteral("</string>"));
    version = end < 0 ? QString() : version.left(end);
    if (!version.isEmpty()) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        iTunesVersion_ = version;
    }
    return version;
}

qint32 ITunesBridge::iTunesVersion_getNumber() {
    const QString version = iTunesVersion_get();
    if (version == kVersionUnknown) return 0;
    QString digits = QString(version).remove(QLatin1Char('.')) + QStringLiteral("000");
    digits = digits.left(4);
    qint32 n = 0;
    for (QChar c : digits) {
        if (!c.isDigit() || c.unicode() > 127) break;
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

// --- track property lists ---

const QStringList& ITunesBridge::readProperties() {
    static const QStringList list{QStringLiteral("name"),  QStringLiteral("id"),       QStringLiteral("artist"),
                                  QStringLiteral("album"), QStringLiteral("genre"),    QStringLiteral("bit rate"),
                                  QStringLiteral("persistent id"), QStringLiteral("location")};
    return list;
}

bool ITunesBridge::acceptsSource(const QString& source) {
    if (source == kLibrarySource) return true;
    if (source.isEmpty()) return false;
    for (QChar c : source)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

size_t ITunesBridge::propertyScriptCount() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return propertyScripts_.entries.size();
}

QStringList ITunesBridge::propertiesSource(const QString& property, const QString& source) {
    const bool library = source == kLibrarySource;
    QStringList lines{QStringLiteral("on getProperties(theProperty)"), QStringLiteral("with timeout of 300 seconds"),
                      QStringLiteral("tell application \"iTunes\"")};
    if (!library) lines << QStringLiteral("tell source id\"") + source + QLatin1Char('"');
    lines << QStringLiteral("if count of (every file track of library playlist 1) = 0 then return \"\" ")
          << QStringLiteral("set delim to {(\"#\" & (ASCII character 10) & \";\" as text)}")
          << QStringLiteral("set AppleScript's text item delimiters to delim")
          << QStringLiteral("return delim & ") + property + QStringLiteral(" of (every file track of library playlist 1) as text")
          << QStringLiteral("end tell");
    if (!library) lines << QStringLiteral("end tell");
    lines << QStringLiteral("end timeout") << QStringLiteral("end");
    return lines;
}

QStringList ITunesBridge::TrackProperty_getAll(const QString& property, const QString& source) {
    return trackPropertyRead(property, source).value_or(QStringList{QString()});
}

std::optional<QStringList> ITunesBridge::trackPropertyRead(const QString& property, const QString& source,
                                                           bool tellUser, QString* failure) {
    const auto nothing = [failure](const QString& why) -> std::optional<QStringList> {
        if (failure) *failure = why;
        return std::nullopt;
    };
    if (services_.quitting().load()) return nothing(QStringLiteral("the program quits"));
    // The property and the source id become script text: only what the bridge asks for.
    if (!readProperties().contains(property) || !acceptsSource(source)) {
        Logger::lg(QStringLiteral("TrackProperty_getAll: refused property or source: ") + property +
                   QStringLiteral(" / ") + source);
        return nothing(QStringLiteral("refused property or source"));
    }
    // A stopped iTunes is not started from here (the run would start the stand-in without
    // the preferences backup that a launch by the program makes).
    // (One walk of the process list answers both: a library read asks eight properties.)
    if (!iTunes_isRunning()) return nothing(QStringLiteral("iTunes is not running"));
    responsiveTries(5, 1);

    HandlerCall call;
    call.table = &propertyScripts_;
    call.key = property + source;
    call.sourceLines = [&] { return propertiesSource(property, source); };
    call.compileErrorText = [&](const AppleScriptError& e, const QString& version) {
        return QStringLiteral("Error sCompile getProp(") + version + QStringLiteral(") Range(") + rangeText(e) +
               QStringLiteral(") prop(") + property + QStringLiteral("): ") + QString::number(e.Errorcode) +
               QStringLiteral(": ") + e.Message;
    };
    call.handler = QStringLiteral("getProperties");
    call.params = {property};
    call.runError = HandlerCall::RunError::Caller;
    const HandlerOutcome out = runHandler(call);
    if (out.stage == HandlerOutcome::Stage::RunFailed) {
        if (tellUser)
            Logger::lg(QStringLiteral("Could not get iTunes data. Please choose from the Help menu \"Email...\" and "
                                      "send the application logfile to the author."),
                       QStringLiteral("toUser FontRed"));
        Logger::lg(QStringLiteral("Error: Could not get iTunes data: ") + QString::number(out.error.Errorcode) +
                   QStringLiteral(": ") + out.error.Message);
        Logger::lg(QStringLiteral("Range: ") + QString::number(out.error.RangeStart) + QStringLiteral(", ") +
                   QString::number(out.error.RangeEnd));
        // What a failed run leaves may be an earlier run's result: never split it.
        return nothing(QString::number(out.error.Errorcode) + QStringLiteral(": ") + out.error.Message);
    }
    if (!out.ok()) return nothing(QStringLiteral("the script could not be run"));
    // A list opens with its delimiter (none when there are no tracks): anything else is
    // not what the handler writes, and split would take its first value for element 0.
    if (!out.result.isEmpty() && !out.result.startsWith(kDelimiter)) {
        Logger::lg(QStringLiteral("Error: Could not get iTunes data: not a list of ") + property +
                   QStringLiteral(" (") + QString::number(out.result.size()) + QStringLiteral(" characters)"));
        return nothing(QStringLiteral("a reply that is not a list"));
    }
    return out.result.split(kDelimiter);
}

// --- members built elsewhere: their failure values until then ---

// The library read, media folder, preferences and disconnected tracks: LibraryRead.cpp,
// ITunesPrefs.cpp.

// The preview commands: Preview.cpp.

// The import and playlists: Import.cpp.
