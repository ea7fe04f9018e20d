#include "ui/main/MediaSearch.h"

#include <QPalette>
#include <mutex>
#include <string>
#include <string_view>

#include "core/App.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/TextCI.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "settings/Prefs.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"

// Case-insensitive substring search, one UTF-16 unit against one (as QString's own
// case-insensitive search compares), in one Unicode normal form: tags and file names
// often store accented letters decomposed, while typing composes them. Needle and text
// are composed (NFC) and folded once, then compared as they are.
class FoldedNeedle {
public:
    explicit FoldedNeedle(const QString& needle) {
        const QString composed = needle.normalized(QString::NormalizationForm_C);
        folded_.reserve(composed.size());
        for (QChar c : composed) folded_.push_back(fold(c.unicode()));
    }
    // `hay` already folded.
    bool in(std::u16string_view hay) const { return hay.find(folded_) != std::u16string_view::npos; }

    static char16_t fold(char16_t c) {
        if (c < 128) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        return QChar::toCaseFolded(c);
    }
    // Appends the searched text of an item: name, artist, album and genre joined with line
    // ends (so a text typed into the one-line field never matches across two fields), folded.
    static void appendSearchText(const MediaItem& i, std::vector<char16_t>& out) {
        bool first = true;
        for (const CompactText* field : {&i.name, &i.artist, &i.album, &i.genre}) {
            if (!first) out.push_back(u'\n');
            first = false;
            const QString text = *field;
            // Text below the combining marks is composed already (the usual case).
            bool plain = true;
            for (QChar c : text) plain = plain && c.unicode() < 0x300;
            const QString composed = plain ? text : text.normalized(QString::NormalizationForm_C);
            for (QChar c : composed) out.push_back(fold(c.unicode()));
        }
    }

private:
    std::u16string folded_;
};

// The last folded texts made, shared by the runs (one at a time, on the queue's worker).
struct MediaSearch::IndexSlot {
    std::mutex mutex;
    std::shared_ptr<const TextIndex> index;
};

namespace {

int characterCount(const QString& text) {
    int n = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (!(text[k].isLowSurrogate() && k > 0 && text[k - 1].isHighSurrogate())) ++n;
    }
    return n;
}

bool isCategory(const Playlist& p) { return TextCI::contains(p.itemKey, QStringLiteral("categoryPlaylist")); }

// The folded texts of the playlist's candidates: the slot's when they are this
// playlist's, else made now and kept in the slot. Null when `stop` said so meanwhile.
std::shared_ptr<const MediaSearch::TextIndex> textIndexFor(MediaSearch::IndexSlot& slot,
                                                          const std::shared_ptr<Playlist>& playlist,
                                                          const std::function<bool()>& stop) {
    const bool category = isCategory(*playlist);
    const size_t total = category ? playlist->items.size() : playlist->entries.size();
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        const auto& have = slot.index;
        if (have && have->raw == playlist.get() && have->playlist.lock() == playlist && have->category == category &&
            have->ends.size() == total)
            return have;
    }
    auto index = std::make_shared<MediaSearch::TextIndex>();
    index->raw = playlist.get();
    index->playlist = playlist;
    index->category = category;
    index->ends.reserve(total);
    index->text.reserve(total * 48);
    for (size_t k = 0; k < total; ++k) {
        if ((k & 4095) == 0 && stop && stop()) return nullptr;
        const MediaItem* i = category ? playlist->items[k].get()
                                      : (playlist->entries[k] ? playlist->entries[k]->item.get() : nullptr);
        if (i) FoldedNeedle::appendSearchText(*i, index->text);
        index->ends.push_back(static_cast<quint32>(index->text.size()));
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.index = index;
    return index;
}

}  // namespace

MediaSearch::MediaSearch(MediaGrid& grid, GridFiller& filler, MediaListHost& host, QLineEdit& searchText,
                         QWidget* searchClear, QWidget* gridBusyWheel, AppTimer* resultTimer, QObject* parent)
    : QObject(parent),
      grid_(grid),
      filler_(filler),
      host_(host),
      searchText_(searchText),
      searchClear_(searchClear),
      busyWheel_(gridBusyWheel),
      resultTimer_(resultTimer),
      index_(std::make_shared<IndexSlot>()) {
    // A timer of the window's form is bound to its handler by the window.
    if (!resultTimer_) {
        ownTimer_ = std::make_unique<AppTimer>(QStringLiteral("SearchResultTimer"), 30);
        resultTimer_ = ownTimer_.get();
        resultTimer_->setAction([this](AppTimer&) { SearchResultTimer_Action(); });
    }
    log = [](const QString& text, const QString& flags) { Logger::lg(text, flags); };
    filler_.onBusy = [this](bool) { refreshBusy(); };
    // A big playlist's folded texts are made right behind its fill, before any keystroke.
    filler_.afterQueuedFill = [this](const std::shared_ptr<Playlist>& playlist, const std::function<bool()>& dropped) {
        filler_.work().queue(QStringLiteral("SearchIndex"),
                             [slot = index_, playlist, dropped] { textIndexFor(*slot, playlist, dropped); }, {});
    };
}

MediaSearch::~MediaSearch() {
    stop();  // a run still working gives up
    filler_.onBusy = nullptr;
    filler_.afterQueuedFill = nullptr;
}

bool MediaSearch::matches(const MediaItem& item, const QString& needle) {
    std::vector<char16_t> text;
    FoldedNeedle::appendSearchText(item, text);
    return FoldedNeedle(needle).in(std::u16string_view(text.data(), text.size()));
}

// --- handlers ---

bool MediaSearch::selectOneNode() {
    const auto selected = host_.SelectedSidebarPlaylists();
    if (selected.empty()) {
        host_.SelectFirstSidebarNode();
        return true;
    }
    return selected.size() == 1;
}

void MediaSearch::SearchText_TextChange() {
    const QString text = searchText_.text();
    if (searchClear_) searchClear_->setVisible(!text.isEmpty());
    if (SuppressNextSearch) {
        SuppressNextSearch = false;
        return;
    }
    stop();
    SearchString = characterCount(text) < 2 ? tooShortMarker() : text;
    if (host_.SidebarRootCount() == 0) return;
    const auto selected = host_.SelectedSidebarPlaylists();
    if (selected.empty()) {
        host_.SelectFirstSidebarNode();
    } else if (selected.size() > 1) {
        log(QStringLiteral("More than one category/playlist is selected. Please select only one for searching."),
                   QStringLiteral("toUser FontBlue"));
        log(QStringLiteral("To search all media items on the device, select the \"All Media\" category."),
                   QStringLiteral("toUser FontBlue"));
        return;
    }
    if (busyWheel_) busyWheel_->show();
    run();
}

void MediaSearch::SearchText_GotFocus() {
    setTextColor(Qt::black);
    if (searchText_.text().isEmpty()) return;
    if (host_.SidebarRootCount() == 0) return;
    if (!selectOneNode()) return;
    if (busyWheel_) busyWheel_->show();
    stop();
    run();
}

void MediaSearch::SearchText_LostFocus() {
    setTextColor(QColor(110, 110, 110));
    // Giving the field its own text back would only arm SuppressNextSearch: an unchanged
    // text raises no change, so the flag would eat the user's next keystroke.
    const QString text = searchText_.text();
    if (text != searchText_.text()) {
        SuppressNextSearch = true;
        searchText_.setText(text);
    }
}

bool MediaSearch::SearchText_KeyDown(int key) { return key == Qt::Key_Return; }

bool MediaSearch::SearchClear_MouseDown(int, int) {
    searchText_.setText(QString());
    if (searchClear_) searchClear_->hide();
    return false;
}

void MediaSearch::setTextColor(const QColor& color) {
    QPalette p = searchText_.palette();
    p.setColor(QPalette::Text, color);
    searchText_.setPalette(p);
}

// --- the run ---

void MediaSearch::run() {
    stop();
    const QString copied = SearchString;
    const auto selected = host_.SelectedSidebarPlaylists();
    if (selected.size() != 1 || !selected.front()) {
        refreshBusy();
        return;
    }
    const std::shared_ptr<Playlist> playlist = selected.front();
    const bool all = copied == tooShortMarker();
    const GridFiller::Rules rules = filler_.currentRules();
    const MediaGrid::SortOrder sort = grid_.currentSort();
    auto needle = std::make_shared<const FoldedNeedle>(copied);
    const quint64 mine = runNumber_->load();
    auto out = std::make_shared<GridFiller::PreparedRows>();
    const quint64 stylesAsOf = grid_.gridModel().styleRequests();
    running_ = true;
    filler_.work().queue(
        QStringLiteral("SearchThread"),
        [out, playlist, all, rules, sort, needle, slot = index_, number = runNumber_, mine, stylesAsOf] {
            const std::function<bool()> stopped = [&number, mine] { return number->load() != mine; };
            if (stopped()) return;
            std::vector<quint32> positions;
            if (!all) {
                const auto index = textIndexFor(*slot, playlist, stopped);
                if (!index) return;
                quint32 from = 0;
                for (size_t k = 0; k < index->ends.size(); ++k) {
                    if ((k & 4095) == 0 && stopped()) return;
                    const quint32 end = index->ends[k];
                    if (needle->in(std::u16string_view(index->text.data() + from, end - from)))
                        positions.push_back(static_cast<quint32>(k));
                    from = end;
                }
            }
            *out = GridFiller::prepareRows(playlist, all ? nullptr : &positions, rules, sort, stopped);
            out->stylesAsOf = stylesAsOf;
        },
        [self = QPointer<MediaSearch>(this), out, number = runNumber_, mine](bool ok) {
            // A newer keystroke, a stop or a gone window: this result is nobody's.
            if (!self || number->load() != mine) return;
            self->running_ = false;
            if (ok) {
                self->ready_ = std::move(*out);
                self->resultTimer_->setMode(AppTimer::ModeMultiple);
            }
            self->refreshBusy();
        });
    refreshBusy();
}

void MediaSearch::stop() {
    ++*runNumber_;
    running_ = false;
}

void MediaSearch::Cancel() {
    stop();
    ready_.reset();
    resultTimer_->setMode(AppTimer::ModeOff);
    refreshBusy();
}

bool MediaSearch::busy() const { return running_ || ready_.has_value() || filler_.working(); }

void MediaSearch::refreshBusy() {
    const bool now = busy();
    if (busyWheel_) busyWheel_->setVisible(now);
    if (now == lastBusy_) return;
    lastBusy_ = now;
    if (onBusyChanged) onBusyChanged(now);
}

void MediaSearch::SearchResultTimer_Action() {
    if (running_) return;
    resultTimer_->setMode(AppTimer::ModeOff);
    showResult();
    refreshBusy();
}

void MediaSearch::showResult() {
    if (!ready_) return;
    GridFiller::PreparedRows rows = std::move(*ready_);
    ready_.reset();
    // A result of another playlist than the one shown would put its rows under it.
    if (!rows.playlist || rows.playlist != filler_.shownPlaylist()) return;
    grid_.clearSelection();
    const bool wasLocked = grid_.LockDrawing();
    grid_.setLockDrawing(true);
    struct Unlock {
        MediaGrid& g;
        bool was;
        ~Unlock() { g.setLockDrawing(was); }
    } unlock{grid_, wasLocked};
    if (grid_.VScrollValue() > 1) grid_.setVScrollValue(1);
    filler_.applyRows(std::move(rows));
}
