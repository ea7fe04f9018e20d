/*
 * Keeps the one registered display behind a lock; callers share its ownership, so replacing it
 * can't delete it under them.
 */
#include "core/ReadDisplay.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<ReadDisplay> g_display;
}  // namespace

std::shared_ptr<ReadDisplay> ReadDisplay::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_display;
}

void ReadDisplay::setCurrent(std::shared_ptr<ReadDisplay> display) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_display = std::move(display);
}
