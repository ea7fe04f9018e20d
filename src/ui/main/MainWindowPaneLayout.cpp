/*
 * Works out the sliding of the log and options panes as plain arithmetic on a copy of the caller's
 * State, touching no widgets. Each function moves the sizes by a fixed step, hands every step to
 * the sink, and stops at its target or after MaxSteps. The caller gets back a Run with the step
 * and redraw counts, whether the target was reached, and the end state.
 */
#include "ui/main/MainWindowPaneLayout.h"

#include <algorithm>

namespace PaneLayout {

namespace {
// Redraws are counted even with an empty sink, so a run can be computed without showing it.
void emit(const StepSink& sink, const State& s, bool redraw, Run& run) {
    if (redraw) ++run.redraws;
    if (sink) sink(s, redraw);
}
}  // namespace

Run showLog(State s, const Marks& m, const StepSink& sink) {
    Run run;
    // With the middle separator at 300 the target is 302. A panel at top 100 and height 400 has
    // its bottom at 500, so it ends with height 198.
    const int target = m.middleSeparatorTop + 2;
    const int bottom = s.panelTop + s.panelHeight;
    for (int i = 1; i <= MaxSteps; ++i) {
        s.panelHeight -= LogPaneStep;
        s.panelTop += LogPaneStep;
        s.logHeight += LogPaneStep;
        run.steps = i;
        emit(sink, s, i % LogPaneRedrawEvery == 0, run);
        if (s.panelTop >= target) {
            run.reached = true;
            break;
        }
    }
    // The last step may overshoot, so the exact values are set here. They are found only in
    // run.end, as the sink got the stepped ones.
    s.panelTop = target;
    s.panelHeight = bottom - target;
    s.logHeight = m.middleSeparatorTop - s.logTop + 1;
    run.end = s;
    return run;
}

Run hideLog(State s, const Marks& m, const StepSink& sink) {
    Run run;
    const int target = m.logSeparatorTop + 20;
    const int bottom = s.panelTop + s.panelHeight;
    for (int i = 1; i <= MaxSteps; ++i) {
        s.panelHeight += LogPaneStep;
        s.panelTop -= LogPaneStep;
        s.logHeight -= LogPaneStep;
        run.steps = i;
        emit(sink, s, i % LogPaneRedrawEvery == 0, run);
        if (s.panelTop <= target) {
            run.reached = true;
            break;
        }
    }
    s.panelTop = target;
    s.panelHeight = bottom - target;
    run.end = s;
    return run;
}

Run showOptions(State s, const Marks& m, int step, const StepSink& sink) {
    Run run;
    // A step of 0 would never move the panel and would divide by zero in i % step.
    step = std::max(1, step);
    // Only the height changes. With the separator at 400 and panelTop 100 the target is 303; from
    // 310 with step 4 the heights run 306, 302, then snap to 303.
    const int target = m.optionsSeparatorTop - s.panelTop + 3;
    for (int i = 1; i <= MaxSteps; ++i) {
        s.panelHeight -= step;
        run.steps = i;
        emit(sink, s, i % step == 0, run);
        if (s.panelHeight <= target) {
            run.reached = true;
            break;
        }
    }
    s.panelHeight = target;
    run.end = s;
    return run;
}

Run hideOptions(State s, const Marks& m, int step, const StepSink& sink) {
    Run run;
    step = std::max(1, step);
    const int target = m.transferSeparatorTop - s.panelTop - 12;
    for (int i = 1; i <= MaxSteps; ++i) {
        s.panelHeight += step;
        run.steps = i;
        emit(sink, s, i % step == 0, run);
        if (s.panelHeight >= target) {
            run.reached = true;
            break;
        }
    }
    s.panelHeight = target;
    run.end = s;
    return run;
}

Run expandLog(State s, const StepSink& sink) {
    Run run;
    // The log grows down to the panel's bottom edge, but no higher than MaxExpandedLogHeight.
    const int target = std::min(s.panelTop + s.panelHeight - s.logTop, MaxExpandedLogHeight);
    for (int i = 1; i <= MaxSteps; ++i) {
        s.logHeight += LogGridStep;
        run.steps = i;
        const bool last = s.logHeight >= target;
        // Clamped before emit, so here the sink does see the exact final height.
        if (last) s.logHeight = target;
        emit(sink, s, i % LogGridRedrawEvery == 0, run);
        if (last) {
            run.reached = true;
            break;
        }
    }
    run.end = s;
    return run;
}

Run collapseLog(State s, const StepSink& sink) {
    Run run;
    const int target = s.panelTop - s.logTop;
    // Already collapsed: the sink isn't called, the height stays as it is, and the run counts as
    // reached with no steps taken.
    if (s.logHeight <= target) {
        run.end = s;
        run.reached = true;
        return run;
    }
    for (int i = 1; i <= MaxSteps; ++i) {
        s.logHeight -= LogGridStep;
        run.steps = i;
        const bool last = s.logHeight <= target;
        if (last) s.logHeight = target;
        emit(sink, s, i % LogGridRedrawEvery == 0, run);
        if (last) {
            run.reached = true;
            break;
        }
    }
    run.end = s;
    return run;
}

}  // namespace PaneLayout
