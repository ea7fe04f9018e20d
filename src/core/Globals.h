#pragma once
// The shell's shorthand for parts of the process's services (core/Services.h): the
// controller, the iTunes bridge, the run's transfer totals, switches and the per-area debug
// levels; and the device the window has selected. Written on the main thread; workers only
// read (atomics where they do). Logic uses the Services it was given instead.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "core/Services.h"

class AppController;
class ITunesBridge;
class MediaDevice;

namespace Globals {

extern std::atomic<AppController*>& Controller;
std::shared_ptr<ITunesBridge> iTunes();
void setITunes(std::shared_ptr<ITunesBridge> bridge);
std::shared_ptr<MediaDevice> SelectedDevice();
void setSelectedDevice(std::shared_ptr<MediaDevice> device);

extern std::atomic<int>& TotalItemsCopied;
extern std::atomic<int>& TotalItemsFailed;
extern std::atomic<int>& TotalPlaylistsCopied;
extern std::atomic<int>& TotalPlaylistsFailed;
extern std::atomic<int>& TotalEntriesCopied;
extern std::atomic<int>& TotalEntriesFailed;

extern std::atomic<bool>& NotificationScansEnabled;
extern std::atomic<bool>& keepTempFolderF;

extern std::atomic<int>& debugLevelScan;
extern std::atomic<int>& debugLevelDevice;
extern std::atomic<int>& debugLevelReader;
extern std::atomic<int>& debugLevelTransfer;
extern std::atomic<int>& debugLevelLibrary;
void resetDebugLevels();

// Fills "#DeviceType#", "#DeviceName#" (only with a selected device), "#AppName#",
// "#AppVersion#", "#AppEmail#" and "#AvailableVersion#" (only while a version check
// exists, from its RemoteVersion), each matched without regard to case, in that order.
QString ExpandPlaceholders(const QString& text);

// The device and update placeholders hold values of layers above this one: those layers
// register how to read them. No value (nullopt) leaves the placeholder in the text.
using PlaceholderValue = Services::PlaceholderValue;
void registerPlaceholder(const QString& placeholder, PlaceholderValue value);

}  // namespace Globals
