#pragma once
// What each mounted volume holds of an iPod's folders, asked for the device scan with a
// bound. The volumes are asked on lanes, threads that nobody joins (counted as
// core/DriveLook.h's looks): a drive that stopped answering (a FUSE daemon stopped, an
// encrypted folder over an sshfs whose link hangs) blocks a lane, never the scan, so the
// phones and the other drives are listed at once. Such a volume is left behind, named once
// in the log, and not asked again until its question returns; the next scan takes that late
// answer as the volume's (a drive slower than the bound is listed), and the window's volume
// watch asks for that scan (`leftBehindAnswers`).
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <chrono>

#include "platform/volumes/MountTable.h"

class QuittingFlag;

namespace VolumeLook {

// How long a scan waits for the volumes it asks.
inline constexpr std::chrono::milliseconds kBound{2000};

// What a volume holds below its mount point.
struct Holds {
    bool deviceFolder = false;  // iPod_Control/Device is a folder: a disk-mode iPod
    bool device = false;        // something is named iPod_Control/Device
    bool iTunes = false;        // something is named iPod_Control/iTunes
};

struct Answers {
    // The mounted volumes (no kernel or network file system), each mount point once, in
    // the mount table's order; "/", "/home" and "/net" among them are never asked.
    QList<MountEntry> volumes;
    QHash<QString, Holds> answered;  // by mount point
    QSet<QString> silent;            // mount points (clean) of the volumes left behind

    // Nothing for a volume that did not answer.
    Holds of(const QString& mountPoint) const { return answered.value(mountPoint); }
    bool isSilent(const QString& path) const;
    // The mount points that answered holding iPod_Control/Device as a folder.
    QSet<QString> holdingDeviceFolder() const;
};

// Asks every mounted volume and waits for the answers until `bound` has passed or the quit
// begins; a volume whose earlier question has not returned is not asked again. Calls are
// taken one at a time. With `nameSilent` false a volume left behind is not named in the log
// (the stand-in, whose log is the program's: the program names it).
Answers ask(QuittingFlag& quit, std::chrono::milliseconds bound = kBound, bool nameSilent = true);

// True when a volume left behind has answered since: a scan should take it up. Never
// waits; false while an ask runs, as that ask takes it up itself.
bool leftBehindAnswers();

}  // namespace VolumeLook
