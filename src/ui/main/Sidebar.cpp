/*
 * Turns a device's playlists into sidebar rows and paints them. buildRows gathers the playlists,
 * sorts them by group and returns finished rows; SidebarModel owns these rows, and SidebarDelegate
 * reads them directly from the model to draw picture, name and badge. The badge numbers rest on
 * the copied sets that RecomputeInITunes fills, and they are stored in the rows when these are
 * built, so refreshing the sets alone changes no badge. The layout helpers work on plain numbers
 * and a measuring function, without a painter.
 */
#include "ui/main/Sidebar.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <mutex>

#include "core/TextCI.h"
#include "devices/MediaDevice.h"
#include "model/Playlist.h"
#include "ui/widgets/WindowPictures.h"

namespace Sidebar {

bool isSeparator(const Playlist* playlist) { return playlist && playlist->itemKey == separatorKey(); }

// Category playlists are counted by their items, all others by their entries: 120 items with 45
// copied give 75. Both sizes are made signed before subtracting, so a copied set larger than the
// list gives a negative number, which draws no badge, instead of wrapping round.
int MissingCount(const Playlist& playlist) {
    if (TextCI::contains(playlist.itemKey, QStringLiteral(" categoryPlaylist:")))
        return static_cast<int>(playlist.items.size()) - static_cast<int>(playlist.copiedItems.count());
    return static_cast<int>(playlist.entries.size()) - static_cast<int>(playlist.copiedEntries.count());
}

void RecomputeInITunes(MediaDevice& device, bool folderTarget) {
    // Held over the whole loop, so code that takes the same lock finds the sets of all playlists
    // either old or new, never mixed.
    std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
    const QString copied = QStringLiteral("copied");
    for (const auto& playlist : device.PlaylistsByKeySnapshot()) {
        Playlist* p = playlist.get();
        if (!p) continue;
        // Each set is made aside and put in at once: a count taken meanwhile (the count
        // line, while this runs on the list's worker) sees the old set, not a half one.
        QHash<const MediaItem*, std::shared_ptr<MediaItem>> items;
        // For a folder target a copyStatus of "copied" counts as well as the inITunes flag. The
        // hash is keyed by address, and its shared pointer keeps the item alive, so that address
        // can't be reused by another item while it is in the set.
        for (const auto& item : p->items) {
            if (item && (item->inITunes.load() || (folderTarget && item->copyStatus.get() == copied)))
                items.insert(item.get(), item);
        }
        QHash<const PlaylistEntry*, std::shared_ptr<PlaylistEntry>> entries;
        for (const auto& e : p->entries) {
            if (e && (e->inITunes.load() || (folderTarget && e->copyStatus.get() == copied))) entries.insert(e.get(), e);
        }
        p->copiedItems.assign(std::move(items));
        p->copiedEntries.assign(std::move(entries));
    }
}

// Clears only the flags of the entries. The items' flags and the copied sets stay as they are, so
// MissingCount gives the same numbers until RecomputeInITunes runs.
void ForgetEntriesInITunes(MediaDevice& device) {
    std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
    for (const auto& playlist : device.PlaylistsByKeySnapshot()) {
        if (!playlist) continue;
        for (const auto& e : playlist->entries)
            if (e) e->inITunes = false;
    }
}

QString categoryPicture(const QString& itemKey) {
    // Built once, on the first call. The key must match exactly, including case; any other key,
    // such as that of the "990" category, gives an empty name, which the delegate takes as no
    // picture.
    static const QHash<QString, QString> pictures{
        {QStringLiteral("200 categoryPlaylist: All Media"), QStringLiteral("icon_all_media")},
        {QStringLiteral("300 categoryPlaylist: All Music"), QStringLiteral("icon_music")},
        {QStringLiteral("400 categoryPlaylist: All Music Videos"), QStringLiteral("icon_music")},
        {QStringLiteral("500 categoryPlaylist: All Movies"), QStringLiteral("icon_movies")},
        {QStringLiteral("600 categoryPlaylist: All TV Shows"), QStringLiteral("icon_tv_shows")},
        {QStringLiteral("700 categoryPlaylist: All Podcasts"), QStringLiteral("icon_podcasts")},
        {QStringLiteral("800 categoryPlaylist: All iTunes U"), QStringLiteral("icon_itunes_u")},
        {QStringLiteral("900 categoryPlaylist: All Books"), QStringLiteral("icon_books")},
        {QStringLiteral("950 categoryPlaylist: All Voice Memos"), QStringLiteral("icon_notes")},
    };
    return pictures.value(itemKey);
}

// The table entries of a picture name and of its double-resolution twin.
bool pictureIds(const QString& name, WindowPictures::Id& plain, WindowPictures::Id& twin) {
    // For "icon_music" the table must hold both "icon_music" and "icon_music2x". With only one of
    // them the result is false although one output may already be written, so use the ids only
    // after true.
    bool foundPlain = false, foundTwin = false;
    for (int i = 0; i < WindowPictures::kCount; ++i) {
        const auto id = static_cast<WindowPictures::Id>(i);
        const QString accessor = QString::fromLatin1(WindowPictures::entry(id).accessor);
        if (accessor == name) plain = id, foundPlain = true;
        if (accessor == name + QStringLiteral("2x")) twin = id, foundTwin = true;
    }
    return foundPlain && foundTwin;
}

namespace {
const QColor kLight(0xEC, 0xEC, 0xEC);
const QColor kGrey(0x7E, 0x7E, 0x7E);

void sortByName(std::vector<std::shared_ptr<Playlist>>& list) {
    // Stable, so names that differ only in case keep the order they came in.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return QString::compare(a->name.get(), b->name.get(), Qt::CaseInsensitive) < 0;
    });
}

// The playlist must not be null. A BadgeCount of 0 means no badge, which is how switched-off
// badges are passed on.
SidebarRow playlistRow(const std::shared_ptr<Playlist>& p, const QString& picture, const BuildOptions& options) {
    SidebarRow row;
    row.playlist = p;
    row.BadgeCount = options.badges ? MissingCount(*p) : 0;
    row.picture = picture;
    row.smartOrUser = true;
    row.TextColor = (options.greyPlaylistsInITunes && p->inITunes.load()) ? kGrey : kLight;
    return row;
}

// The separator rows of one build share the playlist passed in; the model and the delegate decide
// by the row's separator flag, not by that playlist.
SidebarRow separatorRow(const std::shared_ptr<Playlist>& separatorPlaylist) {
    SidebarRow row;
    row.playlist = separatorPlaylist;
    row.separator = true;
    return row;
}
}  // namespace

std::vector<SidebarRow> buildRows(MediaDevice& device, const BuildOptions& options,
                                  const std::shared_ptr<Playlist>& separatorPlaylist) {
    std::vector<std::shared_ptr<Playlist>> categories, smart, user;
    {
        // The lock covers only the gathering; the copied shared pointers keep the playlists alive
        // for the sorting and row building after it.
        std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
        for (const auto& p : device.PlaylistsByKeySnapshot()) {
            if (!p) continue;
            if (TextCI::contains(p->itemKey, QStringLiteral("categoryPlaylist"))) {
                // These two categories are left out when they have no items; the other categories
                // appear even when empty. The category test comes before isSmart, so a category
                // can't land in the smart group.
                const bool optional = TextCI::contains(p->itemKey, QStringLiteral("990 categoryPlaylist: All Unknown")) ||
                                      TextCI::contains(p->itemKey, QStringLiteral("800 categoryPlaylist: All iTunes U"));
                if (optional && p->items.empty()) continue;
                categories.push_back(p);
            } else if (p->isSmart) {
                smart.push_back(p);
            } else {
                user.push_back(p);
            }
        }
    }
    // Keys are compared as text, so the order comes from their leading numbers: "200 ..." before
    // "950 ...". This works while the numbers have the same count of digits.
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a->itemKey < b->itemKey; });
    sortByName(smart);
    sortByName(user);

    std::vector<SidebarRow> rows;
    // The 2 is for the two possible separators.
    rows.reserve(categories.size() + smart.size() + user.size() + 2);
    for (const auto& p : categories) {
        SidebarRow row;
        row.playlist = p;
        row.BadgeCount = options.badges ? MissingCount(*p) : 0;
        row.TextColor = kLight;
        row.picture = categoryPicture(p->itemKey);
        rows.push_back(row);
    }
    // A separator is added only behind a group that has rows, so two lines never meet. With 3
    // categories, no smart and 2 user playlists the list has 3 + 1 + 2 = 6 rows.
    if (!categories.empty()) rows.push_back(separatorRow(separatorPlaylist));
    if (options.showSmartPlaylists) {
        for (const auto& p : smart) rows.push_back(playlistRow(p, QStringLiteral("icon_smart_playlist"), options));
        if (!smart.empty()) rows.push_back(separatorRow(separatorPlaylist));
    }
    for (const auto& p : user) rows.push_back(playlistRow(p, QStringLiteral("icon_playlist"), options));
    return rows;
}

// Positions count from the row's own left and top edge. A label 7 wide in a row of 200 by 22 gives
// width 20, left 175, textLeft 181 and baseline 14; a label 4 wide gets the minimum width of 18.
Badge badgeFor(int labelWidth, int rowWidth, int rowHeight) {
    Badge b;
    b.width = std::max(18, labelWidth + 13);
    b.left = rowWidth - b.width - 5;
    b.textLeft = b.left + (b.width - labelWidth) / 2;
    b.baseline = rowHeight / 2 + 11 / 2 - 2;
    return b;
}

// The result may be negative in a very narrow row; shortenText then cuts the whole name away.
int nameRoom(int rowWidth, const Badge* badge) {
    // Without a badge: the width less 34. With one, the name ends before it: measured from
    // the row's width it would run into the badge by a few pixels.
    return badge ? badge->left - BadgeGap - NameLeft : rowWidth - 34;
}

QString shortenText(const QString& full, int available, const std::function<int(const QString&)>& measure) {
    QString text = full;
    int width = measure(text);
    bool cut = false;
    // The whole name is measured without dots, so one that just fits stays uncut; after the first
    // cut the dots count too. At 10 per character and 60 available, "Holiday" (70) shrinks until
    // "Hol..." measures 60. If nothing fits, the dots alone are returned, even when they are wider
    // than the room.
    while (available < width && !text.isEmpty()) {
        text.chop(1);
        cut = true;
        width = measure(text + QStringLiteral("..."));
    }
    return cut ? text + QStringLiteral("...") : text;
}

// Categories keep their plain name even when the prefix is ticked.
QString fullText(const Playlist& playlist, bool prefixTicked, const QString& prefixText) {
    const QString name = playlist.name.get();
    if (prefixTicked && !TextCI::contains(playlist.itemKey, QStringLiteral("categoryPlaylist"))) return prefixText + name;
    return name;
}

}  // namespace Sidebar

int SidebarModel::rowCount(const QModelIndex& parent) const {
    // A row has no children, so the list stays flat.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
    const SidebarRow* r = rowAt(index.row());
    if (!r || !index.isValid()) return {};
    switch (role) {
        case Qt::DisplayRole:
            return r->separator || !r->playlist ? QString() : r->playlist->name.get();
        case Qt::ForegroundRole:
            return r->TextColor.isValid() ? QVariant(r->TextColor) : QVariant();
        case PlaylistRole:
            // A raw pointer, kept alive by the row's shared pointer: don't count on it after the
            // next setRows or clear.
            return QVariant::fromValue(static_cast<void*>(r->playlist.get()));
        case SeparatorRole:
            return r->separator;
        case BadgeRole:
            return r->BadgeCount;
        default:
            return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// A full reset makes views drop their selection and makes pointers from rowAt invalid. When only
// the numbers changed, use badgesChanged instead.
void SidebarModel::setRows(std::vector<SidebarRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void SidebarModel::clear() { setRows({}); }

// Null when out of range. Writing through the pointer notifies no view, so call badgesChanged
// after changing a BadgeCount.
SidebarRow* SidebarModel::rowAt(int row) {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

const SidebarRow* SidebarModel::rowAt(int row) const {
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

void SidebarModel::badgesChanged() {
    // Without rows the last index would be -1, which is no valid range to announce.
    if (rows_.empty()) return;
    // The display role goes along because the badge's width also decides where the name is cut.
    Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1), {BadgeRole, Qt::DisplayRole});
}

SidebarDelegate::SidebarDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(22);
    return s;
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Needs the view to sit directly on a SidebarModel: with a proxy model between them the cast
    // gives null and nothing is painted.
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    const SidebarRow* row = model ? model->rowAt(index.row()) : nullptr;
    if (!row) return;
    const QRect r = option.rect;
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) painter->fillRect(r, option.palette.highlight());
    if (row->separator) {
        const int h = r.top() + r.height() / 2;
        painter->setPen(QColor(0x82, 0x82, 0x82));
        painter->drawLine(r.left() + 10, h, r.right() - 10, h);
        painter->restore();
        return;
    }
    QFont badgeFont = option.font;
    badgeFont.setPixelSize(11);
    badgeFont.setBold(true);
    Sidebar::Badge badge;
    // Zero and negative counts draw no badge, and nameRoom below then gets null, so the name may
    // use the wider room.
    if (row->BadgeCount > 0) {
        const QString label = QString::number(row->BadgeCount);
        const QFontMetrics fm(badgeFont);
        badge = Sidebar::badgeFor(fm.horizontalAdvance(label), r.width(), r.height());
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        // On a selected row the colours swap: a white pill with digits in the highlight colour,
        // which stays visible on the highlighted background.
        painter->setBrush(selected ? QColor(Qt::white) : QColor(0x85, 0x94, 0xA4));
        QPainterPath path;
        path.addRoundedRect(QRectF(r.left() + badge.left, r.top() + 3, badge.width, 14), 6.5, 6.5);
        painter->drawPath(path);
        painter->setFont(badgeFont);
        painter->setPen(selected ? option.palette.highlight().color() : QColor(Qt::white));
        painter->drawText(QPoint(r.left() + badge.textLeft, r.top() + badge.baseline), label);
    }
    // Picture, then the name shortened to the room beside the badge.
    int x = r.left() + 6;
    if (!row->picture.isEmpty()) {
        WindowPictures::Id plain{}, twin{};
        if (Sidebar::pictureIds(row->picture, plain, twin)) {
            const int h = WindowPictures::entry(plain).height;
            // Centred by the plain picture's height: 16 in a row of 22 starts 3 below the top.
            // Without a paint device the scale is taken as 1.0.
            WindowPictures::drawForScale(*painter, QPoint(x, r.top() + (r.height() - h) / 2), plain, twin,
                                         painter->device() ? painter->device()->devicePixelRatioF() : 1.0);
        }
    }
    // Fixed, so names line up whether or not a picture was drawn.
    x = r.left() + Sidebar::NameLeft;
    const int available = Sidebar::nameRoom(r.width(), row->BadgeCount > 0 ? &badge : nullptr);
    // Both callbacks are optional and are asked on every paint, so a changed prefix shows at the
    // next repaint without rebuilding the rows.
    const QString full = row->playlist
                             ? Sidebar::fullText(*row->playlist, prefixTicked && prefixTicked(),
                                                 prefixText ? prefixText() : QString())
                             : QString();
    const QFontMetrics fm(option.font);
    const QString shown = Sidebar::shortenText(full, available, [&](const QString& t) { return fm.horizontalAdvance(t); });
    // The badge may have left its bold font in the painter; the name must be drawn in the font it
    // was measured with, or the cut would not fit.
    painter->setFont(option.font);
    painter->setPen(selected ? option.palette.highlightedText().color()
                             : (row->TextColor.isValid() ? row->TextColor : option.palette.text().color()));
    painter->drawText(QRect(x, r.top(), std::max(0, r.right() - x), r.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    painter->restore();
}
