/*
 * Turns each text into a small inline function that asks for its translation when called and falls
 * back to the English given here. A call such as UIText::Book() passes its module, its name and
 * the English text to TextConstants::lookup, which searches under the key "UIText.Book". The
 * functions cache nothing, so a change of installed translators shows at the next call, while
 * strings already fetched stay as they were. setTranslationsFolder affects only calls that name a
 * language, because an empty language goes through the translators installed in the application.
 */
#pragma once
// Localisable text constants with English defaults. Every read asks the translation
// lookup anew (Qt's translators, context = module name); an empty language means the
// user's language. Line breaks inside the texts are carriage returns.
#include <QString>

namespace TextConstants {
// The lookup: full name "Module.Name", English default, language.
QString lookup(const char* module, const char* name, const char* englishDefault, const QString& language);
// Where the translation files of an explicitly named language ("ferrylark_<lang>.qm") are
// looked for; empty restores the default search (beside the program). For tests and packaging.
void setTranslationsFolder(const QString& folder);
}

// Module and name are both stringised into the translation key, so renaming a constant or moving
// it to another module detaches its existing translations without a compile error, and the text
// silently appears in English. Nothing checks the module argument against the enclosing namespace;
// the two have to be kept equal by hand. For example, CommonText::Later(QStringLiteral("de"))
// looks up "CommonText.Later" in the context "CommonText" and yields "Later" when no file for "de"
// is found. The text has to be UTF-8, since lookup decodes it with fromUtf8.
#define FL_TEXT_CONSTANT(module, name, text) \
    inline QString name(const QString& language = QString()) { return TextConstants::lookup(#module, #name, text, language); }

namespace CommonText {
// Markers such as #AppName# and #AvailableVersion# come back exactly as written, since lookup
// substitutes nothing: whoever shows the text fills them in, and a translation has to keep their
// spelling. Leading spaces, as in Relaunching, reach the caller untrimmed as well.
FL_TEXT_CONSTANT(CommonText, Cancel, "Cancel")
FL_TEXT_CONSTANT(CommonText, Close, "Close")
FL_TEXT_CONSTANT(CommonText, ErrorReportPrompt, "An error occurred. To report the details choose from the Help menu \"Email\" and send the logfile please, thank you!")
FL_TEXT_CONSTANT(CommonText, GoodBye, "Good bye...")
FL_TEXT_CONSTANT(CommonText, NiceAfternoon, "...and have a nice afternoon!")
FL_TEXT_CONSTANT(CommonText, NiceDay, "...and have a nice day!")
FL_TEXT_CONSTANT(CommonText, NiceEvening, "...and have a nice evening!")
FL_TEXT_CONSTANT(CommonText, NiceNight, "...and have a nice night!")
FL_TEXT_CONSTANT(CommonText, LogEntryFailed, "Could not prepare Log Entry. Please choose \"Email\" from the Help menu to report this, thank you!")
FL_TEXT_CONSTANT(CommonText, Cancelled, "Cancelled.")
FL_TEXT_CONSTANT(CommonText, CreatingEmail, "Creating Email...")
FL_TEXT_CONSTANT(CommonText, EmailCreated, "The email has been created in your default email application.")
FL_TEXT_CONSTANT(CommonText, ReportFileHint, "- On your desktop you'll find the file \"#AppName# Report\". Please attach it to this email.")
FL_TEXT_CONSTANT(CommonText, UpdateCheckError, "An error occurred while checking for an update.")
FL_TEXT_CONSTANT(CommonText, Later, "Later")
FL_TEXT_CONSTANT(CommonText, IgnoreRelease, "Ignore Release")
FL_TEXT_CONSTANT(CommonText, Update, "Update")
FL_TEXT_CONSTANT(CommonText, DownloadingUpdate, "Downloading Update...")
FL_TEXT_CONSTANT(CommonText, ExtractingData, "Extracting data...")
FL_TEXT_CONSTANT(CommonText, FeelBetter, "     I feel much better already!")
FL_TEXT_CONSTANT(CommonText, NewerRelease, "There is a newer release available.")
FL_TEXT_CONSTANT(CommonText, NoInternetForUpdate, "There's no internet connection to download the update.")
FL_TEXT_CONSTANT(CommonText, NonWriteableFolder, "#AppName# is in a non-writeable folder in which it cannot be updated. Please quit #AppName#, and in the Finder, move #AppName# to a place where you have write-access (for example the Applications folder). Then start updating again.")
FL_TEXT_CONSTANT(CommonText, Preparing, "Preparing...")
FL_TEXT_CONSTANT(CommonText, Relaunching, "         Relaunching myself...")
FL_TEXT_CONSTANT(CommonText, UpdateSuccessful, "Update successful.")
FL_TEXT_CONSTANT(CommonText, UpdateAvailable, "Update from version #AppVersion# to #AvailableVersion# available")
FL_TEXT_CONSTANT(CommonText, FreeUpdate, "This is a free update.")
FL_TEXT_CONSTANT(CommonText, PaidUpgrade, "This release is a paid upgrade.")
FL_TEXT_CONSTANT(CommonText, Updating, "Updating...")
FL_TEXT_CONSTANT(CommonText, UpdatingApp, "Updating #AppName#")
FL_TEXT_CONSTANT(CommonText, NoUpdateAvailable, "No Update available.\r\rYou are running the latest release.")
}  // namespace CommonText

namespace UIText {
// Singular and plural are separate constants with keys of their own, such as "UIText.Movie" and
// "UIText.Movies", so each needs its own translation. An empty translation counts as missing and
// gives the English text.
FL_TEXT_CONSTANT(UIText, SyncAllowedOK, "OK: iTunes may now sync with devices.")
FL_TEXT_CONSTANT(UIText, SyncDeactivateFailed, "Could not deactivate iTunes' device sync.")
FL_TEXT_CONSTANT(UIText, SyncTurnedOffOK, "OK: now iTunes cannot accidentally delete content on devices.")
FL_TEXT_CONSTANT(UIText, AllowDeviceSync, "Allow iTunes' Device Sync...")
FL_TEXT_CONSTANT(UIText, TurnOffDeviceSync, "Turn Off iTunes' Device Sync")
FL_TEXT_CONSTANT(UIText, SupportEmailBody, "(Please make sure that your spam filter accepts mail from #AppEmail# so that our answer reaches you.)\r\rHi Alex,\rhere are my questions and comments about #AppName#:\r")
FL_TEXT_CONSTANT(UIText, NoDeviceConnected, "No device connected")
FL_TEXT_CONSTANT(UIText, Book, "Book")
FL_TEXT_CONSTANT(UIText, Audiobooks, "Audiobooks")
FL_TEXT_CONSTANT(UIText, AllMedia, "All Media")
FL_TEXT_CONSTANT(UIText, TargetFolder, "Folder")
FL_TEXT_CONSTANT(UIText, TargetITunesLibrary, "iTunes Library")
FL_TEXT_CONSTANT(UIText, TargetITunesMetaDataOnly, "iTunes Library, Meta Data Only")
FL_TEXT_CONSTANT(UIText, Movie, "Movie")
FL_TEXT_CONSTANT(UIText, Movies, "Movies")
FL_TEXT_CONSTANT(UIText, Music, "Music")
FL_TEXT_CONSTANT(UIText, MusicVideo, "Music Video")
FL_TEXT_CONSTANT(UIText, MusicVideos, "Music Videos")
FL_TEXT_CONSTANT(UIText, TVShow, "TV Show")
FL_TEXT_CONSTANT(UIText, TVShows, "TV Shows")
FL_TEXT_CONSTANT(UIText, Unknown, "Unknown")
FL_TEXT_CONSTANT(UIText, VoiceMemo, "Voice Memo")
FL_TEXT_CONSTANT(UIText, VoiceMemos, "Voice Memos")
}  // namespace UIText
