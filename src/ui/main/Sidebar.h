#pragma once
// The category and playlist sidebar: a flat list of rows, one per category, smart or
// user playlist of the selected device, with separator rows between the blocks. Each row
// carries its Playlist; a separator carries a playlist whose key is "Trenner". The badge
// of a row counts what iTunes (or the target folder) still lacks of its playlist.
#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <vector>

#include "ui/widgets/WindowPictures.h"

class MediaDevice;
class Playlist;

struct SidebarRow {
    std::shared_ptr<Playlist> playlist;
    bool separator = false;
    int BadgeCount = 0;  // 0 or less: no badge
    QColor TextColor;
    QString picture;  // picture name; empty: none
    bool smartOrUser = false;
};

namespace Sidebar {

inline const QString separatorKey() { return QStringLiteral("Trenner"); }
bool isSeparator(const Playlist* playlist);
// The picture table entries of a picture name and of its double-resolution twin.
bool pictureIds(const QString& name, WindowPictures::Id& plain, WindowPictures::Id& twin);

// What a playlist's badge shows: its items (category) or entries (other playlists) that
// the target does not hold yet.
int MissingCount(const Playlist& playlist);

// Refills every playlist's in-target sets from the comparison's marks. While the folder
// target is chosen, items and entries copied to the folder in this run count as held too
// (their marks are not the comparison's and a rebuild would otherwise drop them).
void RecomputeInITunes(MediaDevice& device, bool folderTarget);
// Clears the iTunes marks of every playlist entry of the device: a folder holds no
// playlists, so with the folder target an entry counts as held only once its file is there.
void ForgetEntriesInITunes(MediaDevice& device);

// The picture of a category key (exact key), empty for "Unknown" and anything else.
QString categoryPicture(const QString& itemKey);

struct BuildOptions {
    bool showSmartPlaylists = false;
    // TransferOnlyMissingItems is enabled and ticked: playlists iTunes has are grey.
    bool greyPlaylistsInITunes = false;
    // False while the iTunes library the counts would be measured against is unknown: a
    // count of what it lacks would be every item.
    bool badges = true;
};
// The rows in their order: categories by key (iTunes U and Unknown only when filled), a
// separator, smart playlists by name (when shown) and a separator, user playlists by name.
std::vector<SidebarRow> buildRows(MediaDevice& device, const BuildOptions& options,
                                  const std::shared_ptr<Playlist>& separatorPlaylist);

// Badge geometry in a row of the given size; the label is `labelWidth` pixels wide.
struct Badge {
    int left = 0, width = 0;
    int textLeft = 0, baseline = 0;
};
Badge badgeFor(int labelWidth, int rowWidth, int rowHeight);

// Where a row's name starts (after its picture), and the room it has: up to a small gap
// before the badge (`badge` null: no badge).
constexpr int NameLeft = 32;
constexpr int BadgeGap = 4;
int nameRoom(int rowWidth, const Badge* badge);

// Cuts `full` character by character until the cut text plus "..." fits `available`
// pixels (as `measure` tells); a text that fits comes back whole. Stops at the empty text.
QString shortenText(const QString& full, int available, const std::function<int(const QString&)>& measure);

// The name a row shows before shortening: the prefix goes in front of smart and user
// playlist names only.
QString fullText(const Playlist& playlist, bool prefixTicked, const QString& prefixText);

}  // namespace Sidebar

// The flat row list the sidebar tree shows.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    enum Roles { PlaylistRole = Qt::UserRole + 1, SeparatorRole, BadgeRole };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void setRows(std::vector<SidebarRow> rows);
    void clear();
    const std::vector<SidebarRow>& rows() const { return rows_; }
    SidebarRow* rowAt(int row);
    const SidebarRow* rowAt(int row) const;
    // Tells the views the badges changed (no reset: the selection stays).
    void badgesChanged();

private:
    std::vector<SidebarRow> rows_;
};

// Draws the rows: picture, name shortened beside the badge, the badge; separators as a
// grey line. Reads the prefix box and field through the callbacks while painting.
class SidebarDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarDelegate(QObject* parent = nullptr);
    std::function<bool()> prefixTicked;
    std::function<QString()> prefixText;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
