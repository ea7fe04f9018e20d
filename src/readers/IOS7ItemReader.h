#pragma once
// The item passes of the iOS media library for iOS 7 and for iOS 8 and later. Both read
// the table item with, for every row, the row's extra, album, artist, composer,
// statistics, genre and location rows; the iOS 7 pass also reads the location kind (its
// kind text and protection flag), which the library of iOS 8 and later no longer needs.
//
// Where every joined table is keyed by its integer key (as on the devices), the pass is
// one statement: the item rows LEFT JOINed to those tables. Otherwise (a view, a key that
// is not unique, a missing table or column) each per-row select is prepared once per pass
// and run with its key bound. Either way the database is closed however the pass ends,
// and a joined row that is missing contributes nothing: the item keeps its defaults for
// that table.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

#include "readers/MediaLibraryReader.h"
#include "readers/SqliteDbReaderCommon.h"

class MediaItem;

// The column tables: for each joined table, which column fills which item field. Columns
// are matched by their exact name; every value comes in as its text.
namespace IOSItemColumns {

enum class Table { Item, BaseLocation, Album, AlbumArtist, ItemArtist, Composer, Genre, ItemStats, ItemExtra, Count };

// What one item row keeps between its passes: the folder of the media file, set by the
// base_location pass and used by the item_extra pass.
struct RowState {
    QString basePath;
    QString refusedLocation;  // not null: a location refused as unsafe, for the log
};

// Seconds since 2001-01-01 as the reader's date text (empty for 0).
using DateText = std::function<QString(qint32 seconds)>;

// The record set's name in the unread-column log line ("rsTableItem", ...).
QString recordSetName(Table table);

// Carries the value of the column into the item; false when the table has no rule for
// the column (it is not read).
bool apply(Table table, const QString& column, const QString& value, MediaItem& item, RowState& row,
           const DateText& dateText);
bool hasRule(Table table, const QString& column);

// The rule of a column, for passes that resolve their columns once; nullptr when unread.
struct ColumnRule;
const ColumnRule* ruleFor(Table table, const QString& column);
void applyRule(const ColumnRule& rule, const QString& value, MediaItem& item, RowState& row, const DateText& dateText);
// Whole-number columns can be handed their number as SQLite reads it, which for a plain
// integer, a fraction, an empty text or NULL is what the text conversion gives.
bool takesWholeNumber(const ColumnRule& rule);
void applyRule(const ColumnRule& rule, qint64 value, MediaItem& item, RowState& row, const DateText& dateText);

// The log-file line of an unread column: "Not read(rsTableItem): item_pid: 42: 8"
// (every value is read as text, type code 8).
QString unreadLine(Table table, const QString& column, const QString& value);

// Text to number as the passes convert it: a plain integer as it is; an empty or
// non-numeric text gives 0; a fraction drops its fraction; a number beyond the field's
// range gives the nearest value the field holds.
quint32 toUInt32(const QString& text);
qint32 toInt32(const QString& text);
quint64 toUInt64(const QString& text);
double toDouble(const QString& text);

}  // namespace IOSItemColumns

// The iOS 7 pass. The iOS 8 pass below is the same without the location-kind step.
class IOS7ItemReader : public MediaLibraryItemReader {
public:
    IOS7ItemReader() : IOS7ItemReader(true) {}

    // Reads every row of the table item into the reader's device; reports its own
    // failures and returns normally.
    void readItems(MediaLibraryReader& reader) override;

    // Installs both passes: IOS7 and IOS8AndLater.
    static void registerReaders();

    // Statements prepared by the last pass of this object (the joined item query and its
    // count, or the item queries and each per-row select once), and the same for the last
    // pass run by any object.
    int prepareCount() const { return prepares_; }
    static int lastPrepareCount() { return lastPrepares_.load(); }

    // The item reader's name in exception reports and the log.
    static QString methodName();

protected:
    explicit IOS7ItemReader(bool locationKindStep) : locationKindStep_(locationKindStep) {}

private:
    struct Pass;
    void run(MediaLibraryReader& reader, Pass& pass);
    bool runJoined(MediaLibraryReader& reader, Pass& pass, const SqliteReaderCommon::CategoryPlaylists& categories);
    void runPerRow(MediaLibraryReader& reader, Pass& pass, const SqliteReaderCommon::CategoryPlaylists& categories);
    static void finishItem(MediaLibraryReader& reader, const SqliteReaderCommon::CategoryPlaylists& categories,
                           const std::shared_ptr<MediaItem>& item, const QString& basePath,
                           const QString& refusedLocation);

    bool locationKindStep_;
    int prepares_ = 0;
    static std::atomic<int> lastPrepares_;
};

// The pass for iOS 8 and later: no location kind, so no kind text and nothing protected.
class IOS8ItemReader : public IOS7ItemReader {
public:
    IOS8ItemReader() : IOS7ItemReader(false) {}
};
