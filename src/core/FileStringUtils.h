#pragma once
// Small shared file and text operations. Text tests and cuts ignore letter case;
// positions are 0-based.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/FolderItem.h"

class TextMeasurer;

namespace FileStringUtils {

QString dateTimeText(const QDateTime& date);  // "2014.03.07 09:05:00"

// Deletes a file or folder (recursively) without a shell. Refuses an empty or relative
// path, "/", the home folder, the program's own folder, and anything outside the folders
// the program owns (see allowedDeleteRoots) unless it lies inside `extraRoot`.
bool dfiif(const FolderItem& item, const FolderItem& extraRoot = FolderItem());
// The folders below which dfiif may delete: the temporary folder, the log and preference
// folders, the system temporary folder; the caller adds its target folder as extraRoot.
QList<FolderItem> allowedDeleteRoots();
void addAllowedDeleteRoot(const FolderItem& folder);  // e.g. a transfer target base

QList<FolderItem> folder_list(const FolderItem& folder, const QString& filter, bool recursive, bool skipHidden);
bool folder_canWrite(const FolderItem& testFile);
QString file_extension(const FolderItem& file);
// The system's words for an error number ("No space left on device").
QString errnoText(int err);
// Makes `folder` with its missing parents; why this user cannot keep files in it, empty
// when it can. Root ignores permissions, not a read-only mount: both answer through access().
QString whyFolderUnusable(const FolderItem& folder);
QString file_nameWithoutExtension(const FolderItem& file);
// The same operations on a bare name.
QString name_extension(const QString& name);
QString name_withoutExtension(const QString& name);
FolderItem file_unique(const FolderItem& file, const QString& mode);
// The name without its extension, a blank, the current date and time ("2014.05.06 10_11_12"),
// the extension: the name a copy gets while its own is taken.
QString name_dateStamped(const QString& name);
// An SQLite database file and the files SQLite keeps beside it (write-ahead log, its
// index, rollback journal): whoever deletes the database deletes them all, or a stale log
// would be replayed into the next file.
QStringList sqliteFilesOf(const QString& path);

bool contains(const QString& text, const QString& part);
bool endsWith(const QString& text, const QString& part);
bool startsWith(const QString& text, const QString& part, bool caseSensitive = false);
QStringList splitLines(const QString& text, const QString& separator);
QString textBetween(const QString& text, const QString& startMarker, const QString& endMarker, bool trim);
QString textAfter(const QString& text, const QString& marker);
QString textBefore(const QString& text, const QString& marker);

// Wrapped height, rounded up to whole lines (see the rounding rule in the .cpp).
int textHeight(const QString& text, int width, const QString& fontName, int fontSize, bool bold);
int roundTextHeight(int wrappedHeight, int lineHeight);
void setTextMeasurer(std::shared_ptr<TextMeasurer> measurer);

// Clock used by file_unique's date stamp; tests install a fake.
void setClock(std::function<QDateTime()> clock);
QDateTime now();

}  // namespace FileStringUtils
