#pragma once
// The main window's form as data: one table per creation step, one row per control in
// creation order. The window builds itself from these rows and the tests walk the same
// rows, so a control's name, kind, container, rectangle, anchors, starting state and
// bound events are written down once.
#include <QRect>
#include <QString>
#include <vector>

namespace MainWindowForm {

enum class Kind {
    PushButton,
    HelpButton,  // the round "?" button (a push button of the help style)
    Label,
    Rectangle,
    RoundRectangle,
    GroupBox,
    Separator,
    ProgressBar,
    ProgressWheel,
    PopupMenu,
    TextField,
    Canvas,
    CheckBox,
    Timer,
    Thread,
    TreeView,
    StyleGrid,
    WindowSplitter,
    CommittedTextField,
    SliderCanvas,
    StatusLabel,
    MediaGrid,
    TimerPreview,
};
const char* kindName(Kind kind);

enum Anchor { L = 1, T = 2, R = 4, B = 8 };

enum TimerStart { Off = 0, Once = 1, Repeating = 2 };

struct Row {
    const char* name;
    Kind kind;
    const char* in;  // the container's name; nullptr: the window
    QRect bounds;    // window coordinates; null for non-visual controls
    int anchors;
    bool visible;
    bool enabled;
    const char* text;     // caption or text
    const char* cue;      // grey hint of an empty field
    const char* helpTag;  // tool tip
    int textSize;         // set by call before the design values; 0: the font's default
    bool tabStop;
    int timerStart;  // timers: Off, Once or Repeating
    int period;      // timers: ms
    std::vector<const char*> events;  // bound in this order, each to <name>_<event>
};

// The three creation steps, in order.
const std::vector<Row>& step(int index);
// All rows of the three steps, in creation order.
std::vector<Row> allRows();
// The row of a control; nullptr when the form has none of that name.
const Row* find(const QString& name);

bool isVisual(const Row& row);
QString handlerName(const Row& row, const char* event);

}  // namespace MainWindowForm
