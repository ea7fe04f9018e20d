#pragma once
// The program's only road to iOS devices: the MobileDevice functions bound by name from
// the platform's provider, the connection of an attached device, its notifications and
// the AFC file operations.
//
// Connection state, notifications and the device list belong to the main thread. The
// function references are bound once at launch and only read afterwards; the AFC file
// operations run on whichever thread reads or copies.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/CIDictionary.h"
#include "core/FolderItem.h"
#include "platform/mobiledevice/MobileDeviceApi.h"

class DeviceLayer;
class IOSDevice;
class MediaDevice;

namespace MobileDeviceLink {

using MobileDevice::Ptr;

enum class AFCFileType : std::int32_t {
    Regular = 1,
    Directory = 2,
    BlockDevice = 3,
    CharDevice = 4,
    Fifo = 5,
    SymbolicLink = 6,
    TypeMask = 7,
    Socket = 8,
};
enum class AFCOpenMode : std::int32_t { ReadOnly = 2 };  // the one mode the program uses

struct AFCFileInfo {
    quint64 size = 0;
    AFCFileType type = AFCFileType::Regular;
};

// The bound references (empty until Load_DLL_Functions).
const MobileDevice::Functions& fn();

// The AFC service the connection asks for; fixed, nothing switches it.
inline constexpr int ConnectMode = 1;

// --- binding ---
bool Load_DLL_Functions();
QString CStringToText(const char* bytes);
Ptr MakeCFString(const QString& text);
QString MyAMDeviceCopyValue(Ptr device, std::uint32_t domain, const QString& key);
std::int32_t MyAMDeviceStartService(Ptr device, const QString& serviceName, Ptr* serviceHandle, Ptr unknown);
// Every pair up to the first empty key or value; the iterator is closed on every path.
CIDictionary<QString> ReadKeyValues(Ptr iterator);

// --- connection (main thread) ---
bool Device_connectTo();
void ReadDeviceValues();
bool DeviceProperties_get();
bool DBCopy_check();
void ReadDiskSpace(MediaDevice& device, Ptr afcConnection);

// Handles with a connected IOSDevice. Locked: a record may be dropped on any thread.
bool HandleConnected(Ptr handle);
void RegisterHandle(Ptr handle);
bool UnregisterHandle(Ptr handle);  // false when it was not registered
int ConnectedHandleCount();

// Module state (main thread).
int NotificationState();
Ptr LastDeviceHandle();
std::shared_ptr<IOSDevice> CurrentDevice();
Ptr NotificationSubscription();

// --- notifications (main thread) ---
void MyIPhoneConnectionListener();
std::int32_t MyAMDeviceNotificationSubscribe(MobileDevice::NotificationCallback callback, std::uint32_t a,
                                             std::uint32_t b, std::uint32_t context);
void OnDeviceNotification(MobileDevice::DeviceNotificationInfo* info);
std::shared_ptr<IOSDevice> Timed_Callback();

// --- AFC file access (any thread) ---
std::optional<AFCFileInfo> GetDeviceFileInfo(Ptr connection, const QString& path);
bool DeviceFileExists(Ptr connection, const QString& path);
// True only when the device says nothing is at the path: a lost connection or a refused
// look is not a missing file.
bool DeviceFileMissing(Ptr connection, const QString& path);
// Raises NilObjectException for a path without file information.
quint64 GetDeviceFileSize(Ptr connection, const QString& path);
std::int64_t OpenDeviceFile(Ptr connection, const QString& path, AFCOpenMode mode);
bool FileHandle_close(Ptr connection, std::int64_t handle);
// Copies a whole device file into `target`; "copied" or an error text. Nothing partial
// stays behind on failure.
QString MediaItem_copyFromDevice(Ptr connection, const QString& source, const FolderItem& target, bool overwrite);

// An open device file, closed when it goes out of scope.
class DeviceFile {
public:
    DeviceFile(Ptr connection, const QString& path);
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    std::int64_t handle() const { return handle_; }
    bool isOpen() const { return handle_ != -1; }
    bool close();  // FileHandle_close's answer; later calls do nothing

private:
    Ptr connection_;
    std::int64_t handle_;
};

// The local file in `folder` named after a device-supplied text (a UDID), made safe; nil
// when nothing safe remains or the result would leave the folder.
FolderItem LocalFileFor(const FolderItem& folder, const QString& deviceText, const QString& suffix = QString());

// What the module needs of the window around it; the application installs the sheet.
struct Hooks {
    std::function<void(const QString& message, const QString& explanation)> messageSheet;  // waits for "OK"
};
void setHooks(Hooks hooks);
// The layer the devices connected from now on are made with; its services give the
// module's debug levels, environment, texts and scan requests. Set by the composition
// before the first connection.
void useLayer(DeviceLayer& devices);
// Drops bindings, state and hooks (not the layer); for tests.
void resetForTests();

}  // namespace MobileDeviceLink
