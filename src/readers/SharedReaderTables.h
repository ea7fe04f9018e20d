#pragma once
// Tables and conversions that several device readers share, so that a kind list or a
// time scale is written once. Where the readers differ, the table says so per reader
// instead of each reader keeping its own copy.
#include <QString>
#include <QtGlobal>

#include "readers/SqliteDbReaderCommon.h"

namespace SharedReaderTables {

// The readers whose media-kind lists differ.
enum class KindList {
    IPodSqlite,       // the iPod's Library.itdb: no 37 among the podcasts
    IOSMediaLibrary,  // every iOS media-library reader, below and above iOS 7
    CategoryText,     // MediaItem::categoryText: 8228 also counts as a podcast
    ITunesDB,         // the iTunesDB file: 8228 among the podcasts, no 37 or 1024
};

// The category playlist an item of this media kind is filed under by the given reader.
// Kinds are whole numbers compared exactly (no bit tests); a kind the list lacks, 0 and
// negative kinds included, gives Unknown.
SqliteReaderCommon::Category categoryOf(qint32 mediaKind, KindList list);

// A device's millisecond count as the microseconds of MediaItem::startTime/stopTime.
// Negative counts give 0; 64 bits, so times past 71.6 minutes stay whole.
quint64 microsecondsFromMilliseconds(qint64 milliseconds);

}  // namespace SharedReaderTables
