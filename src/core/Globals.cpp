/*
 * Gives short names to state that the process's Services object holds. The references are bound
 * once, during static initialisation, and afterwards read and write the services' own atomics,
 * while the functions pass their call on. The selected device is the exception: it is kept here
 * behind its own mutex. Static initialisers in other source files must not use these references,
 * because the order between files is not fixed.
 */
#include "core/Globals.h"

#include <mutex>

namespace Globals {
namespace {
std::mutex g_mutex;
std::shared_ptr<MediaDevice> g_selected;
}  // namespace

std::atomic<AppController*>& Controller = Services::program().controllerSlot();

std::shared_ptr<ITunesBridge> iTunes() { return Services::program().iTunes(); }
void setITunes(std::shared_ptr<ITunesBridge> bridge) { Services::program().setITunes(std::move(bridge)); }
std::shared_ptr<MediaDevice> SelectedDevice() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The pointer is copied under the lock, so the caller's copy keeps the device alive even when
    // another one is selected meanwhile.
    return g_selected;
}
void setSelectedDevice(std::shared_ptr<MediaDevice> device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // If this was the last owner of the former device, its destructor runs here with the mutex
    // held, so it must not ask for the selected device.
    g_selected = std::move(device);
}

std::atomic<int>& TotalItemsCopied = Services::program().totals().itemsCopied;
std::atomic<int>& TotalItemsFailed = Services::program().totals().itemsFailed;
std::atomic<int>& TotalPlaylistsCopied = Services::program().totals().playlistsCopied;
std::atomic<int>& TotalPlaylistsFailed = Services::program().totals().playlistsFailed;
std::atomic<int>& TotalEntriesCopied = Services::program().totals().entriesCopied;
std::atomic<int>& TotalEntriesFailed = Services::program().totals().entriesFailed;

std::atomic<bool>& NotificationScansEnabled = Services::program().notificationScansEnabled();
std::atomic<bool>& keepTempFolderF = Services::program().keepTempFolder();

std::atomic<int>& debugLevelScan = Services::program().debug().scan;
std::atomic<int>& debugLevelDevice = Services::program().debug().device;
std::atomic<int>& debugLevelReader = Services::program().debug().reader;
std::atomic<int>& debugLevelTransfer = Services::program().debug().transfer;
std::atomic<int>& debugLevelLibrary = Services::program().debug().library;

void resetDebugLevels() { Services::program().debug().reset(); }

void registerPlaceholder(const QString& placeholder, PlaceholderValue value) {
    Services::program().registerPlaceholder(placeholder, std::move(value));
}

QString ExpandPlaceholders(const QString& text) { return Services::program().expandPlaceholders(text); }

}  // namespace Globals
