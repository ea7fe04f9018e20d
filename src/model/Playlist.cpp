/*
 * Filters a playlist down to the rows a transfer target still lacks and supplies the fixed
 * category table, the key test and the track-list split. The path through Clone depends on the
 * selection: with none, the playlist's key decides whether its items or its entries are walked;
 * with one, the type held in each selected row decides. Both paths ask the same question of a row,
 * and the rows that pass are shared with the source playlist, so marks set on them later show in
 * both.
 */
#include "model/Playlist.h"

#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"

Playlist::Playlist() = default;

bool Playlist::isCategoryKey(const QString& key) {
    // The blank before the word is part of the match: "200 categoryPlaylist: All Media" passes,
    // the same text without its number and blank does not.
    return TextCI::contains(key, QStringLiteral(" categoryPlaylist:"));
}

std::vector<Playlist::Category> Playlist::categoryTable() {
    return {
        {QStringLiteral("200 categoryPlaylist: All Media"), UIText::AllMedia()},
        {QStringLiteral("300 categoryPlaylist: All Music"), UIText::Music()},
        {QStringLiteral("400 categoryPlaylist: All Music Videos"), UIText::MusicVideos()},
        {QStringLiteral("500 categoryPlaylist: All Movies"), UIText::Movies()},
        {QStringLiteral("600 categoryPlaylist: All TV Shows"), UIText::TVShows()},
        {QStringLiteral("700 categoryPlaylist: All Podcasts"), QStringLiteral("Podcasts")},
        {QStringLiteral("800 categoryPlaylist: All iTunes U"), QStringLiteral("iTunes U")},
        {QStringLiteral("900 categoryPlaylist: All Books"), UIText::Audiobooks()},
        {QStringLiteral("950 categoryPlaylist: All Voice Memos"), UIText::VoiceMemos()},
        {QStringLiteral("990 categoryPlaylist: All Unknown"), UIText::Unknown()},
    };
}

QStringList Playlist::splitTrackList(const QString& trackList) {
    // Runs of blanks and blanks at the ends give no pieces: " A1  B2 " becomes A1, B2.
    return trackList.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

namespace {
// Serves items and entries alike, as both carry these two marks. For a folder target, a copyStatus
// other than "copied", the empty one included, keeps the row wanted.
template <class T>
bool wanted(const T& element, bool toITunes) {
    if (toITunes) return !element.inITunes.load();
    return !element.copyStatus.equals(QStringLiteral("copied"));
}
}  // namespace

// Only the fields set here are carried over; itemKeys, transferStatus, databaseID and the copied
// sets of the result stay empty.
std::shared_ptr<Playlist> Playlist::Clone(const std::vector<SelectionElement>& selection, SyncTarget target) const {
    auto result = std::make_shared<Playlist>();
    result->itemKey = itemKey;
    result->inITunes = inITunes.load();
    result->iTunesPlaylistID = iTunesPlaylistID.get();
    result->isSmart = isSmart;
    result->name = name.get();
    result->iTunesParentID = iTunesParentID;
    result->parentID = parentID;

    // The target is decided once, before any element is looked at.
    const bool toITunes = target == SyncTarget::ITunesLibrary;

    if (selection.empty()) {
        if (FileStringUtils::contains(itemKey, QStringLiteral(" categoryPlaylist:"))) {
            for (size_t i = 0; i < items.size(); ++i) {
                const auto& item = items[i];
                requireObject(item, "MediaItem");
                if (wanted(*item, toITunes)) result->items.push_back(item);
            }
        } else {
            for (size_t i = 0; i < entries.size(); ++i) {
                const auto& entry = entries[i];
                requireObject(entry, "PlaylistEntry");
                if (wanted(*entry, toITunes)) result->entries.push_back(entry);
            }
        }
        return result;
    }

    for (const SelectionElement& element : selection) {
        // A valueless variant makes get_if return null and would reach the std::get below, which
        // throws std::bad_variant_access; this reports it as a type mismatch instead.
        if (element.valueless_by_exception()) throw TypeMismatchException(QStringLiteral("Selection element"));
        if (const auto* item = std::get_if<std::shared_ptr<MediaItem>>(&element)) {
            requireObject(*item, "MediaItem");
            // Selected rows are filtered too, so the job list can be empty although rows were
            // selected. Order and repeats follow the selection.
            if (wanted(**item, toITunes)) result->items.push_back(*item);
        } else {
            const auto& entry = std::get<std::shared_ptr<PlaylistEntry>>(element);
            requireObject(entry, "PlaylistEntry");
            if (wanted(*entry, toITunes)) result->entries.push_back(entry);
        }
    }
    return result;
}
