#include "ui/main/MediaSearch.h"

#include <QPalette>
#include <QTimer>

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

namespace {

const QString lineEnd = QStringLiteral("\n");

bool needsJoinedText(const QString& needle) {
    return needle.contains(QLatin1Char('\n')) || needle.contains(QLatin1Char('\r'));
}

// One case-insensitive substring test over the four fields joined with line ends. A needle
// without a line end cannot span two fields, so the fields are tested one by one without
// building the joined text.
bool fieldsMatch(const MediaItem& i, const QStringMatcher& matcher, bool joined) {
    if (joined) {
        const QString text = i.name + lineEnd + i.artist + lineEnd + i.album + lineEnd + i.genre;
        return matcher.indexIn(text) >= 0;
    }
    return matcher.indexIn(i.name) >= 0 || matcher.indexIn(i.artist) >= 0 || matcher.indexIn(i.album) >= 0 ||
           matcher.indexIn(i.genre) >= 0;
}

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
    items.clear();
    entries.clear();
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
    if (!resultTimer_) {
        ownTimer_ = std::make_unique<AppTimer>(QStringLiteral("SearchResultTimer"), 30);
        resultTimer_ = ownTimer_.get();
    }
    resultTimer_->setAction([this](AppTimer&) { SearchResultTimer_Action(); });
    log = [](const QString& text, const QString& flags) { Logger::lg(text, flags); };
    job_->setInterval(0);
    connect(job_, &QTimer::timeout, this, [this] { safeCall(QStringLiteral("SearchThread"), [this] { slice(); }); });
}

MediaSearch::~MediaSearch() {
    if (!ownTimer_ && resultTimer_) resultTimer_->setAction({});
}

bool MediaSearch::matches(const MediaItem& item, const QString& needle) {
    return fieldsMatch(item, QStringMatcher(needle, Qt::CaseInsensitive), needsJoinedText(needle));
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
    all_ = copied == tooShortMarker();
    auto prefs = App::Prefs();
    grey_ = prefs && prefs->showExistingItemsInGreyF();
    needle_ = copied;
    matcher_ = QStringMatcher(copied, Qt::CaseInsensitive);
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

void MediaSearch::slice() {
    if (!running_) return;
    const Playlist& p = *result_.playlist;
    const bool joined = needsJoinedText(needle_);
    const size_t total = category_ ? p.items.size() : p.entries.size();
    const size_t end = std::min(total, next_ + static_cast<size_t>(std::max(sliceSize, 1)));
    for (; next_ < end; ++next_) {
        if (category_) {
            const auto& item = p.items[next_];
            if (!item) continue;
            if (!all_ && ((item->inITunes.load() && !grey_) || !fieldsMatch(*item, matcher_, joined))) continue;
            result_.items.push_back(item);
            result_.keys.insert(item.get());
        } else {
            const auto& entry = p.entries[next_];
            if (!entry) continue;
            if (!all_) {
                if (entry->inITunes.load() && !grey_) continue;
                if (!entry->item || !fieldsMatch(*entry->item, matcher_, joined)) continue;
            }
            result_.entries.push_back(entry);
            result_.keys.insert(entry.get());
        }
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
        for (const auto& item : result_.items) {
            if (model.RowByItem(item.get())) continue;
            auto row = std::make_unique<GridRow>(item);
            if (filler_.FillGridRow(*row, rules)) added.push_back(std::move(row));
        }
        for (const auto& entry : result_.entries) {
            if (model.RowByItem(entry.get())) continue;
            auto row = std::make_unique<GridRow>(entry);
            if (filler_.FillGridRow(*row, rules)) added.push_back(std::move(row));
        }
        const QSet<const void*>& keys = result_.keys;
        model.filterAndAppend([&keys](const GridRow& r) { return keys.contains(r.object()); }, std::move(added));
    }
    grid_.Sort(sortColumn);
    if (!running_) done();
}
