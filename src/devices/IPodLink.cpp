/*
 * Finds iPods in disk mode, lists them as devices, drops those whose volume has gone and ejects
 * them. Scanning is split so that slow work stays away from the shared registries: prepareScan
 * takes a snapshot, the probe halves gather facts into a ScanProbe, the apply halves change the
 * registries and MediaDevice::Devices, and waitVanished and the eject-all steps finish the rest.
 * Ejecting is split in the same way. The registries have no lock of their own, so the prepare and
 * apply steps belong on one thread. An iPod's framework lock travels from probe to registry to
 * eject plan.
 */
#include "devices/IPodLink.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/SystemEnvironment.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "devices/VolumeLook.h"
#include "platform/processes/CommandRunner.h"
#include "platform/volumes/MountTable.h"

namespace IPodLink {
namespace {

// The three optionals are empty until ensureDictionaries runs, and registerDevice and
// refusedAsDuplicate use them without a check, so the apply halves make them first. knownIPods
// maps a device's key to either a held framework lock or a text; knownNames and knownVolumes are
// what the duplicate rules look at.
struct State {
    std::optional<CIDictionary<KnownValue>> knownIPods;
    std::optional<CIDictionary<QString>> knownNames;
    std::optional<CIDictionary<QString>> knownVolumes;
    CIDictionary<QString> connectedIDs;
    Hooks hooks;
};

State& state() {
    static State s;
    return s;
}

// The layer the devices made here get, and whose services the module logs and waits by;
// given by the composition, kept across resetForTests.
std::atomic<DeviceLayer*> g_layer{nullptr};

// Raises without a layer, since no device can be made then; the apply halves catch that and answer
// false. Logging and waiting go through services() instead, whose nullptr they can live with.
DeviceLayer& layer() {
    DeviceLayer* l = g_layer.load();
    if (!l) throw NilObjectException(QStringLiteral("IPodLink has no device layer"));
    return *l;
}

// Without a layer yet (nothing was made), nothing is logged extra and nothing quits.
const Services* services() {
    DeviceLayer* l = g_layer.load();
    return l ? &l->services() : nullptr;
}

int scanLevel() { return services() ? services()->debug().scan.load() : 0; }

// The value of the dictionaries used as sets: only a key's presence counts.
const QString kPresent = QStringLiteral("egal");
// Stands in knownIPods where an iPod would have its lock. The USB clean-up in applyIPods
// recognises shuffles by this text, ignoring case, so a new wording here has to be carried over
// there.
const QString kShuffleValue = QStringLiteral("iPod Shuffle");
// Takes the lock's place in knownIPods once prepareEject has moved it to its plan. Being a text,
// it gives releaseLock nothing to release, while the key stays and a scan still takes the iPod for
// registered.
const QString kReleased = QStringLiteral("ich bin frei");

void ensureDictionaries() {
    State& s = state();
    if (!s.knownIPods) s.knownIPods.emplace();
    if (!s.knownNames) s.knownNames.emplace();
    if (!s.knownVolumes) s.knownVolumes.emplace();
}

bool debugDevice(int level) { return services() && services()->debug().device.load() >= level; }

// A hook takes over the whole pause, whatever the value. Without one, zero and negative values
// return at once.
void delayMs(int ms) {
    if (state().hooks.delayMs) {
        state().hooks.delayMs(ms);
        return;
    }
    // A quit does not wait out the pauses of a detection running on the scan's worker.
    const Services* s = services();
    if (ms <= 0) return;
    if (s) s->quitting().waitFor(ms);
    else Threads::sleepMs(ms);
}

void showSheet(const QString& message, const QString& explanation) {
    if (state().hooks.messageSheet) state().hooks.messageSheet(message, explanation);
}

void releaseIdleSleep(const QString& reason) {
    if (state().hooks.releaseIdleSleep) {
        state().hooks.releaseIdleSleep(reason);
        return;
    }
    try {
        if (const Services* s = services(); auto env = s ? s->environment() : nullptr)
            env->idleSleepAssertion(QStringLiteral("Remove my no-sleep request"), reason);
    } catch (const NilObjectException&) {
        // Before start-up has made the environment there is no request to drop.
    }
}

qint64 volumeTotal(const FolderItem& f) {
    if (state().hooks.volumeTotalBytes) return state().hooks.volumeTotalBytes(f);
    return QStorageInfo(f.posixPath()).bytesTotal();
}

qint64 volumeFree(const FolderItem& f) {
    if (state().hooks.volumeFreeBytes) return state().hooks.volumeFreeBytes(f);
    return SystemUtils::volume_freeBytes(f);
}

// The quit the scan's waits end on; without a layer, one that never comes.
QuittingFlag& quitFlag() {
    static QuittingFlag never;
    DeviceLayer* l = g_layer.load();
    return l ? l->services().quitting() : never;
}

FolderItem iPodControl(const FolderItem& volume, const QString& sub) {
    if (volume.isNull()) throw NilObjectException(QStringLiteral("Nil IPodDiskDevice.Volume"));
    return volume.child(QStringLiteral("iPod_Control")).child(sub);
}

// Drops the lock this program holds through a KnownIPods value, if any.
void releaseLock(const KnownValue& value) {
    if (const IPodRef* ref = std::get_if<IPodRef>(&value)) IPodFramework::current()->iPodReleaseLock(*ref);
}

QString sameNameExplanation(const QString& name) {
    return QStringLiteral("There is already another iPod connected with the same name: ") + name + QLatin1Char('\n') +
           QStringLiteral("Please eject & disconnect the other iPod first, or rename it within iTunes.") +
           QStringLiteral("\n\n") + QStringLiteral("When ready, click \"OK\"...");
}

QString sameVolumeExplanation(const QString& volume) {
    return QStringLiteral("There is already another iPod Volume mounted with the same volume name: ") + volume +
           QLatin1Char('\n') + QStringLiteral("Please eject & disconnect the other iPod first, or rename it within iTunes.") +
           QStringLiteral("\n\n") + QStringLiteral("Then click \"OK\"...");
}


// Enters a device that has passed the duplicate rules. removeVanished works out the same keys
// again from the name, the volume name and the id, so these must not change while the device is
// listed, or its entries would stay behind.
void registerDevice(const std::shared_ptr<IPodDiskDevice>& device, KnownValue value) {
    State& s = state();
    s.knownNames->insert(device->DeviceName(), kPresent);
    s.knownVolumes->insert(device->Volume.name(), kPresent);
    // Set before the device joins the list, so that nobody finds a listed device that calls itself
    // gone.
    device->ConnectedF = true;
    s.knownIPods->insert(device->UniqueDeviceID(), std::move(value));
    MediaDevice::Devices.push_back(device);
}

// What the property lookup finds for a disk volume: a device record's fields, gathered
// away from the record (which is made on the main thread).
struct DiskFacts {
    QString deviceName, uniqueId, productVersion, modelName, mountPath;
    FolderItem volume;
    QString deviceClass, serialNumber, databaseKind, productType;
    FolderItem databaseFolder, musicFolder, databaseFile;
    double capacityGB = 0, usedGB = 0;
};

// The inverse of copyFacts. DeviceProperties_get sends a record through both, so a field added to
// one must be added to the other: missing here, it would be written back empty.
DiskFacts factsOf(const IPodDiskDevice& d) {
    DiskFacts f;
    f.deviceName = d.DeviceName();
    f.uniqueId = d.UniqueDeviceID();
    f.productVersion = d.ProductVersion();
    f.modelName = d.ModelName();
    f.mountPath = d.MountPath;
    f.volume = d.Volume;
    f.deviceClass = d.DeviceClass();
    f.serialNumber = d.SerialNumber();
    f.databaseKind = d.DatabaseKind();
    f.productType = d.ProductType();
    f.databaseFolder = d.DatabaseFolder;
    f.musicFolder = d.MusicFolder;
    f.databaseFile = d.DatabaseFile;
    f.capacityGB = d.CapacityGB;
    f.usedGB = d.UsedGB;
    return f;
}

void copyFacts(const DiskFacts& f, IPodDiskDevice& d) {
    d.setDeviceName(f.deviceName);
    d.setUniqueDeviceID(f.uniqueId);
    d.setProductVersion(f.productVersion);
    d.setModelName(f.modelName);
    d.MountPath = f.mountPath;
    d.Volume = f.volume;
    d.setDeviceClass(f.deviceClass);
    d.setSerialNumber(f.serialNumber);
    d.setDatabaseKind(f.databaseKind);
    d.setProductType(f.productType);
    d.DatabaseFolder = f.databaseFolder;
    d.MusicFolder = f.musicFolder;
    d.DatabaseFile = f.databaseFile;
    d.CapacityGB = f.capacityGB;
    d.UsedGB = f.usedGB;
}

std::shared_ptr<IPodDiskDevice> makeDevice(const DiskFacts& f) {
    auto device = std::make_shared<IPodDiskDevice>(layer());
    copyFacts(f, *device);
    return device;
}

// Fills the facts from the volume and answers whether both folders and a database were found.
// Needs volume set beforehand, and deviceName for the log lines. On failure the fields filled so
// far keep their values. Exceptions are reported here and answered with false, so a caller that
// holds a lock gets to release it.
bool readProperties(DiskFacts& device) {
    const QString name = QStringLiteral("DeviceProperties_get");
    ExceptionReporter::logEntered(name, scanLevel());
    try {
        device.deviceClass = QStringLiteral("iPod");
        const FolderItem dbFolder = iPodControl(device.volume, QStringLiteral("iTunes"));
        if (!dbFolder.exists()) {
            Logger::lg(QStringLiteral("DB folder not found: ") + device.deviceName, QStringLiteral("toUser FontRed sendErrMsg"));
            return false;
        }
        device.databaseFolder = dbFolder;
        device.serialNumber = QStringLiteral("n/a");
        constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
        // Both figures count in units of 1024 x 1024 x 1024 bytes. A volume of 8,000,000,000 bytes
        // with 2,000,000,000 free gives a capacity of about 7.45 and a used amount of about 7.45 -
        // 1.86 = 5.59.
        device.capacityGB = double(volumeTotal(dbFolder)) / 1024.0 / 1024.0 / 1024.0;
        device.usedGB = device.capacityGB - double(volumeFree(dbFolder)) / GiB;

        const FolderItem music = iPodControl(device.volume, QStringLiteral("Music"));
        if (!music.exists()) {
            Logger::lg(QStringLiteral("Music folder not found: ") + device.deviceName,
                       QStringLiteral("toUser FontRed sendErrMsg"));
            return false;
        }
        device.musicFolder = music;

        // The SQLite library is looked for first and wins when both databases are present. The
        // kind set here is the text by which the device layer finds the reader, so it must match
        // the one that reader was installed under.
        const FolderItem sqlite = dbFolder.child(QStringLiteral("iTunes Library.itlp"));
        if (sqlite.exists()) {
            device.databaseFile = sqlite;
            device.databaseKind = QStringLiteral("iPod, SQLite DB");
            device.productType = QStringLiteral("sql");
            return true;
        }
        const FolderItem binary = dbFolder.child(QStringLiteral("iTunesDB"));
        if (binary.exists()) {
            device.databaseFile = binary;
            device.databaseKind = QStringLiteral("iPod, binär DB");
            device.productType = QStringLiteral("bin");
            return true;
        }
        Logger::lg(QStringLiteral("Could not find the database for: ") + device.deviceName,
                   QStringLiteral("toUser FontRed sendErrMsg"));
        return false;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, QStringLiteral("start"), true, true, true);
        return false;
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, QStringLiteral("start"), true, true, true);
        return false;
    }
}

// The listed disk-mode devices whose volume is gone. One on a drive left behind is not
// looked at: it stays as it is.
QSet<QString> vanishedOf(const std::vector<std::pair<QString, QString>>& listed, const VolumeLook::Answers& volumes) {
    // The silence test comes first because mountPathExists touches the path, which could block on
    // a drive that does not answer. A listed device with an empty mount path raises there, and the
    // calling probe then fails as a whole.
    QSet<QString> out;
    for (const auto& [id, mountPath] : listed)
        if (!volumes.isSilent(mountPath) && !IPodDiskDevice::mountPathExists(mountPath)) out.insert(id);
    return out;
}

}  // namespace

// Carries one scan from snapshot to clean-up. known and listed are copies, so the probe halves,
// which may run on the scan's worker, do not read the live registries. A probe that is not going
// to be applied has to pass through discardScan, or the locks in ipods stay held.
struct ScanProbe {
    std::shared_ptr<EjectAllPlan> ejectAll;  // a refused duplicate's, for the caller to run
    std::shared_ptr<IPodFramework> framework;
    CIDictionary<QString> known;                          // ids registered, or found by this scan
    std::vector<std::pair<QString, QString>> listed;      // id and mount path of each listed disk device
    std::optional<VolumeLook::Answers> volumes;           // asked once for both halves
    struct Found {
        IPodRef ref;  // its lock is held until the device is registered or the probe discarded
        DiskFacts facts;
    };
    bool ipodsOk = false;
    CIDictionary<QString> ipodsConnected;
    std::vector<std::pair<QString, QString>> ipodSheets;  // message, explanation
    std::vector<Found> ipods;
    QSet<QString> ipodsVanished;
    bool shufflesOk = false;
    CIDictionary<QString> shufflesConnected;
    std::vector<DiskFacts> shuffles;
    QSet<QString> shufflesVanished;
    // Records dropped because their volume went and still running threads: waited for
    // (waitVanished), then their locks let go.
    std::vector<std::pair<std::shared_ptr<MediaDevice>, MediaDevice::CancelWait>> vanishedCancels;
    std::vector<IPodRef> vanishedLocks;
};

struct Refusal {
    QString logLine, message, explanation;
};

// The shared pointers keep cancelled records alive after they have left the device list, until
// their threads have been waited for.
struct EjectAllPlan {
    std::vector<std::pair<std::shared_ptr<MediaDevice>, MediaDevice::CancelWait>> cancels;
    std::vector<IPodRef> locks;  // the framework locks still to release
    Refusal refusal;
};

namespace {

// What the mounted volumes hold, asked once a scan with a bound: a drive that stopped
// answering holds up neither the iPods' nor the phones' listing.
const VolumeLook::Answers& volumesOf(ScanProbe& p) {
    // Kept after the first question, so iPods and shuffles are judged by the same picture of the
    // volumes.
    if (!p.volumes) p.volumes = VolumeLook::ask(quitFlag());
    return *p.volumes;
}

// The duplicate rules; true when the device was refused: everything is forgotten, and
// the ejecting and the user's message are left in the probe for its caller.
bool refusedAsDuplicate(const IPodDiskDevice& device, ScanProbe& p) {
    State& s = state();
    const QString volumeName = device.Volume.name();
    QString logLine, explanation;
    if (s.knownNames->hasKey(device.DeviceName())) {
        logLine = QStringLiteral("Could not read iPod with the same name: ") + device.DeviceName();
        explanation = sameNameExplanation(device.DeviceName());
    } else if (s.knownVolumes->hasKey(volumeName)) {
        logLine = QStringLiteral("Could not read iPod with the same volume name: ") + volumeName;
        explanation = sameVolumeExplanation(volumeName);
    } else {
        return false;
    }
    // This empties the registries and takes the disk-mode iPods off the list, including those
    // registered earlier in the same scan. The refused device's own lock is not in the plan:
    // applyIPods lets go of it beforehand.
    auto plan = prepareEjectAll();
    plan->refusal = {logLine, QStringLiteral("Could not read: ") + device.DeviceName(), explanation};
    p.ejectAll = std::move(plan);
    return true;
}

// Drops every disk-mode record whose volume the probe found gone, with its registrations
// (the key too, so that the device is registered again when it comes back) and its lock.
// A record whose threads still run is cancelled here and waited for by waitVanished,
// which then lets go of its lock; an idle one is done with at once.
void removeVanished(ScanProbe& p, const QSet<QString>& vanished, const QString& logText, const QString& sleepReason) {
    // Both scans pass the ids of all listed disk devices whose volume went, so the iPod pass may
    // drop a shuffle too; a later pass with the same probe then finds no record for it.
    State& s = state();
    auto& devices = MediaDevice::Devices;
    // Goes backwards because erase moves the later entries down, and those have been visited
    // already. Going forwards, the entry after a removed one would be skipped.
    for (int i = int(devices.size()) - 1; i >= 0; --i) {
        auto device = std::dynamic_pointer_cast<IPodDiskDevice>(devices[size_t(i)]);
        if (!device || !vanished.contains(device->UniqueDeviceID())) continue;
        Logger::lg(logText + device->DeviceName() + QLatin1Char('(') + device->UniqueDeviceID() + QLatin1Char(')'));
        // Cleared before the cancel, so that threads asking IsConnected or IsGone already learn
        // that the device went.
        device->ConnectedF = false;
        const MediaDevice::CancelWait wait = device->beginCancel();
        // When the record has to be waited for, its lock moves to vanishedLocks below instead of
        // being released, since its threads may still be at work on the iPod.
        const bool waits = !wait.owner || device->stillRunning();
        if (waits) p.vanishedCancels.emplace_back(device, wait);
        else device->finishCancel(wait);
        // The local shared pointer keeps the record alive after this; its name, volume and id are
        // still needed to clear the registries.
        devices.erase(devices.begin() + i);
        s.knownVolumes->remove(device->Volume.name());
        s.knownNames->remove(device->DeviceName());
        if (const KnownValue* v = s.knownIPods->find(device->UniqueDeviceID())) {
            const IPodRef* ref = std::get_if<IPodRef>(v);
            if (waits && ref) p.vanishedLocks.push_back(*ref);
            else releaseLock(*v);
            s.knownIPods->remove(device->UniqueDeviceID());
        }
        releaseIdleSleep(sleepReason);
    }
}

// Lets go of the locks of the found iPods from `from` on, which were never registered.
void releaseFound(ScanProbe& p, size_t from = 0) {
    // A registered iPod has had its ref set to null, so only locks that nobody else holds are let
    // go. They go back through the framework kept in the probe, the one they were taken from.
    for (size_t i = from; i < p.ipods.size(); ++i)
        if (p.ipods[i].ref && p.framework) p.framework->iPodReleaseLock(p.ipods[i].ref);
    p.ipods.clear();
}

}  // namespace

CIDictionary<KnownValue>& KnownIPods() {
    ensureDictionaries();
    return *state().knownIPods;
}
CIDictionary<QString>& KnownNames() {
    ensureDictionaries();
    return *state().knownNames;
}
CIDictionary<QString>& KnownVolumes() {
    ensureDictionaries();
    return *state().knownVolumes;
}
// Holds what the latest apply half wrote: after applyShuffles these are the shuffles' ids, no
// longer those of the iPods.
CIDictionary<QString>& ConnectedIDs() { return state().connectedIDs; }

void setHooks(Hooks hooks) { state().hooks = std::move(hooks); }

// Only the address is kept, so the layer must outlive its use here.
void useLayer(DeviceLayer& devices) { g_layer.store(&devices); }

// The held locks go first, since the new State no longer knows of them. Hooks are dropped as well
// and have to be set again.
void resetForTests() {
    State& s = state();
    if (s.knownIPods)
        for (const auto& e : *s.knownIPods) releaseLock(e.value);
    s = State();
}

// A shuffle is found as a plain volume without a framework id, so its key is made of the volume
// name and the creation time of the iTunes folder, in UTC so that another time zone does not
// change it. A volume called SHUFFLE without a creation date gets the key SHUFFLE0. A renamed
// volume counts as a new device.
QString shuffleUniqueId(const QString& volumeName, const FolderItem& iTunesFolder) {
    const QDateTime born = QFileInfo(iTunesFolder.posixPath()).birthTime();
    // File systems without a creation date give a fixed text, so the id stays the same.
    const QString dateText = born.isValid() ? born.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("0");
    return volumeName + dateText;
}

// Starts from the record's present values, so what readProperties leaves alone, such as name, id
// and model, survives the copy back. The facts are copied back after a failure too, as far as they
// were found.
bool DeviceProperties_get(IPodDiskDevice& device) {
    DiskFacts facts = factsOf(device);
    const bool found = readProperties(facts);
    copyFacts(facts, device);
    return found;
}

std::shared_ptr<ScanProbe> prepareScan() {
    ensureDictionaries();
    auto p = std::make_shared<ScanProbe>();
    p->framework = IPodFramework::current();
    for (const auto& e : *state().knownIPods) p->known.insert(e.key, kPresent);
    for (const auto& d : MediaDevice::Devices)
        if (auto disk = std::dynamic_pointer_cast<IPodDiskDevice>(d)) p->listed.emplace_back(disk->UniqueDeviceID(), disk->MountPath);
    return p;
}

// Gathers the iPods the framework reports and takes a lock on each new one that can be listed.
// applyIPods or discardScan must follow, after a false answer as well, because iPods found before
// the failure still hold their locks.
bool probeIPods(ScanProbe& p) {
    const QString name = QStringLiteral("ScanIPods");
    QString step = QStringLiteral("start");
    ExceptionReporter::logEntered(name, scanLevel());
    p.ipodsOk = false;
    try {
        p.ipodsConnected = CIDictionary<QString>();

        step = QStringLiteral("declare");
        const auto fw = p.framework;
        // A missing framework makes the probe fail rather than report no iPods: applyIPods then
        // returns before its clean-up steps, and the devices already listed stay.
        if (!fw || !fw->isAvailable()) {
            const QString text = QStringLiteral("Library not found (i1). Please re-install #AppName#.");
            Logger::lg(services() ? services()->expandPlaceholders(text) : text,
                       QStringLiteral("toUser FontRed sendErrMsg"));
            return false;
        }

        step = QStringLiteral("lookup all ipods");
        const VolumeLook::Answers& volumes = volumesOf(p);
        std::optional<QList<IPodRef>> list;
        const int status = fw->iPodCopyConnectedAmong(list, volumes.holdingDeviceFolder());
        if (status == 0 && !list) Logger::lg(QStringLiteral("Could not get iPod references."), QStringLiteral("sendErrMsg"));
        if (status == 0 && list) {
            step = QStringLiteral("loop ipods");
            for (int i = 0; i < list->size(); ++i) {
                const IPodRef ipod = list->at(i);
                const QString idText = QString::number(fw->iPodGetUniqueID(ipod));

                step = QStringLiteral("ipod name");
                std::optional<QString> ipodName;
                // Up to 50 tries with 100 ms after each, so an iPod that does not give its name
                // costs about five seconds.
                for (int attempt = 1; attempt <= 50; ++attempt) {
                    ipodName = fw->iPodCopyName(ipod);
                    if (ipodName) break;
                    Logger::lg(QStringLiteral("Could not get iPod name(") + QString::number(attempt) + QStringLiteral("): ") + idText);
                    delayMs(100);
                }
                // The name is part of the key, so this scan cannot go on with the iPod. The
                // message waits in the probe for applyIPods to show it, since this half may run on
                // a worker.
                if (!ipodName) {
                    p.ipodSheets.emplace_back(
                        QStringLiteral("Could not properly connect to the iPod."),
                        QStringLiteral("The USB cable might be faulty, or not designed for data transfer.\n"
                                       "If possible use the original Apple cable that came with the iPod.\n"
                                       "If you're using an external USB hub, try plugging the iPod into a USB port of your Mac."));
                    continue;
                }

                step = QStringLiteral("unique IDs");
                // An iPod called Pod with the id 42 gets the key Pod42. A renamed iPod therefore
                // counts as another one.
                const QString key = *ipodName + idText;
                // Entered before the checks below, so an iPod whose lock or mount point cannot be
                // had still counts as connected.
                p.ipodsConnected.insert(key, kPresent);

                step = QStringLiteral("exists check");
                if (p.known.hasKey(key)) {
                    if (debugDevice(2)) Logger::lg(QStringLiteral("iPod mit unique id schon angemeldet: ") + key);
                    continue;
                }
                if (debugDevice(2)) Logger::lg(QStringLiteral("iPod mit unique id wird angemeldet: ") + key);

                step = QStringLiteral("ipod rev");
                const std::optional<QString> revision = fw->iPodCopyRevision(ipod);
                if (!revision) {
                    Logger::lg(QStringLiteral("Could not get iPod revision: ") + idText);
                    continue;
                }

                step = QStringLiteral("lock");
                // Comes after the check of known keys, so a registered iPod is not locked twice.
                // From here on the lock is held: a later continue has to release it first, and
                // success hands it to p.ipods.
                if (fw->iPodAquireLock(ipod) != 0) continue;

                QString mountPath;
                // The pause comes before the question, so even a volume that is mounted already
                // costs one second, and five fruitless tries cost about five. An empty answer
                // counts as none.
                for (int attempt = 1; attempt <= 5 && mountPath.isEmpty(); ++attempt) {
                    delayMs(1000);
                    const std::optional<QString> mp = fw->iPodCopyMountpoint(ipod);
                    if (mp && !mp->isEmpty()) {
                        mountPath = *mp;
                        if (debugDevice(2)) Logger::lg(QStringLiteral("mountpoint erhalten: ") + mountPath);
                    } else if (debugDevice(2)) {
                        Logger::lg(QStringLiteral("Bekam keinen mountpoint für: ") + *ipodName);
                    }
                }
                if (mountPath.isEmpty()) {
                    Logger::lg(QStringLiteral("Couldn't get mountpoint for: ") + *ipodName);
                    fw->iPodReleaseLock(ipod);  // tried again at the next scan, which locks anew
                    continue;
                }

                step = QStringLiteral("new class");
                DiskFacts device;
                device.deviceName = *ipodName;
                device.uniqueId = key;
                device.productVersion = *revision;
                device.volume = FolderItem::fromPath(mountPath, 1);
                device.mountPath = mountPath;
                if (!readProperties(device)) {
                    fw->iPodReleaseLock(ipod);
                    continue;
                }
                // Registered by the apply half; a second reference with this key is then known.
                p.known.insert(key, kPresent);
                p.ipods.push_back({ipod, std::move(device)});
            }
        }

        // Without the first loop, the USB clean-up in applyIPods would release the lock and drop
        // the key of an iPod whose drive merely does not answer.
        step = QStringLiteral("remove old");
        // An iPod on a drive left behind is not looked for: it stays connected.
        for (const auto& [id, mountPath] : p.listed)
            if (volumes.isSilent(mountPath)) p.ipodsConnected.insert(id, kPresent);
        p.ipodsVanished = vanishedOf(p.listed, volumes);
        // Set last, so an exception above leaves it false and applyIPods removes nothing on
        // half-gathered facts.
        p.ipodsOk = true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    return p.ipodsOk;
}

// Registers what the probe found, then drops what has gone. False means a failed probe, a refused
// duplicate or an exception; after a refusal the eject-all plan waits in the probe for
// takeEjectAll. Devices registered before an exception stay registered.
bool applyIPods(ScanProbe& p) {
    const QString name = QStringLiteral("ScanIPods");
    QString step = QStringLiteral("add it");
    try {
        ensureDictionaries();
        State& s = state();
        s.connectedIDs = p.ipodsConnected;
        // Taken out of the probe before they are shown, so applying it again does not repeat them.
        // They are shown even when the probe failed later on.
        const auto sheets = std::exchange(p.ipodSheets, {});
        for (const auto& [message, explanation] : sheets) showSheet(message, explanation);
        if (!p.ipodsOk) {
            releaseFound(p);
            return false;
        }
        for (size_t i = 0; i < p.ipods.size(); ++i) {
            auto device = makeDevice(p.ipods[i].facts);
            if (s.knownNames->hasKey(device->DeviceName()) || s.knownVolumes->hasKey(device->Volume.name())) {
                // Locks before index i are already in knownIPods, where the refusal collects them
                // for its plan. With three iPods found and the second refused, i is 1: the second
                // and third locks are released here, the first goes with the plan.
                releaseFound(p, i);  // never registered, so nothing else would release them
                refusedAsDuplicate(*device, p);
                return false;
            }
            // The exchange moves the lock to the registry and leaves null in the probe, so if a
            // later device raises, releaseFound does not release a lock that is in use.
            registerDevice(device, std::exchange(p.ipods[i].ref, nullptr));
            if (ExceptionReporter::debugLevelGeneral.load() >= 1)
                Logger::lg(QStringLiteral("iPod available: ") + device->DeviceName() + QLatin1Char('(') +
                           device->UniqueDeviceID() + QLatin1Char(')'));
        }
        p.ipods.clear();

        step = QStringLiteral("remove old");
        removeVanished(p, p.ipodsVanished, QStringLiteral("iPod Volume no longer mounted: "), QStringLiteral("iPod Volume ejected."));

        step = QStringLiteral("remove USB");
        QStringList gone;
        // Shuffles are skipped, as the framework's list does not speak for them; they go by their
        // volume alone. The keys are collected first and removed afterwards, so the dictionary
        // does not change under the loop.
        for (const auto& e : *s.knownIPods) {
            const QString* text = std::get_if<QString>(&e.value);
            if (text && text->compare(QStringLiteral("iPod shuffle"), Qt::CaseInsensitive) == 0) continue;
            if (s.connectedIDs.hasKey(e.key)) continue;
            gone << e.key;
        }
        for (const QString& key : gone) {
            if (const KnownValue* v = s.knownIPods->find(key)) releaseLock(*v);
            s.knownIPods->remove(key);
            Logger::lg(QStringLiteral("iPod no longer USB connected: ") + key);
        }
        return true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    releaseFound(p);
    return false;
}

namespace {
// The ejecting a refusing scan left, in one go.
bool ejectRefused(ScanProbe& probe, bool applied) {
    // Taking the plan out of the probe makes it run once. The scan's own answer is passed on, and
    // after a refusal that is false.
    if (const auto plan = takeEjectAll(probe)) {
        runEjectAll(*plan);
        finishEjectAll(*plan);
    }
    return applied;
}
}  // namespace

// The whole scan in one call, in the order its steps need. It blocks through the probe's pauses
// and the wait for vanished devices.
bool ScanIPods() {
    const auto probe = prepareScan();
    probeIPods(*probe);
    const bool applied = applyIPods(*probe);
    waitVanished(*probe);
    return ejectRefused(*probe, applied);
}

// Takes a volume with an iTunes folder but no device folder for a shuffle; one with both is left
// to probeIPods. No framework lock is taken, so a failure leaves nothing to release.
void probeShuffles(ScanProbe& p) {
    const QString name = QStringLiteral("ScanIPodShuffles");
    QString step = QStringLiteral("start");
    ExceptionReporter::logEntered(name, scanLevel());
    p.shufflesOk = false;
    try {
        p.shufflesConnected = CIDictionary<QString>();

        step = QStringLiteral("loop");
        const VolumeLook::Answers& volumes = volumesOf(p);
        for (const MountEntry& m : volumes.volumes) {
            step = QStringLiteral("check shuffle");
            const VolumeLook::Holds holds = volumes.of(m.mountPoint);  // nothing for "/" and "/home", never asked
            if (!holds.iTunes || holds.device) continue;

            step = QStringLiteral("get fi");
            const FolderItem volume = FolderItem::fromPath(m.mountPoint, 1);
            if (volume.isNull()) continue;
            const FolderItem iTunes = iPodControl(volume, QStringLiteral("iTunes"));

            step = QStringLiteral("check exists");
            const QString id = shuffleUniqueId(volume.name(), iTunes);
            p.shufflesConnected.insert(id, QStringLiteral("shuffle"));
            if (p.known.hasKey(id)) {
                if (debugDevice(2)) Logger::lg(QStringLiteral("iPod shuffle mit unique id schon angemeldet: ") + id);
                continue;
            }
            if (debugDevice(2)) Logger::lg(QStringLiteral("iPod shuffle mit unique id wird angemeldet: ") + id);

            step = QStringLiteral("create obj");
            DiskFacts device;
            device.modelName = kShuffleValue;
            device.deviceName = volume.name();
            device.uniqueId = id;
            device.productVersion = QStringLiteral("n/a");
            device.volume = volume;
            device.mountPath = volume.shellPath();
            // A volume without a Music folder or database is passed over; its id does not enter
            // known, so the next scan looks at it again.
            if (!readProperties(device)) continue;
            p.known.insert(id, kShuffleValue);
            p.shuffles.push_back(std::move(device));
        }

        step = QStringLiteral("check to remove");
        p.shufflesVanished = vanishedOf(p.listed, volumes);
        p.shufflesOk = true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
}

bool applyShuffles(ScanProbe& p) {
    const QString name = QStringLiteral("ScanIPodShuffles");
    QString step = QStringLiteral("check double name");
    try {
        ensureDictionaries();
        State& s = state();
        s.connectedIDs = p.shufflesConnected;
        if (!p.shufflesOk) return false;
        const auto found = std::exchange(p.shuffles, {});
        for (const DiskFacts& facts : found) {
            step = QStringLiteral("check double name");
            auto device = makeDevice(facts);
            // Each device is checked against those registered just before it, so the second of two
            // new shuffles with one volume name is refused. A refusal has emptied the registries,
            // so the remaining ones are left alone.
            if (refusedAsDuplicate(*device, p)) return false;

            step = QStringLiteral("shuffle add");
            registerDevice(device, kShuffleValue);
            if (debugDevice(2))
                Logger::lg(QStringLiteral("iPod shuffle available: ") + device->DeviceName() + QLatin1Char('(') +
                           device->UniqueDeviceID() + QLatin1Char(')'));
        }

        step = QStringLiteral("check to remove");
        removeVanished(p, p.shufflesVanished, QStringLiteral("iPod Volume no longer mounted (shuffle): "),
                       QStringLiteral("iPod Volume ejected (shuffle)."));
        return true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    return false;
}

// Makes a probe of its own, so the volumes are asked afresh; one answer for both kinds takes
// running the halves on a shared probe.
bool ScanIPodShuffles() {
    const auto probe = prepareScan();
    probeShuffles(*probe);
    const bool applied = applyShuffles(*probe);
    waitVanished(*probe);
    return ejectRefused(*probe, applied);
}

bool vanishedToWait(const ScanProbe& probe) { return !probe.vanishedCancels.empty(); }

// True once each vanished record has finished or was left behind, false when giveUp ended the
// wait. After false the records and locks stay in the probe, so the call can be repeated. The
// locks go last, since a thread still running may need the iPod.
bool waitVanished(ScanProbe& probe, const std::function<bool()>& giveUp) {
    for (const auto& [device, wait] : probe.vanishedCancels)
        // A record left behind (its threads blocked on the volume that went) holds up no scan.
        if (!device->finishCancel(wait, giveUp) && !device->leftBehind()) return false;
    probe.vanishedCancels.clear();
    if (!probe.vanishedLocks.empty()) {
        const auto fw = IPodFramework::current();
        for (const IPodRef& ref : std::exchange(probe.vanishedLocks, {})) fw->iPodReleaseLock(ref);
    }
    return true;
}

void discardScan(ScanProbe& probe) { releaseFound(probe); }

// Copies of what the eject needs, the hook included, so that runEject, which can take long, reads
// neither the registries nor the device list.
struct EjectPlan {
    IPodRef lock;  // the framework lock still to release, if any
    QString uniqueId;
    bool listed = false;  // the device was in the list when the eject began
    QString deviceName;
    FolderItem volume;
    std::function<std::pair<int, QString>(const QString&)> forceDetach;
};

std::shared_ptr<EjectPlan> prepareEject(const QString& uniqueId) {
    KnownValue* value = KnownIPods().find(uniqueId);
    if (!value) {
        Logger::lg(QStringLiteral("EjectIPod: no known device with the id ") + uniqueId);
        return nullptr;
    }
    auto plan = std::make_shared<EjectPlan>();
    // The lock moves to the plan, which has to be run to release it. The text left in its place
    // keeps a scan or an eject of all iPods from releasing it a second time.
    if (const IPodRef* held = std::get_if<IPodRef>(value)) {
        plan->lock = *held;
        *value = kReleased;
    }

    std::shared_ptr<IPodDiskDevice> device;
    for (const auto& d : MediaDevice::Devices) {
        if (d && d->UniqueDeviceID() == uniqueId) {
            device = std::dynamic_pointer_cast<IPodDiskDevice>(d);
            break;
        }
    }
    plan->uniqueId = uniqueId;
    if (!device) return plan;  // the lock goes all the same
    plan->listed = true;
    plan->deviceName = device->DeviceName();
    plan->volume = device->Volume;
    plan->forceDetach = state().hooks.forceDetach;
    return plan;
}

void runEject(const EjectPlan& plan) {
    if (plan.lock) {
        const auto fw = IPodFramework::current();
        fw->iPodReleaseLock(plan.lock);
        // Goes on releasing until the framework answers with a nonzero status, at most six calls
        // together with the one above. If the second call here is the first to do so, three were
        // made in all.
        for (int i = 0; i < 5; ++i)
            if (fw->iPodReleaseLock(plan.lock) != 0) break;
    }
    if (!plan.listed) {
        Logger::lg(QStringLiteral("EjectIPod: the device with the id ") + plan.uniqueId +
                   QStringLiteral(" is no longer listed"));
        return;
    }

    const FolderItem& volume = plan.volume;
    if (volume.exists()) {
        const QString answer = SystemUtils::volume_eject(QVariant::fromValue(volume));
        // Answers saying that the disk is gone or not mounted count as success too. The space
        // after the 1 matters: "Error: 1 " followed by more text matches, "Error: 16 " does not.
        const bool ejected = answer == QLatin1String("ok") || FileStringUtils::contains(answer, QStringLiteral("Unable to find disk")) ||
                             answer.contains(QStringLiteral("Error: 1 ")) ||
                             FileStringUtils::contains(answer, QStringLiteral("not mounted")) ||
                             FileStringUtils::contains(answer, QStringLiteral("NotMounted"));
        if (!ejected) {
            std::pair<int, QString> forced;
            if (plan.forceDetach) {
                forced = plan.forceDetach(volume.posixPath());
            } else {
                // udisksctl is given the block device rather than the mount point, so the mount
                // table is searched for it. If several mounts share the point, the last one listed
                // is taken.
                QString source;
                for (const MountEntry& m : MountTable::current()->mounts())
                    if (m.mountPoint == volume.posixPath()) source = m.source;
                const CommandResult r = CommandRunner::current()->run(
                    QStringLiteral("udisksctl"),
                    {QStringLiteral("unmount"), QStringLiteral("--force"), QStringLiteral("--block-device"), source}, 10000);
                // A command that did not start or timed out gets -1 and is reported as a failure,
                // whatever exit code it carries.
                forced = {r.started && !r.timedOut ? r.exitCode : -1, r.output};
            }
            if (forced.first != 0)
                Logger::lg(QStringLiteral("Could not eject iPod ") + plan.deviceName + QStringLiteral(". ") +
                               QString::number(forced.first) + QLatin1Char(' ') + forced.second,
                           QStringLiteral("toUser FontRed"));
            return;
        }
    }
    Logger::lg(QStringLiteral("iPod ejected: ") + plan.deviceName + QStringLiteral(". "));
}

void EjectIPod(const QString& uniqueId) {
    if (const auto plan = prepareEject(uniqueId)) runEject(*plan);
}


// Does the part that touches the registries and leaves waiting, releasing and ejecting to
// runEjectAll. The locks have to be copied out before the emplace calls, which destroy the entries
// holding them.
std::shared_ptr<EjectAllPlan> prepareEjectAll() {
    State& s = state();
    auto plan = std::make_shared<EjectAllPlan>();
    // Nothing may go on reading or copying from a device that is about to be forgotten.
    for (const auto& d : MediaDevice::Devices)
        if (d) plan->cancels.emplace_back(d, d->beginCancel());

    if (s.knownIPods)
        for (const auto& e : *s.knownIPods)
            if (const IPodRef* ref = std::get_if<IPodRef>(&e.value)) plan->locks.push_back(*ref);
    s.knownIPods.emplace();
    s.knownNames.emplace();
    s.knownVolumes.emplace();

    // iOS devices are not on a volume and stay listed.
    auto& devices = MediaDevice::Devices;
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [](const std::shared_ptr<MediaDevice>& d) {
                                     return !d || std::dynamic_pointer_cast<IPodDiskDevice>(d) != nullptr;
                                 }),
                  devices.end());
    return plan;
}

// The order matters: the cancelled records are waited for, then the locks go, then the volumes are
// ejected. giveUp is asked during the waits and before each pass.
void runEjectAll(const EjectAllPlan& plan, const std::function<bool()>& giveUp) {
    for (const auto& [device, wait] : plan.cancels)
        if (!device->finishCancel(wait, giveUp)) return;
    if (!plan.locks.empty()) {
        const auto fw = IPodFramework::current();
        for (const IPodRef& ref : plan.locks) fw->iPodReleaseLock(ref);
    }

    // Each pass asks for the volumes again and ejects the first iPod among them, because an eject
    // changes the list. With volumes A, iPod B and iPod C, pass one ejects B; pass two sees A and
    // C, ejects C as the last entry and ends the loop. Ten passes are the limit.
    for (int pass = 0; pass < 10; ++pass) {
        if (giveUp && giveUp()) return;
        // A drive left behind is no iPod to eject.
        const VolumeLook::Answers answers = VolumeLook::ask(quitFlag());
        const QList<MountEntry>& volumes = answers.volumes;
        bool lastWasEjected = false;
        for (int i = 0; i < volumes.size(); ++i) {
            const QString mp = volumes[i].mountPoint;
            if (!answers.of(mp).iTunes) continue;  // "/" and "/home" are never asked
            Logger::lg(QStringLiteral("Ejecting iPod: ") + mp);
            if (SystemUtils::volume_eject(QVariant(mp)) != QLatin1String("ok")) delayMs(2000);
            lastWasEjected = i == volumes.size() - 1;
            break;
        }
        if (lastWasEjected) break;
    }
}

void finishEjectAll(const EjectAllPlan& plan) {
    const Refusal& r = plan.refusal;
    // An empty line means that no duplicate was refused, as when EjectAllIPods made the plan, so
    // there is nothing to tell.
    if (r.logLine.isEmpty()) return;
    Logger::lg(r.logLine, QStringLiteral("sendErrMsg"));
    showSheet(r.message, r.explanation);
}

// Leaves null behind, so a second caller gets nothing to run; null also comes back when no
// duplicate was refused.
std::shared_ptr<EjectAllPlan> takeEjectAll(ScanProbe& probe) { return std::exchange(probe.ejectAll, nullptr); }

void EjectAllIPods() {
    const auto plan = prepareEjectAll();
    runEjectAll(*plan);
    finishEjectAll(*plan);
}

}  // namespace IPodLink
