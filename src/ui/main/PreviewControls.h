#pragma once
// The preview player's pointer arithmetic: where a press or drag on the position and
// volume bars puts the bar, the knob and what is sent to iTunes. Bars count 0..10000.
namespace PreviewControls {

// The position bar's value for a pointer at x: 0..9750 (the pointer never reaches the end).
int positionValue(int x, int width);
// The percent sent for that value: 0 in the first 5 %.
int positionPercent(int value);

struct Volume {
    int value = 0;     // the bar's value, 0..10000
    int knobLeft = 0;  // the knob's left, in the coordinates of the bar's left
    int percent = 0;   // sent to iTunes, 0..100
};
// A pointer at x on a volume bar at `left` with `width`, its knob `knobWidth` wide.
Volume volume(int x, int left, int width, int knobWidth);

}  // namespace PreviewControls
