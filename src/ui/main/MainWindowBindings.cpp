// Every handler of the form by its name <control>_<event>, with the event's arguments
// unpacked for the typed handler methods.
#include <QPainter>

#include "ui/main/MainWindow.h"

// Builds one table entry from a control and an event: # makes the key text, ## joins the same
// tokens into the method and member names. FL_ON(SearchText, TextChange) gives the key
// "SearchText_TextChange" and a lambda calling w.SearchText_TextChange(w.SearchText_). Key and
// method therefore can't drift apart, but renaming a method also changes the string that finds it.
// The event argument is ignored, and the lambda returns false whatever the method returns, so an
// event whose result matters needs another macro.
#define FL_ON(ctl, ev)                                                                  \
    {QStringLiteral(#ctl "_" #ev), [](MainWindow& w, const FormEvent&) {               \
         w.ctl##_##ev(w.ctl##_);                                                        \
         return false;                                                                  \
     }}
// Passes the event's x and y and hands the method's own result back to whoever invoked the
// handler. The method must therefore return something that converts to the Handler result; a void
// method belongs under FL_ON_XY.
#define FL_ON_DOWN(ctl, ev)                                                             \
    {QStringLiteral(#ctl "_" #ev),                                                      \
     [](MainWindow& w, const FormEvent& e) { return w.ctl##_##ev(w.ctl##_, e.x, e.y); }}
// Takes the same coordinates as FL_ON_DOWN but drops any result and returns false. It suits drag,
// mouse-up and splitter events, where the table has no answer to pass on.
#define FL_ON_XY(ctl, ev)                                                               \
    {QStringLiteral(#ctl "_" #ev), [](MainWindow& w, const FormEvent& e) {             \
         w.ctl##_##ev(w.ctl##_, e.x, e.y);                                              \
         return false;                                                                  \
     }}
// Forwards e.key and returns the method's result, so the two text fields that use it can each
// answer for a key press.
#define FL_ON_KEY(ctl, ev)                                                              \
    {QStringLiteral(#ctl "_" #ev),                                                      \
     [](MainWindow& w, const FormEvent& e) { return w.ctl##_##ev(w.ctl##_, e.key); }}
// The painter is tested before it is dereferenced, because the typed method takes the object
// itself and has no null case of its own. An event without a painter draws nothing and still
// returns false.
#define FL_ON_PAINT(ctl, ev)                                                            \
    {QStringLiteral(#ctl "_" #ev), [](MainWindow& w, const FormEvent& e) {             \
         if (e.painter) w.ctl##_##ev(w.ctl##_, *e.painter);                             \
         return false;                                                                  \
     }}

// The lambdas capture nothing and receive the window as a parameter, so one table can serve any
// MainWindow instance. Being written inside a member function, they also have access to the
// class's non-public handlers and controls.
const QHash<QString, MainWindow::Handler>& MainWindow::handlerTable() {
    // Filled on the first call and kept until program exit; C++ makes this initialization happen
    // once even if threads race to it. Order of entries has no effect on lookup, but a repeated
    // key would leave only the last entry. Keys are case-sensitive, and a control name may itself
    // contain underscores, as in "Timer_iDevices_search_Action", so a key can't be split at its
    // first underscore.
    static const QHash<QString, Handler> table{
        FL_ON(ButtonEjectiPod, Action),
        FL_ON(ButtonEjectiPod, MouseEnter),
        FL_ON(ButtonEjectiPod, Open),
        FL_ON(ButtonTurnOffiTunesSync, Action),
        FL_ON(ButtonTurnOffiTunesSync, Open),
        FL_ON(ButtonTurnOffiTunesSync, MouseEnter),
        FL_ON(DeviceReadProgress, Open),
        FL_ON(DevicePopup, Change),
        FL_ON_DOWN(DevicePopup, MouseDown),
        FL_ON(ButtonEjectiPodHelpButton, Action),
        FL_ON(SearchText, EnableMenuItems),
        FL_ON(SearchText, TextChange),
        FL_ON(SearchText, LostFocus),
        FL_ON(SearchText, GotFocus),
        FL_ON_KEY(SearchText, KeyDown),
        FL_ON_DOWN(SearchClear, MouseDown),
        FL_ON(TransferOnlyMissingItems, Open),
        FL_ON(TransferOnlyMissingItems, Action),
        FL_ON(TransferOnlyMissingItems, MouseEnter),
        FL_ON(TransferOnlyMissingItemsHelpButton, Action),
        FL_ON(TransferSeparator, Open),
        FL_ON(TransferButtonHelpButton, Action),
        FL_ON(TransferTargetHelpButton, Action),
        FL_ON(TransferTarget, Change),
        FL_ON(TransferTarget, Open),
        FL_ON(TransferTarget, MouseEnter),
        FL_ON(TransferButton, Action),
        FL_ON(TransferButton, MouseEnter),
        FL_ON(ShowSmartPlaylists, Open),
        FL_ON(ShowSmartPlaylists, Action),
        FL_ON(ShowSmartPlaylists, MouseEnter),
        FL_ON(ShowSmartPlaylistsHelpButton, Action),
        FL_ON(PlaylistPrefixText, LostFocus),
        FL_ON(PlaylistPrefixText, Open),
        FL_ON(PlaylistPrefixText, GotFocus),
        FL_ON(PlaylistPrefixText, MouseEnter),
        FL_ON_KEY(PlaylistPrefixText, KeyDown),
        FL_ON(PlaylistPrefix, Open),
        FL_ON(PlaylistPrefix, Action),
        FL_ON(PlaylistPrefix, MouseEnter),
        FL_ON(PlaylistPrefixHelpButton, Action),
        FL_ON(TargetPathLabel, MouseEnter),
        FL_ON(TargetPathLabel, Open),
        FL_ON(OptionsButton, Action),
        FL_ON(Timer_iDevices_search, Action),
        FL_ON(LaunchFadeTimer, Action),
        FL_ON(QuitFadeTimer, Action),
        FL_ON(VolumesTimer, Action),
        FL_ON(DatabaseReadTimer, Action),
        FL_ON(DatabaseDoneTimer, Action),
        FL_ON(DefaultButtonTimer, Action),
        FL_ON(ProgressOffTimer, Action),
        FL_ON(CancelButton, Action),
        FL_ON(ButtonTurnOffiTunesSyncHelpButton, Action),
        FL_ON(TransferStartTimer, Action),
        FL_ON(TransferDoneTimer, Action),
        FL_ON(SearchThread, Run),
        FL_ON(SearchResultTimer, Action),
        FL_ON(ToolbarSeparator, Open),
        FL_ON(LogButton, Action),
        FL_ON(ToolsButton, Action),
        FL_ON(WizardButton, Action),
        FL_ON_DOWN(WizardButton, MouseDown),
        FL_ON(CategoryView, SelectionChanged),
        FL_ON(CategoryView, EnableMenuItems),
        {QStringLiteral("CategoryView_NodeMouseDown"),
         [](MainWindow& w, const FormEvent& e) {
             // Written out by hand because the method needs e.node ahead of the coordinates, which
             // no macro passes.
             w.CategoryView_NodeMouseDown(w.CategoryView_, e.node, e.x, e.y);
             // Unlike CategoryView_MouseDown, which returns its method's result, this entry has a
             // fixed answer.
             return false;
         }},
        FL_ON(CategoryView, MouseEnter),
        FL_ON_DOWN(CategoryView, MouseDown),
        FL_ON(CategoryView, Open),
        FL_ON_XY(PositionSlider, MouseDrag),
        FL_ON_DOWN(PositionSlider, MouseDown),
        FL_ON_PAINT(PositionSlider, Paint),
        FL_ON_DOWN(VolumeSlider, MouseDown),
        FL_ON_PAINT(VolumeSlider, Paint),
        FL_ON(VolumeSlider, Open),
        FL_ON_XY(VolumeSlider, MouseDrag),
        FL_ON_PAINT(VolumeKnob, Paint),
        FL_ON_DOWN(PlayStopCanvas, MouseDown),
        FL_ON_PAINT(PlayStopCanvas, Paint),
        FL_ON_DOWN(PreviousCanvas, MouseDown),
        FL_ON_PAINT(PreviousCanvas, Paint),
        FL_ON_DOWN(NextCanvas, MouseDown),
        FL_ON_PAINT(NextCanvas, Paint),
        FL_ON(CountLabel, Open),
        FL_ON(ContentView, ControlResized),
        FL_ON(ContentView, OnVScoll),
        FL_ON(ContentView, ControlCreated),
        FL_ON_DOWN(ContentView, MouseDown),
        FL_ON(ContentView, EnableMenuItems),
        FL_ON(ContentView, SelectionChanged),
        FL_ON(ContentView, MouseEnter),
        FL_ON(ContentView, OnHScoll),
        {QStringLiteral("ContentView_MouseWheel"),
         [](MainWindow& w, const FormEvent& e) {
             // Needs the pointer position and both scroll deltas, and passes the method's result
             // on, so the return must stay.
             return w.ContentView_MouseWheel(w.ContentView_, e.x, e.y, e.deltaX, e.deltaY);
         }},
        {QStringLiteral("ContentView_CellDblClick"),
         [](MainWindow& w, const FormEvent& e) {
             // Row and column come before the coordinates; the arguments are matched by position,
             // so keep this order in step with the method's signature.
             w.ContentView_CellDblClick(w.ContentView_, e.row, e.column, e.x, e.y);
             return false;
         }},
        FL_ON(ContentViewHelpButton, Action),
        FL_ON(ShowInITunesButton, Action),
        FL_ON(ShowInITunesButton, Open),
        FL_ON(CategoryViewHelpButton, Action),
        FL_ON(LogView, ControlResized),
        FL_ON(LogView, ControlCreated),
        FL_ON_DOWN(LogView, MouseDown),
        FL_ON_XY(LogView, AfterMouseDown),
        FL_ON(LogView, MouseEnter),
        FL_ON(SideSplitter, Open),
        FL_ON_XY(SideSplitter, SplitterMoved),
        FL_ON(SideSplitter, InitialPosition),
        FL_ON_XY(SideSplitter, MouseUp),
        FL_ON(SideSplitter, MouseExit),
        {QStringLiteral("SideSplitter_ChangeMouseCursor"),
         [](MainWindow& w, const FormEvent& e) {
             // The two flags carry meaning only by position: flag fills the method's second
             // parameter and flag2 its third.
             w.SideSplitter_ChangeMouseCursor(w.SideSplitter_, e.flag, e.flag2);
             return false;
         }},
        FL_ON_PAINT(SideSplitter, Paint),
        FL_ON(LogViewHelpButton, Action),
        FL_ON(DebugTimer, Action),
    };
    // Returned by reference without copying; the reference stays valid after the call because the
    // table is static.
    return table;
}
