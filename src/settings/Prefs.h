#pragma once
// The program's eighteen typed settings. Getters read the value in memory (safe from
// any thread); setters run on the main thread, store the value and write its row at once,
// also when the value has not changed.
#include <QString>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <mutex>

class FolderItem;
class SettingsStore;

// The transfer target a "Sync" / "syncMode" text names. The setting keeps the label the
// user chose, translated in a translated program; the program decides by this value.
enum class SyncTarget { ITunesLibrary, ITunesMetaDataOnly, Folder, Unknown };

class Prefs {
public:
    Prefs();
    ~Prefs();
    Prefs(const Prefs&) = delete;
    Prefs& operator=(const Prefs&) = delete;

    // Opens the settings file, reads the newest table from tableVersion ("Vers" + number)
    // down to "Vers1" and makes sure the table tableVersion exists and holds every setting.
    bool PrefsRead(const FolderItem& file, const QString& tableVersion);
    // What the user should be told once about the settings file (set aside as damaged, or
    // changes not kept); empty when it opened as it should. Main thread.
    QString settingsNotice() const;
    void reservedHook();

    // "AppLicense" / "accepted"
    bool licenseAgreementAccepted() const;
    void setLicenseAgreementAccepted(bool value) {
        writeThrough(LicenseAgreementAccepted, value);
        if (licenseAccepted_) licenseAccepted_();
    }
    // Called after each save of the licence setting (its owner asks for a device scan then).
    void onLicenseAccepted(std::function<void()> handler) { licenseAccepted_ = std::move(handler); }
    // "AppUpdateVersionCheck" / "skipBuildNr"
    QString skipBuildNr() const;
    void setSkipBuildNr(const QString& value) { writeThrough(SkipBuildNr, value); }
    // "AppWindowMain" / "is fullScreen": "true" or "false"
    QString isFullScreen() const;
    void setIsFullScreen(const QString& value) { writeThrough(IsFullScreen, value); }
    // "AppWindowMain" / "position": "left,top,width,height"
    QString windowPosition() const;
    void setWindowPosition(const QString& value) { writeThrough(WindowPosition, value); }
    // "AppWindowMain" / "Splitter position"
    QString splitterPosition() const;
    void setSplitterPosition(const QString& value) { writeThrough(SplitterPosition, value); }
    // "Options" / "Prefix Playlist Names"
    bool prefixPlaylistNames() const;
    void setPrefixPlaylistNames(bool value) { writeThrough(PrefixPlaylistNames, value); }
    // "Options" / "Show Only Missing Content"
    bool showOnlyMissingContent() const;
    void setShowOnlyMissingContent(bool value) { writeThrough(ShowOnlyMissingContent, value); }
    // "Options" / "Show Protected Content"
    bool showProtectedContent() const;
    void setShowProtectedContent(bool value) { writeThrough(ShowProtectedContent, value); }
    // "Options" / "Show Smart Playlists"
    bool showSmartPlaylists() const;
    void setShowSmartPlaylists(bool value) { writeThrough(ShowSmartPlaylists, value); }
    // "Sync" / "compareCriteria": comma-separated extra key fields of the comparison
    QString compareCriteria() const;
    void setCompareCriteria(const QString& value) { writeThrough(CompareCriteria, value); }
    // "Sync" / "compareFileSizeF"
    bool compareFileSizeF() const;
    void setCompareFileSizeF(bool value) { writeThrough(CompareFileSizeF, value); }
    // "Sync" / "syncMode": the text of UIText::TargetITunesLibrary, TargetITunesMetaDataOnly
    // or TargetFolder
    QString syncMode() const;
    void setSyncMode(const QString& value) { writeThrough(SyncMode, value); }
    SyncTarget syncTarget() const { return syncTargetOf(syncMode()); }
    // The target a label names, in the current language or in English, ignoring case.
    static SyncTarget syncTargetOf(const QString& text);
    // "Sync" / "Target Folder Path": colon path ending in ":", or "init"
    QString targetFolderPath() const;
    void setTargetFolderPath(const QString& value) { writeThrough(TargetFolderPath, withTrailingColon(value)); }
    // "Sync" / "Target Folder Mount": the mounts the target folder lies on, recorded with the
    // path they were found for (the transfer's folder check writes and reads it); "" when none
    QString targetFolderMount() const;
    void setTargetFolderMount(const QString& value) { writeThrough(TargetFolderMount, value); }
    // "UI" / "AllowContentViewToGrowF"
    bool allowContentViewToGrowF() const;
    void setAllowContentViewToGrowF(bool value) { writeThrough(AllowContentViewToGrowF, value); }
    // "UI" / "AppToForegroundAfterCopyF"
    bool appToForegroundAfterCopyF() const;
    void setAppToForegroundAfterCopyF(bool value) { writeThrough(AppToForegroundAfterCopyF, value); }
    // "UI" / "ShowExistingItemsInGreyF"
    bool showExistingItemsInGreyF() const;
    void setShowExistingItemsInGreyF(bool value) { writeThrough(ShowExistingItemsInGreyF, value); }
    // "UI" / "ShowTransferWizardAutomaticallyF"
    bool showTransferWizardAutomaticallyF() const;
    void setShowTransferWizardAutomaticallyF(bool value) { writeThrough(ShowTransferWizardAutomaticallyF, value); }

    // Settings in declared order.
    enum Setting {
        LicenseAgreementAccepted,
        SkipBuildNr,
        IsFullScreen,
        WindowPosition,
        SplitterPosition,
        PrefixPlaylistNames,
        ShowOnlyMissingContent,
        ShowProtectedContent,
        ShowSmartPlaylists,
        CompareCriteria,
        CompareFileSizeF,
        SyncMode,
        TargetFolderPath,
        TargetFolderMount,
        AllowContentViewToGrowF,
        AppToForegroundAfterCopyF,
        ShowExistingItemsInGreyF,
        ShowTransferWizardAutomaticallyF,
        SettingCount
    };

private:
    void AppDefaults_set();
    QString tableName() const;
    void setTableName(const QString& name) {
        tableName_ = name;
        tableNameToStore();
    }
    void tableNameToStore();
    // A path other than "" or "init" ends in ":".
    static QString withTrailingColon(const QString& path);

    QVariant value(Setting s) const;
    // Stores the value, then writes its row (throws NilObjectException before PrefsRead).
    void writeThrough(Setting s, const QVariant& v);
    // Calls the setting's own setter with v (so the extra work of a setter runs).
    void callSetter(Setting s, const QVariant& v);

    std::unique_ptr<SettingsStore> store;
    std::function<void()> licenseAccepted_;
    QString tableName_;

    mutable std::mutex valuesMutex_;
    std::array<QVariant, SettingCount> values_;
};
