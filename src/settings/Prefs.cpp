/*
 * Keeps the application's settings as an array of QVariants under a mutex and writes changes
 * through to a table in a SettingsStore. Construction fills in defaults; PrefsRead then opens the
 * store, takes the values from the newest table version it finds and, if the requested version has
 * no table yet, creates and fills it. The getters read only the array and so work without a store,
 * while writeThrough needs one. The table name decides which version the store works on, so
 * PrefsRead moves it during the search and has to put it back.
 */
#include "settings/Prefs.h"

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "core/TextCI.h"
#include "settings/SettingsStore.h"

namespace {

struct SettingInfo {
    const char* section;
    const char* key;
    // Picks toBool or toString in callSetter. The full-screen state is kept as text, so its entry
    // says false.
    bool isBool;
};

// Indexed by Prefs::Setting.
const SettingInfo kSettings[Prefs::SettingCount] = {
    {"AppLicense", "accepted", true},
    {"AppUpdateVersionCheck", "skipBuildNr", false},
    {"AppWindowMain", "is fullScreen", false},
    {"AppWindowMain", "position", false},
    {"AppWindowMain", "Splitter position", false},
    {"Options", "Prefix Playlist Names", true},
    {"Options", "Show Only Missing Content", true},
    {"Options", "Show Protected Content", true},
    {"Options", "Show Smart Playlists", true},
    {"Sync", "compareCriteria", false},
    {"Sync", "compareFileSizeF", true},
    {"Sync", "syncMode", false},
    {"Sync", "Target Folder Path", false},
    {"Sync", "Target Folder Mount", false},
    {"UI", "AllowContentViewToGrowF", true},
    {"UI", "AppToForegroundAfterCopyF", true},
    {"UI", "ShowExistingItemsInGreyF", true},
    {"UI", "ShowTransferWizardAutomaticallyF", true},
};

// The order in which the settings are read, and the row order of a new table.
const Prefs::Setting kReadOrder[] = {
    Prefs::LicenseAgreementAccepted, Prefs::WindowPosition,          Prefs::SplitterPosition,
    Prefs::IsFullScreen,             Prefs::SkipBuildNr,             Prefs::SyncMode,
    Prefs::TargetFolderPath,         Prefs::CompareFileSizeF,        Prefs::CompareCriteria,
    Prefs::PrefixPlaylistNames,      Prefs::ShowSmartPlaylists,      Prefs::ShowProtectedContent,
    Prefs::ShowOnlyMissingContent,   Prefs::AppToForegroundAfterCopyF, Prefs::ShowExistingItemsInGreyF,
    Prefs::AllowContentViewToGrowF,  Prefs::ShowTransferWizardAutomaticallyF, Prefs::TargetFolderMount,
};

// The number at the start of a text (0 when none), as an Int32.
int leadingInt(const QString& text) {
    // 64 bits, so that one more digit after 2147483647 can be computed before the limit below is
    // applied.
    qint64 n = 0;
    bool any = false;
    for (QChar c : text) {
        // Stops at the first other character: "12b3" gives 12, while "-5" and " 5" give 0, since
        // signs and blanks are no digits.
        if (c < u'0' || c > u'9') break;
        any = true;
        n = n * 10 + (c.unicode() - u'0');
        if (n > 2147483647) return 2147483647;
    }
    return any ? int(n) : 0;
}

}  // namespace

Prefs::Prefs() { AppDefaults_set(); }

Prefs::~Prefs() = default;

void Prefs::reservedHook() {}

QString Prefs::settingsNotice() const { return store ? store->notice() : QString(); }

void Prefs::AppDefaults_set() {
    if (ExceptionReporter::debugLevelSettings.load() >= 1) Logger::lg(QStringLiteral("AppDefaults_set"));
    std::array<QVariant, SettingCount> d;
    d[LicenseAgreementAccepted] = false;
    d[SkipBuildNr] = QString();
    // Text and not a bool, matching its kSettings entry; isFullScreen() returns it as a QString.
    d[IsFullScreen] = QStringLiteral("false");
    d[WindowPosition] = QString();
    d[SplitterPosition] = QStringLiteral("210");
    d[PrefixPlaylistNames] = false;
    d[ShowOnlyMissingContent] = true;
    d[ShowProtectedContent] = false;
    d[ShowSmartPlaylists] = false;
    d[CompareCriteria] = QStringLiteral("album,genre");
    d[CompareFileSizeF] = true;
    // The mode is stored as a label text, which syncTargetOf turns back into an enum value.
    d[SyncMode] = UIText::TargetITunesLibrary(QString());
    d[TargetFolderPath] = QStringLiteral("init");
    d[TargetFolderMount] = QString();
    d[AllowContentViewToGrowF] = false;
    d[AppToForegroundAfterCopyF] = false;
    d[ShowExistingItemsInGreyF] = false;
    d[ShowTransferWizardAutomaticallyF] = false;
    // The array is complete before the lock is taken, so a getter meets no half-filled set and the
    // label call above runs unlocked. Nothing is written to the store here.
    std::lock_guard lock(valuesMutex_);
    values_ = d;
}

QString Prefs::tableName() const { return tableName_; }

void Prefs::tableNameToStore() {
    // Before PrefsRead has made a store, the name lives in tableName_ only.
    if (store) store->tableName = tableName_;
}

QVariant Prefs::value(Setting s) const {
    // The value is copied out under the lock, so the caller can use it while another thread
    // writes.
    std::lock_guard lock(valuesMutex_);
    return values_[s];
}

void Prefs::writeThrough(Setting s, const QVariant& v) {
    {
        // The lock covers memory only, so getters do not wait for the database. The value is in
        // place before the write starts; a write that throws leaves it set.
        std::lock_guard lock(valuesMutex_);
        values_[s] = v;
    }
    requireObject(store, "settings store")
        ->DBfileValue_set(QString::fromLatin1(kSettings[s].section), QString::fromLatin1(kSettings[s].key), v);
}

// Two settings go through their own setters, the others straight to writeThrough. The conversion
// gives each value its declared type: a stored text "false" or "0" becomes the bool false, other
// non-empty text becomes true.
void Prefs::callSetter(Setting s, const QVariant& v) {
    switch (s) {
    case LicenseAgreementAccepted: setLicenseAgreementAccepted(v.toBool()); break;
    case TargetFolderPath: setTargetFolderPath(v.toString()); break;
    default: writeThrough(s, kSettings[s].isBool ? QVariant(v.toBool()) : QVariant(v.toString())); break;
    }
}

bool Prefs::PrefsRead(const FolderItem& file, const QString& tableVersion) {
    const QString method = QStringLiteral("PrefsRead");
    QString step = QStringLiteral("start");
    QString currentTableName;
    bool result = false;
    try {
        ExceptionReporter::logEntered(method, ExceptionReporter::debugLevelSettings.load());

        store = std::make_unique<SettingsStore>();
        // Resets values left by an earlier call, since the read below passes the current values as
        // fallbacks.
        AppDefaults_set();
        setTableName(tableVersion);
        currentTableName = tableVersion;

        step = QStringLiteral("open DB");
        // When opening fails, the defaults set above stay in force and the caller gets false.
        if (!store->Open(file)) {
            ExceptionReporter::logLeftEarly(method, step);
            setTableName(currentTableName);
            return false;
        }

        step = QStringLiteral("prepare read");
        // "Vers" + number; the first "Vers" is removed without regard to case.
        QString numberText = tableVersion;
        // "Vers12" leaves "12", so n is 12; the 4 is the length of "Vers".
        const qsizetype at = TextCI::indexOf(numberText, QStringLiteral("Vers"));
        if (at >= 0) numberText.remove(at, 4);
        const int n = leadingInt(numberText.trimmed());

        step = QStringLiteral("read");
        bool found = false;
        // Searches downward, so the newest older table wins: for "Vers12" it tries Vers12, Vers11
        // and so on to Vers1. With n at 0 the loop does not run and the defaults remain.
        for (int i = n; i >= 1; --i) {
            setTableName(QStringLiteral("Vers") + QString::number(i));
            if (store->TableExists()) {
                found = true;
                break;
            }
            if (ExceptionReporter::debugLevelSettings.load() >= 1)
                Logger::lg(QStringLiteral("prefs: table did not exists: ") + tableName());
        }
        if (found) {
            if (ExceptionReporter::debugLevelSettings.load() >= 1)
                Logger::lg(QStringLiteral("prefs: reading from table: ") + tableName());
            // The table name still points at the table found, so callSetter writes each value back
            // to where it was read, now in its declared type.
            for (Setting s : kReadOrder) {
                const QVariant stored = store->Get(QString::fromLatin1(kSettings[s].section),
                                                   QString::fromLatin1(kSettings[s].key), value(s));
                callSetter(s, stored);
            }
        }

        // Back to the requested version before asking for its table. If Vers12 is wanted and only
        // Vers10 was found, the values are in memory by now and go into a new Vers12 below.
        setTableName(currentTableName);
        if (store->TableExists()) {
            result = true;
        } else {
            step = QStringLiteral("create prefs table");
            // Lives to the end of this block and so spans the table's creation and all the writes
            // that follow.
            SettingsStore::Batch batch(*store);
            if (store->CreateTable()) {
                // Writes the values in memory, migrated or default, as the rows of the new table.
                // If CreateTable returns false, the result stays false.
                for (Setting s : kReadOrder) callSetter(s, value(s));
                result = true;
            }
        }
    } catch (const EndException&) {
        // Handlers are tried in order, so these two stand before the std::exception one; otherwise
        // an end request derived from it would be reported as an error instead of passed on.
        throw;
    } catch (const ThreadEndException&) {
        throw;
    } catch (const std::exception& e) {
        const auto* rt = dynamic_cast<const RuntimeException*>(&e);
        ExceptionReporter::HandleException(rt ? *rt : toRuntimeException(e), method, step, true, true, false);
        step = QStringLiteral("Finally");
        try {
            // The failure may have come during the search, with the name on an older version. The
            // reset has its own try so that a second failure is reported too and the method still
            // returns false.
            setTableName(currentTableName);
        } catch (const std::exception& e2) {
            const auto* rt2 = dynamic_cast<const RuntimeException*>(&e2);
            ExceptionReporter::HandleException(rt2 ? *rt2 : toRuntimeException(e2), method, step, true, true, false);
        }
        result = false;
    }
    return result;
}

// --- the settings ---

bool Prefs::licenseAgreementAccepted() const { return value(LicenseAgreementAccepted).toBool(); }

QString Prefs::skipBuildNr() const { return value(SkipBuildNr).toString(); }

QString Prefs::isFullScreen() const { return value(IsFullScreen).toString(); }

QString Prefs::windowPosition() const { return value(WindowPosition).toString(); }

QString Prefs::splitterPosition() const { return value(SplitterPosition).toString(); }

bool Prefs::prefixPlaylistNames() const { return value(PrefixPlaylistNames).toBool(); }

bool Prefs::showOnlyMissingContent() const { return value(ShowOnlyMissingContent).toBool(); }

bool Prefs::showProtectedContent() const { return value(ShowProtectedContent).toBool(); }

bool Prefs::showSmartPlaylists() const { return value(ShowSmartPlaylists).toBool(); }

QString Prefs::compareCriteria() const { return value(CompareCriteria).toString(); }

bool Prefs::compareFileSizeF() const { return value(CompareFileSizeF).toBool(); }

QString Prefs::syncMode() const { return value(SyncMode).toString(); }

SyncTarget Prefs::syncTargetOf(const QString& text) {
    const QString english = QStringLiteral("en");
    // Each label is tried in two forms, for an empty argument and for "en", so a stored English
    // label is recognised whatever text the first form gives. Case is ignored.
    const auto names = [&text, &english](QString (*label)(const QString&)) {
        return TextCI::equals(text, label(QString())) || TextCI::equals(text, label(english));
    };
    if (names(UIText::TargetITunesLibrary)) return SyncTarget::ITunesLibrary;
    if (names(UIText::TargetFolder)) return SyncTarget::Folder;
    if (names(UIText::TargetITunesMetaDataOnly)) return SyncTarget::ITunesMetaDataOnly;
    // A text that matches no label is not mapped to a default; the caller has to handle Unknown.
    return SyncTarget::Unknown;
}

QString Prefs::targetFolderPath() const { return value(TargetFolderPath).toString(); }

QString Prefs::targetFolderMount() const { return value(TargetFolderMount).toString(); }
QString Prefs::withTrailingColon(const QString& v) {
    QString path = v;
    // "Disk:Music" becomes "Disk:Music:". An empty path, the default "init" and a path that
    // already ends in a colon come back unchanged, so applying this twice does no harm.
    if (!path.isEmpty() && !TextCI::equals(path, QStringLiteral("init")) && !FileStringUtils::endsWith(path, QStringLiteral(":")))
        path += QLatin1Char(':');
    return path;
}

// The flags from here on are marked isBool in kSettings, so callSetter has already made them bools
// and toBool only unwraps them.
bool Prefs::allowContentViewToGrowF() const { return value(AllowContentViewToGrowF).toBool(); }

bool Prefs::appToForegroundAfterCopyF() const { return value(AppToForegroundAfterCopyF).toBool(); }

bool Prefs::showExistingItemsInGreyF() const { return value(ShowExistingItemsInGreyF).toBool(); }

bool Prefs::showTransferWizardAutomaticallyF() const { return value(ShowTransferWizardAutomaticallyF).toBool(); }
