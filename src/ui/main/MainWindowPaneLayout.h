#pragma once
// The slides of the main window's right-hand column as plain arithmetic: the content
// panel's top moving to show or hide the log pane, its bottom moving to show or hide the
// options, and the log grid growing over the panel and back. Each run reports every
// step (with whether to redraw there) and ends in its corrected final state; the window
// applies the steps to its controls. Sizes are never read back from the widgets.
#include <functional>

namespace PaneLayout {

struct State {
    int panelTop = 0;
    int panelHeight = 0;
    int logTop = 0;
    int logHeight = 0;
};

// Tops of the separator lines that mark the targets.
struct Marks {
    int logSeparatorTop = 48;
    int middleSeparatorTop = 204;
    int optionsSeparatorTop = 461;
    int transferSeparatorTop = 560;
};

struct Run {
    State end;
    int steps = 0;
    int redraws = 0;
    bool reached = false;  // the target was reached within the step limit
};

using StepSink = std::function<void(const State&, bool redraw)>;

constexpr int MaxSteps = 3000;
constexpr int LogPaneStep = 3;
constexpr int LogPaneRedrawEvery = 3;
constexpr int LogGridStep = 3;
constexpr int LogGridRedrawEvery = 20;
constexpr int MaxExpandedLogHeight = 500;

// The panel's top slides to the middle separator + 2; the log grid grows with it and
// ends 1 pixel below that separator.
Run showLog(State s, const Marks& m, const StepSink& sink = {});
// The panel's top slides up to the log separator + 20; the log keeps what is left.
Run hideLog(State s, const Marks& m, const StepSink& sink = {});
// The panel's bottom rises to the options separator + 3 / sinks to the transfer
// separator - 12, `step` pixels at a time; only the height changes.
Run showOptions(State s, const Marks& m, int step, const StepSink& sink = {});
Run hideOptions(State s, const Marks& m, int step, const StepSink& sink = {});
// The log grid grows down to the panel's bottom (at most 500 high) / shrinks back above
// the panel; collapsing a grid that is not taller does nothing (steps 0).
Run expandLog(State s, const StepSink& sink = {});
Run collapseLog(State s, const StepSink& sink = {});

}  // namespace PaneLayout
