/*
 * Scales pointer positions to bar values and clamps them, so drags past either end stay in range.
 */
#include "ui/main/PreviewControls.h"

#include <algorithm>

int PreviewControls::positionValue(int x, int width) {
    if (width <= 0) return 0;
    const int v = static_cast<int>(static_cast<double>(x) * 10000.0 / width);
    return std::clamp(v, 0, 9750);
}

int PreviewControls::positionPercent(int value) { return value < 500 ? 0 : value / 100; }

PreviewControls::Volume PreviewControls::volume(int x, int left, int width, int knobWidth) {
    Volume out;
    out.value = width > 0 ? std::clamp(static_cast<int>(static_cast<double>(x) * 10000.0 / width), 0, 10000) : 0;
    const int wanted = static_cast<int>(x - knobWidth / 2.0 + left);
    out.knobLeft = std::clamp(wanted, left - 1, left + width - knobWidth + 1);
    // With left 20, width 200 and knob 14, x 9 gives value 450 but knobLeft 22, so 0 is sent, not
    // 4.
    out.percent = out.knobLeft <= left + 2 ? 0 : out.value / 100;
    return out;
}
