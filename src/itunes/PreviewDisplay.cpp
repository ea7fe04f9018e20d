/*
 * Holds the single display that the preview code shares, behind a mutex. Callers receive a shared
 * pointer, so a display replaced by install lives on until its last holder lets go.
 */
#include "itunes/PreviewDisplay.h"

#include <mutex>

#include "itunes/TimerPreview.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<PreviewDisplay> g_display;
}  // namespace

std::shared_ptr<PreviewDisplay> PreviewDisplay::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_display) g_display = std::make_shared<HeadlessPreviewDisplay>();
    return g_display;
}

void PreviewDisplay::install(std::shared_ptr<PreviewDisplay> display) {
    std::shared_ptr<PreviewDisplay> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old = std::move(g_display);
        g_display = std::move(display);
    }
    // `old` (a headless display and its timer) goes here, outside the lock.
}

HeadlessPreviewDisplay::HeadlessPreviewDisplay() : timer_(std::make_unique<TimerPreview>()) {
    timer_->setDisplay(this);
}

// Detaching first makes a running poll stale while this object is still whole.
HeadlessPreviewDisplay::~HeadlessPreviewDisplay() { timer_->setDisplay(nullptr); }
