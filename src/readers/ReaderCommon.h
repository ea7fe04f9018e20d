#pragma once
// What the device database readers share: their progress and pause arithmetic, and the
// window they report to (core/ReadDisplay.h).
#include <QString>

#include "core/ReadDisplay.h"

#include <QtGlobal>
#include <functional>
#include <memory>

class AppConstants;
class AppTimer;

namespace ReaderCommon {

// 0 to 100: the item pass moves the bar to 70, the playlist pass from 70 to 100.
// Integer arithmetic, every division truncated; a count of 0 or less counts as nothing done.
int progress(qint64 itemsRead, qint64 itemCount, qint64 playlistsRead, qint64 playlistCount);

// The count label texts of the two passes end in exactly 15 blanks.
QString countLabelText(const QString& text);

}  // namespace ReaderCommon

class FolderItem;
class IOSDevice;

namespace ReaderCommon {
// Copies an iOS device's own database file into `target`, replacing it; answers
// "copied" or an error text. Unset, the readers copy over the device's AFC connection;
// tests set a stand-in.
using IOSDatabaseCopy = std::function<QString(IOSDevice& device, const FolderItem& target)>;
IOSDatabaseCopy iOSDatabaseCopy();
void setIOSDatabaseCopy(IOSDatabaseCopy copy);

// True when `path` names a regular file, links resolved. Never opens the file, so a FIFO
// or a device named like a database cannot block or feed the read.
bool isRegularFile(const QString& path);

// Copies the regular file `source` into the new file `target` (which must not exist).
// The source is opened without blocking and checked again on the open file, so nothing
// but a regular file is ever read; nothing is written beside the source. False with
// `error` set, and no target left, when either side fails.
bool copyRegularFile(const QString& source, const QString& target, QString* error);

// The folder the readers keep their local copies in: `preferred` when set, else the
// program's temporary folder (of `constants`, when there are any); made when missing. Null, with `error` set to a message
// naming the folder, when there is none or it cannot be made (nothing is written
// elsewhere then).
FolderItem temporaryFolder(const FolderItem& preferred, const AppConstants* constants, QString* error);

// The window the readers report to; nullptr when none is registered.
inline std::shared_ptr<ReadDisplay> readDisplay() { return ReadDisplay::current(); }
inline void setReadDisplay(std::shared_ptr<ReadDisplay> display) { ReadDisplay::setCurrent(std::move(display)); }
}  // namespace ReaderCommon
