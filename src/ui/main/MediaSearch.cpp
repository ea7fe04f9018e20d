#include "ui/main/MediaSearch.h"

#include <QPalette>
#include <QTimer>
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

namespace {

int characterCount(const QString& text) {
    int n = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        if (!(text[k].isLowSurrogate() && k > 0 && text[k - 1].isHighSurrogate())) ++n;
    }
    return n;
}

}  // namespace

void MediaSearch::Result::clear() {
    playlist.reset();
    category = false;
    positions.clear();
    keys.clear();
}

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
      job_(new QTimer(this)) {
    // A timer of the window's form is bound to its handler by the window.
    if (!resultTimer_) {
        ownTimer_ = std::make_unique<AppTimer>(QStringLiteral("SearchResultTimer"), 30);
        resultTimer_ = ownTimer_.get();
        resultTimer_->setAction([this](AppTimer&) { SearchResultTimer_Action(); });
    }
    log = [](const QString& text, const QString& flags) { Logger::lg(text, flags); };
    job_->setInterval(0);
    connect(job_, &QTimer::timeout, this, [this] { safeCall(QStringLiteral("SearchThread"), [this] { slice(); }); });
}

MediaSearch::~MediaSearch() = default;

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

// --- the job ---

void MediaSearch::run() {
    stop();
    const QString copied = SearchString;
    const auto selected = host_.SelectedSidebarPlaylists();
    if (selected.size() != 1 || !selected.front()) return;
    result_.clear();
    result_.playlist = selected.front();
    category_ = TextCI::contains(result_.playlist->itemKey, QStringLiteral("categoryPlaylist"));
    result_.category = category_;
    const size_t total = category_ ? result_.playlist->items.size() : result_.playlist->entries.size();
    if (index_.raw != result_.playlist.get() || index_.playlist.lock() != result_.playlist ||
        index_.category != category_ || index_.ends.size() > total) {
        index_ = SearchIndex{};
        index_.playlist = result_.playlist;
        index_.raw = result_.playlist.get();
        index_.category = category_;
    }
    all_ = copied == tooShortMarker();
    auto prefs = App::Prefs();
    grey_ = prefs && prefs->showExistingItemsInGreyF();
    needleFolded_ = std::make_shared<FoldedNeedle>(copied);
    next_ = 0;
    running_ = true;
    job_->start();
}

void MediaSearch::stop() {
    running_ = false;
    job_->stop();
}

void MediaSearch::Cancel() {
    stop();
    resultTimer_->setMode(AppTimer::ModeOff);
    if (busyWheel_) busyWheel_->hide();
}

bool MediaSearch::candidateMatches(size_t position) {
    const Playlist& p = *result_.playlist;
    // Fold the candidates up to this one into the index.
    while (index_.ends.size() <= position) {
        const size_t k = index_.ends.size();
        const MediaItem* i = category_ ? p.items[k].get() : (p.entries[k] ? p.entries[k]->item.get() : nullptr);
        if (i) FoldedNeedle::appendSearchText(*i, index_.text);
        index_.ends.push_back(static_cast<quint32>(index_.text.size()));
    }
    const size_t from = position == 0 ? 0 : index_.ends[position - 1];
    const std::u16string_view text(index_.text.data() + from, index_.ends[position] - from);
    return needleFolded_->in(text);
}

void MediaSearch::slice() {
    if (!running_) return;
    const Playlist& p = *result_.playlist;
    const size_t total = category_ ? p.items.size() : p.entries.size();
    const size_t end = std::min(total, next_ + static_cast<size_t>(std::max(sliceSize, 1)));
    if (all_) {
        result_.positions.reserve(total);
        result_.keys.reserve(static_cast<qsizetype>(total));
    }
    for (; next_ < end; ++next_) {
        const void* object = category_ ? static_cast<const void*>(p.items[next_].get()) : p.entries[next_].get();
        if (!object) continue;
        if (!all_) {
            if (!candidateMatches(next_)) continue;
            // Items held by iTunes are not shown at all unless grey display is on.
            const bool held = category_ ? p.items[next_]->inITunes.load() : p.entries[next_]->inITunes.load();
            if (held && !grey_) continue;
        }
        result_.positions.push_back(static_cast<quint32>(next_));
        result_.keys.insert(object);
    }
    if (next_ >= total) finish();
}

void MediaSearch::finish() {
    stop();
    resultTimer_->setMode(AppTimer::ModeMultiple);
}

void MediaSearch::SearchResultTimer_Action() {
    if (running_) return;
    auto done = [this] {
        resultTimer_->setMode(AppTimer::ModeOff);
        if (busyWheel_) busyWheel_->hide();
    };
    // A result of another playlist than the one shown would put its rows under it.
    if (!result_.playlist || result_.playlist != filler_.shownPlaylist()) {
        done();
        return;
    }
    GridModel& model = grid_.gridModel();
    grid_.clearSelection();
    const int sortColumn = grid_.SortIndicatorColumn();
    const bool wasLocked = grid_.LockDrawing();
    grid_.setLockDrawing(true);
    {
        struct Unlock {
            MediaGrid& g;
            bool was;
            ~Unlock() { g.setLockDrawing(was); }
        } unlock{grid_, wasLocked};
        if (grid_.VScrollValue() > 1) grid_.setVScrollValue(1);
        const GridFiller::Rules rules = filler_.currentRules();
        std::vector<std::unique_ptr<GridRow>> added;
        const Playlist& p = *result_.playlist;
        model.reserveRowByItem(static_cast<int>(result_.positions.size()));
        for (quint32 k : result_.positions) {
            std::unique_ptr<GridRow> row;
            if (result_.category) {
                if (k >= p.items.size() || model.RowByItem(p.items[k].get())) continue;
                row = std::make_unique<GridRow>(p.items[k]);
            } else {
                if (k >= p.entries.size() || model.RowByItem(p.entries[k].get())) continue;
                row = std::make_unique<GridRow>(p.entries[k]);
            }
            if (filler_.FillGridRow(*row, rules)) added.push_back(std::move(row));
        }
        const QSet<const void*>& keys = result_.keys;
        model.filterAndAppend([&keys](const GridRow& r) { return keys.contains(r.object()); }, std::move(added));
    }
    grid_.Sort(sortColumn);
    if (!running_) done();
}
