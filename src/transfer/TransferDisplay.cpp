#include "transfer/TransferDisplay.h"

#include <mutex>

#include "core/AppTimer.h"
#include "devices/MediaDevice.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<TransferDisplay> g_display;
}  // namespace

std::shared_ptr<TransferDisplay> TransferDisplay::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_display) g_display = std::make_shared<HeadlessTransferDisplay>();
    // The returned copy keeps the display alive even if install() replaces it meanwhile.
    return g_display;
}

void TransferDisplay::install(std::shared_ptr<TransferDisplay> display) {
    // Declared before the lock, so it is released after the unlock: a replaced display's
    // destructor can call current() without deadlocking on g_mutex.
    std::shared_ptr<TransferDisplay> old;
    std::lock_guard<std::mutex> lock(g_mutex);
    old.swap(g_display);
    // After a null display, the next current() makes a headless one.
    g_display = std::move(display);
}

HeadlessTransferDisplay::HeadlessTransferDisplay()
    : start_(std::make_unique<AppTimer>(QStringLiteral("TransferStartTimer"), 1,
                                        [](AppTimer& t) { t.setMode(AppTimer::ModeOff); })),
      done_(std::make_unique<AppTimer>(QStringLiteral("TransferDoneTimer"), 1,
                                       [](AppTimer& t) { t.setMode(AppTimer::ModeOff); })) {
    // The device's cancel waits for this done timer when no window has set its own.
    AppTimer* none = nullptr;
    MediaDevice::TransferDoneTimer.compare_exchange_strong(none, done_.get());
}

HeadlessTransferDisplay::~HeadlessTransferDisplay() {
    AppTimer* mine = done_.get();
    // Clears the slot only while it still holds this timer, and before done_ is freed; another
    // display's timer stays.
    MediaDevice::TransferDoneTimer.compare_exchange_strong(mine, nullptr);
}

void HeadlessTransferDisplay::MarkTransferResult(const std::shared_ptr<Playlist>&, const QString&,
                                                 std::deque<std::shared_ptr<MediaItem>>& items,
                                                 std::deque<std::shared_ptr<PlaylistEntry>>& entries) {
    items.clear();
    entries.clear();
}

void HeadlessTransferDisplay::MarkPlaylistResult(const QString&, std::deque<std::shared_ptr<Playlist>>& playlists) {
    playlists.clear();
}

void HeadlessTransferDisplay::UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) { playlists.clear(); }
