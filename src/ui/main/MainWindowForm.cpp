/*
 * Holds the main window as three static tables of rows, one per creation step, plus the lookups
 * that read them. Small builder functions fill in the columns a timer, an ordinary control or a
 * help button does not use, so a table entry states just what differs. The tables are built once,
 * on the first call that needs them, and are then shared by the lookup by name and the flattened
 * list. Row order matters: a container stands before the rows that name it, in its own step or an
 * earlier one.
 */
#include "ui/main/MainWindowForm.h"

namespace MainWindowForm {

namespace {

// One tool tip shared by the rows that help() builds; control() and timer() leave the tip null.
constexpr const char* kHelp = "Click me to get help";
using K = Kind;
// Shorthands for anchor sets, joined from the one-bit values of Anchor. LTR, for example, is 1 + 2
// + 4 = 7, and LTRB is 15. A set of 0 is also used, for the busy wheels over the grid and the
// count.
constexpr int LT = L | T, LTR = L | T | R, TR = T | R, LRB = L | R | B, LTB = L | T | B, LTRB = L | T | R | B,
              LB = L | B, RB = R | B;

// Builds a non-visual row: null rectangle, no container, no anchors, hidden and no tab stop. A
// start of Off still carries a period, so the row tells how long the timer will run once something
// switches it on.
Row timer(const char* name, int start, int period, std::vector<const char*> events) {
    // Row is filled by position, so these values must follow the field order in the header.
    // Several neighbours share a type, and a swapped pair such as visible and enabled would still
    // compile.
    return Row{name, K::Timer, nullptr, QRect(), 0, false, true, nullptr, nullptr, nullptr, 0, false,
               start, period, std::move(events)};
}

// Builds a visible or hidden control with timer columns left idle. The trailing defaults are text
// size 0, tab stop on and enabled. To switch a later one off, the earlier ones must be spelled
// out, as SearchText does with 0, true, false to start disabled but reachable by Tab.
Row control(const char* name, Kind kind, const char* in, QRect bounds, int anchors, bool visible, const char* text,
            std::vector<const char*> events, int textSize = 0, bool tabStop = true, bool enabled = true) {
    // The two null pointers after the text are the cue and the tool tip, which this builder cannot
    // set. The event list is taken by value and moved into the row, so its strings' pointers are
    // copied once.
    return Row{name, kind, in, bounds, anchors, visible, enabled, text, nullptr, nullptr, textSize, tabStop,
               Off, 0, std::move(events)};
}

// Builds a help button, which starts hidden, takes no tab stop and binds the single event Action.
Row help(const char* name, const char* in, QRect bounds, int anchors) {
    // Being enabled while hidden means that making it visible is enough to let it be clicked.
    return Row{name, K::HelpButton, in, bounds, anchors, false, true, nullptr, nullptr, kHelp, 0, false,
               Off, 0, {"Action"}};
}

// Device panel, search box, options and the transfer row.
std::vector<Row> makeStep0() {
    // Rectangles are left, top, width, height in window coordinates, also for controls inside a
    // container. SearchText at 15, 181 lies in SearchFrame at 7, 179, so its offset within the
    // frame is 8, 2. Moving a container here therefore does not move its contents; their rows need
    // the same shift.
    std::vector<Row> rows{
        control("DevicePanel", K::Rectangle, nullptr, {0, 48, 251, 156}, LT, true, nullptr, {}),
        control("ButtonEjectiPod", K::PushButton, "DevicePanel", {184, 115, 60, 20}, TR, false, "Eject",
                {"Action", "MouseEnter", "Open"}),
        control("ButtonTurnOffiTunesSync", K::PushButton, "DevicePanel", {7, 60, 237, 20}, LTR, true,
                "Turn Off iTunes' Device Sync", {"Action", "Open", "MouseEnter"}),
        control("DeviceReadProgress", K::ProgressBar, "DevicePanel", {9, 77, 231, 20}, LTR, false, nullptr, {"Open"}),
        control("DevicePopup", K::PopupMenu, "DevicePanel", {7, 92, 237, 20}, LTR, true, nullptr,
                {"Change", "MouseDown"}),
        control("DeviceBusyWheel", K::ProgressWheel, "DevicePopup", {211, 94, 16, 16}, TR, false, nullptr, {}, 0,
                false),
        help("ButtonEjectiPodHelpButton", "DevicePanel", {225, 132, 19, 19}, TR),
        control("SearchFrame", K::RoundRectangle, "DevicePanel", {7, 179, 237, 22}, LTR, true, nullptr, {}),
        control("SearchText", K::TextField, "SearchFrame", {15, 181, 205, 19}, LTR, true, nullptr,
                {"EnableMenuItems", "TextChange", "LostFocus", "GotFocus", "KeyDown"}, 0, true, false),
        control("SearchClear", K::Canvas, "SearchFrame", {224, 182, 16, 16}, TR, false, nullptr, {"MouseDown"}, 0,
                false),
        control("TransferOnlyMissingItems", K::CheckBox, nullptr, {257, 526, 459, 21}, B, true,
                "Transfer only content which is missing in iTunes (no duplicates)", {"Open", "Action", "MouseEnter"}),
        help("TransferOnlyMissingItemsHelpButton", "TransferOnlyMissingItems", {302, 533, 20, 20}, L),
        control("TransferSeparator", K::Separator, nullptr, {251, 560, 696, 2}, LRB, true, nullptr, {"Open"}),
        help("TransferButtonHelpButton", nullptr, {302, 557, 19, 19}, LB),
        help("TransferTargetHelpButton", nullptr, {455, 557, 19, 19}, B),
        control("TransferProgress", K::ProgressBar, nullptr, {260, 608, 648, 20}, LRB, true, nullptr, {}),
        control("TransferTarget", K::PopupMenu, nullptr, {394, 576, 155, 20}, B, true, nullptr,
                {"Change", "Open", "MouseEnter"}),
        control("TransferToLabel", K::Label, nullptr, {373, 576, 27, 20}, B, true, "to", {}),
        control("TransferButton", K::PushButton, nullptr, {259, 576, 105, 20}, B, true, "Transfer",
                {"Action", "MouseEnter"}, 0, true, false),
        control("ShowSmartPlaylists", K::CheckBox, nullptr, {257, 500, 409, 21}, B, true, "Show smart playlists",
                {"Open", "Action", "MouseEnter"}),
        help("ShowSmartPlaylistsHelpButton", "ShowSmartPlaylists", {302, 507, 20, 20}, L),
        control("PlaylistPrefixText", K::CommittedTextField, nullptr, {448, 473, 220, 22}, B, true, nullptr,
                {"LostFocus", "Open", "GotFocus", "MouseEnter", "KeyDown"}, 0, false),
        control("PlaylistPrefix", K::CheckBox, nullptr, {257, 474, 186, 21}, B, true, "Prefix playlist names with:",
                {"Open", "Action", "MouseEnter"}),
        help("PlaylistPrefixHelpButton", "PlaylistPrefix", {302, 481, 20, 20}, L),
        control("LogPaneSeparator", K::Separator, nullptr, {251, 48, 706, 1}, LTR, true, nullptr, {}),
        control("TargetPathLabel", K::Label, nullptr, {553, 576, 343, 20}, LRB, true,
                "Macintosh HD/Users/Music/iTunes/iTunes Media/", {"MouseEnter", "Open"}),
        control("OptionsButton", K::PushButton, nullptr, {535, 550, 100, 20}, B, true, "Options...", {"Action"}, 11),
        timer("Timer_iDevices_search", Off, 1, {"Action"}),
    };
    // Row 8, counted from 0, is SearchText. Its cue is set here because control() has no parameter
    // for it. Adding or removing a row above SearchText shifts the index, and the hint would land
    // on another control.
    rows[8].cue = "Search selection...";
    return rows;
}

// Timers, the transfer status, the toolbar, the sidebar and the content panel.
std::vector<Row> makeStep1() {
    // The timers here start Off except VolumesTimer, which repeats each 1000 ms from the start.
    // SearchThread is written out as a full Row because timer() fixes the kind to Timer.
    // ContentPanel must stay ahead of PlayerPanel, and PlayerPanel ahead of PositionSlider, since
    // each names the one before as its container.
    std::vector<Row> rows{
        timer("LaunchFadeTimer", Off, 1, {"Action"}),
        timer("QuitFadeTimer", Off, 1, {"Action"}),
        timer("VolumesTimer", Repeating, 1000, {"Action"}),
        timer("DatabaseReadTimer", Off, 2, {"Action"}),
        timer("DatabaseDoneTimer", Off, 2, {"Action"}),
        timer("DefaultButtonTimer", Off, 250, {"Action"}),
        timer("ProgressOffTimer", Off, 2000, {"Action"}),
        control("CancelButton", K::PushButton, nullptr, {259, 640, 105, 20}, B, false, "Cancel", {"Action"}),
        help("ButtonTurnOffiTunesSyncHelpButton", nullptr, {103, -4, 18, 18}, T),
        control("TransferStatusGroup", K::GroupBox, nullptr, {920, 559, 182, 83}, RB, false, nullptr, {}),
        control("ItemProgress", K::ProgressBar, "TransferStatusGroup", {927, 608, 166, 20}, LTR, true, nullptr, {}),
        control("CurrentItemLabel", K::Label, "TransferStatusGroup", {927, 565, 166, 26}, LTR, true,
                "Artist\rSong title", {}, 10),
        control("WaitingLabel", K::Label, "TransferStatusGroup", {949, 592, 114, 16}, LT, false,
                "Waiting for iTunes...", {}, 10),
        control("TransferBusyWheel", K::ProgressWheel, "TransferStatusGroup", {929, 592, 16, 16}, LT, false, nullptr,
                {}),
        timer("TransferStartTimer", Off, 1, {"Action"}),
        timer("TransferDoneTimer", Off, 3000, {"Action"}),
        control("OptionsPaneSeparator", K::Separator, nullptr, {250, 461, 696, 2}, LRB, false, nullptr, {}),
        Row{"SearchThread", K::Thread, nullptr, QRect(), 0, false, true, nullptr, nullptr, nullptr, 0, false, Off, 0,
            {"Run"}},
        timer("SearchResultTimer", Off, 30, {"Action"}),
        control("ToolbarSeparator", K::Separator, nullptr, {0, 26, 920, 2}, LTR, true, nullptr, {"Open"}),
        control("LogButton", K::PushButton, nullptr, {535, 17, 100, 20}, T, true, "Hide Log", {"Action"}, 11),
        control("ToolsButton", K::PushButton, nullptr, {116, 17, 100, 20}, LT, true, "Tools...", {"Action"}, 10),
        control("WizardButton", K::PushButton, nullptr, {7, 17, 100, 20}, LT, true, "Transfer Wizard",
                {"Action", "MouseDown"}, 11),
        control("CategoryView", K::TreeView, nullptr, {0, 205, 251, 423}, LTB, true, nullptr,
                {"SelectionChanged", "EnableMenuItems", "NodeMouseDown", "MouseEnter", "MouseDown", "Open"}, 12),
        control("DeviceAreaSeparator", K::Separator, nullptr, {-3, 204, 959, 2}, LTR, true, nullptr, {}),
        control("ContentPanel", K::Rectangle, nullptr, {251, 206, 671, 259}, LTRB, true, nullptr, {}),
        control("PlayerPanel", K::Rectangle, "ContentPanel", {251, 205, 252, 48}, LT, true, nullptr, {}),
        control("PositionSlider", K::SliderCanvas, "PlayerPanel", {257, 229, 240, 15}, LTR, true, nullptr,
                {"MouseDrag", "MouseDown", "Paint"}, 0, false),
    };
    return rows;
}

// Player controls, the media grid, the message grid and the splitter.
std::vector<Row> makeStep2() {
    // The first rows go into PlayerPanel and ContentPanel, which the previous step creates, so
    // this step cannot run before it. PreviewTimer is a full Row as well: it has its own kind, a
    // 10 ms period and no bound events.
    return {
        control("VolumeSlider", K::SliderCanvas, "PlayerPanel", {259, 212, 120, 10}, LTR, true, nullptr,
                {"MouseDown", "Paint", "Open", "MouseDrag"}, 0, false),
        control("VolumeKnob", K::Canvas, "PlayerPanel", {342, 209, 16, 16}, LT, true, nullptr, {"Paint"}, 0, false),
        control("PlayStopCanvas", K::Canvas, "PlayerPanel", {433, 208, 18, 20}, LT, true, nullptr,
                {"MouseDown", "Paint"}, 0, false),
        control("PreviousCanvas", K::Canvas, "PlayerPanel", {393, 211, 26, 12}, LT, true, nullptr,
                {"MouseDown", "Paint"}, 0, false),
        control("NextCanvas", K::Canvas, "PlayerPanel", {463, 211, 26, 12}, LT, true, nullptr, {"MouseDown", "Paint"},
                0, false),
        control("CountLabel", K::StatusLabel, "ContentPanel", {505, 216, 415, 24}, LTR, true, "count", {"Open"}, 14),
        control("ContentView", K::MediaGrid, "ContentPanel", {251, 246, 671, 220}, LTRB, true, nullptr,
                {"ControlResized", "OnVScoll", "ControlCreated", "MouseDown", "EnableMenuItems", "SelectionChanged",
                 "MouseEnter", "OnHScoll", "MouseWheel", "CellDblClick"}),
        control("GridBusyWheel", K::ProgressWheel, "ContentView", {561, 290, 32, 32}, 0, false, nullptr, {}, 0, false),
        help("ContentViewHelpButton", "ContentView", {302, 449, 19, 19}, B),
        control("ShowInITunesButton", K::PushButton, "ContentView", {799, 450, 122, 16}, RB, true,
                "Show Items in iTunes", {"Action", "Open"}, 10),
        control("CountBusyWheel", K::ProgressWheel, "ContentPanel", {522, 214, 24, 24}, 0, false, nullptr, {}, 0,
                false),
        help("CategoryViewHelpButton", nullptr, {114, 205, 19, 19}, T),
        control("LogView", K::StyleGrid, nullptr, {251, 49, 670, 156}, LTR, true, nullptr,
                {"ControlResized", "ControlCreated", "MouseDown", "AfterMouseDown", "MouseEnter"}, 0, false),
        control("SideSplitter", K::WindowSplitter, nullptr, {245, 0, 21, 627}, LTB, true, nullptr,
                {"Open", "SplitterMoved", "InitialPosition", "MouseUp", "MouseExit", "ChangeMouseCursor", "Paint"}),
        help("LogViewHelpButton", nullptr, {302, 41, 19, 19}, T),
        timer("DebugTimer", Repeating, 1000, {"Action"}),
        Row{"PreviewTimer", K::TimerPreview, nullptr, QRect(), 0, false, true, nullptr, nullptr, nullptr, 0, false,
            Off, 10, {}},
    };
}

}  // namespace

// Gives the name of a kind as text. The mapping is not reversible, because a plain push button and
// a help button both yield "PushButton"; code that must tell them apart has to compare the Kind
// itself.
const char* kindName(Kind kind) {
    // There is no default case, so a compiler that checks enum switches can warn when a new Kind
    // is added without a name here.
    switch (kind) {
    case K::PushButton: return "PushButton";
    case K::HelpButton: return "PushButton";
    case K::Label: return "Label";
    case K::Rectangle: return "Rectangle";
    case K::RoundRectangle: return "RoundRectangle";
    case K::GroupBox: return "GroupBox";
    case K::Separator: return "Separator";
    case K::ProgressBar: return "ProgressBar";
    case K::ProgressWheel: return "ProgressWheel";
    case K::PopupMenu: return "PopupMenu";
    case K::TextField: return "TextField";
    case K::Canvas: return "Canvas";
    case K::CheckBox: return "CheckBox";
    case K::Timer: return "Timer";
    case K::Thread: return "Thread";
    case K::TreeView: return "TreeView";
    case K::StyleGrid: return "StyleGrid";
    case K::WindowSplitter: return "WindowSplitter";
    case K::CommittedTextField: return "CommittedTextField";
    case K::SliderCanvas: return "SliderCanvas";
    case K::StatusLabel: return "StatusLabel";
    case K::MediaGrid: return "MediaGrid";
    case K::TimerPreview: return "TimerPreview";
    }
    // Reached just for a value that matches none of the enumerators; the caller gets an empty
    // string, not a null pointer.
    return "";
}

// Returns a reference into tables that live until the program ends, so pointers to their rows stay
// valid. The index must be 0, 1 or 2; it is not checked.
const std::vector<Row>& step(int index) {
    // A function-local static is built on the first call, and C++ makes that safe when several
    // threads arrive together. All three tables are built then, whichever step was asked for.
    static const std::vector<Row> steps[3] = {makeStep0(), makeStep1(), makeStep2()};
    return steps[index];
}

// Returns a copy, with step 0 first. A pointer into this vector lasts no longer than the vector,
// so use find() for a row that must be kept.
std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (int i = 0; i < 3; ++i) rows.insert(rows.end(), step(i).begin(), step(i).end());
    return rows;
}

// Searches the steps in creation order and compares names exactly, including case. If two rows
// shared a name, the earlier would win. The result points into the shared tables and must not be
// deleted.
const Row* find(const QString& name) {
    for (int i = 0; i < 3; ++i)
        for (const Row& r : step(i))
            if (name == QLatin1String(r.name)) return &r;
    return nullptr;
}

// A kind counts as visual unless it is listed here, so a new non-visual kind must be added or its
// null rectangle will be taken for a real one.
bool isVisual(const Row& row) {
    return row.kind != Kind::Timer && row.kind != Kind::Thread && row.kind != Kind::TimerPreview;
}

// Joins control and event with an underscore: the TransferButton row with "Action" gives
// "TransferButton_Action". Whether the row really lists that event is not checked.
QString handlerName(const Row& row, const char* event) {
    return QLatin1String(row.name) + QLatin1Char('_') + QLatin1String(event);
}

}  // namespace MainWindowForm
