#pragma once
// Disk-mode iPods and iPod shuffles: finding them, locating their database, registering
// them in the shared device list, and ejecting them. Main thread only, except the probing
// halves of a scan (see ScanProbe).
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "core/CIDictionary.h"
#include "core/FolderItem.h"
#include "platform/ipod/IPodFramework.h"

class DeviceLayer;
class IPodDiskDevice;

namespace IPodLink {

// A registered device's value in KnownIPods: the framework's reference of an iPod it
// reported (its lock is held), or a text ("iPod Shuffle"; "ich bin frei" once released).
using KnownValue = std::variant<QString, IPodRef>;

// The registration dictionaries (created by the first scan; empty until then).
CIDictionary<KnownValue>& KnownIPods();
CIDictionary<QString>& KnownNames();
CIDictionary<QString>& KnownVolumes();
CIDictionary<QString>& ConnectedIDs();

// The iPods the framework reports; false when the scan must be repeated.
bool ScanIPods();
// The shuffles among the mounted volumes; false when the scan must be repeated.
bool ScanIPodShuffles();

// A scan in halves, so that the window's event loop goes on while the slow part runs:
// framework calls, their waits and the file-system probing read only this record and may
// run on a worker; registering and dropping devices happens on the main thread.
// ScanIPods() is prepare, probeIPods, applyIPods in one go; ScanIPodShuffles() likewise.
struct ScanProbe;
std::shared_ptr<ScanProbe> prepareScan();  // main thread: what is registered now
bool probeIPods(ScanProbe& probe);         // any thread; false: the shuffles need no probe
void probeShuffles(ScanProbe& probe);      // any thread
bool applyIPods(ScanProbe& probe);         // main thread; false when the scan must be repeated
bool applyShuffles(ScanProbe& probe);      // main thread; false when the scan must be repeated
// Main thread: lets go of what a probe took for devices it did not register (their locks).
void discardScan(ScanProbe& probe);
// The records the apply steps dropped because their volume went may still run threads:
// waitVanished (any thread, once, after both apply steps) waits for them and then lets go
// of their locks; false when `giveUp` ended the wait.
bool vanishedToWait(const ScanProbe& probe);
bool waitVanished(ScanProbe& probe, const std::function<bool()>& giveUp = {});
// Fills the database folder, music folder, database file and kind, capacity and used space.
bool DeviceProperties_get(IPodDiskDevice& device);
// Releases the lock of the device with this id and ejects its volume.
void EjectIPod(const QString& uniqueId);
// The same in halves, so that the window goes on while the volume layer answers:
// prepareEject (main thread) looks the device up and marks its lock released (nullptr:
// the id is unknown, said in the log); runEject (any thread) releases the lock, ejects
// the volume (forced off when that fails) and logs the outcome.
struct EjectPlan;
std::shared_ptr<EjectPlan> prepareEject(const QString& uniqueId);
void runEject(const EjectPlan& plan);
// Cancels and forgets every disk-mode device and ejects every mounted iPod volume.
void EjectAllIPods();
// The same in halves: prepareEjectAll (main thread) stops and forgets the devices;
// runEjectAll (any thread) waits for their threads, lets go of their locks and ejects the
// volumes, and stops early when `giveUp` says so; finishEjectAll (main thread) tells the
// user why, when a scan refused a duplicate.
struct EjectAllPlan;
std::shared_ptr<EjectAllPlan> prepareEjectAll();
void runEjectAll(const EjectAllPlan& plan, const std::function<bool()>& giveUp = {});
void finishEjectAll(const EjectAllPlan& plan);
// A scan that refused a duplicate has forgotten every disk-mode device; the ejecting and
// the message are left for its caller (nullptr: nothing refused).
std::shared_ptr<EjectAllPlan> takeEjectAll(ScanProbe& probe);

// The shuffle's id: the volume name and the creation date of its iPod_Control/iTunes folder.
QString shuffleUniqueId(const QString& volumeName, const FolderItem& iTunesFolder);

// What the module needs of the world around it; the application installs the window's
// sheet, tests install fakes. Empty members keep the program's own behaviour.
struct Hooks {
    std::function<void(const QString& message, const QString& explanation)> messageSheet;  // waits for "OK"
    std::function<void(int ms)> delayMs;                                                    // blocking waits
    std::function<void(const QString& reason)> releaseIdleSleep;
    std::function<qint64(const FolderItem&)> volumeTotalBytes;
    std::function<qint64(const FolderItem&)> volumeFreeBytes;
    // The forced detach when the normal eject fails: exit code and output.
    std::function<std::pair<int, QString>(const QString& mountPath)> forceDetach;
};
void setHooks(Hooks hooks);
// The layer the iPods found from now on are made with; its services give the module's
// debug levels, quitting flag, environment and texts. Set by the composition before the
// first scan.
void useLayer(DeviceLayer& devices);
// Drops the module's dictionaries and hooks (not the layer); for tests.
void resetForTests();

}  // namespace IPodLink
