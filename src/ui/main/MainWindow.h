#pragma once
// The program's one main window: device panel and category tree on the left, log pane,
// preview player, media list, transfer options and transfer row on the right, and a
// small toolbar across the top. Built in code from the form tables (MainWindowForm.h):
// every control sits at its design rectangle in window coordinates, follows its
// container by its anchors (no layouts: the panes slide and cover controls by pixels)
// and has each of its events bound to the window method <control>_<event>.
#include <QHash>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSet>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AppTimer.h"
#include "core/SystemUtils.h"
#include "itunes/TimerPreview.h"
#include "ui/main/CommittedTextField.h"
#include "ui/main/FormControls.h"
#include "ui/main/LibraryWork.h"
#include "ui/main/SleepInhibitions.h"
#include "ui/main/MainWindowForm.h"
#include "ui/main/MainWindowPaneLayout.h"
#include "ui/main/MainWindowPosition.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/SliderCanvas.h"
#include "ui/main/StatusLabel.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/MessageGridView.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPainter;
class QProgressBar;
class QPushButton;
class QTableView;
class QTreeView;
class ControlHold;
class ITunesBridge;
class GridEvents;
class GridFiller;
class MediaDevice;
namespace IPodLink {
struct ScanProbe;
}
class MediaItem;
class MediaSearch;
class Playlist;
class PlaylistEntry;
struct SidebarRow;
class TransferPanel;
namespace TransferMarks {
class SidebarKeys;
}
class QStyledItemDelegate;

// The media list's own control classes.
using MainMediaGrid = MediaGrid;
using MainSliderCanvas = SliderCanvas;
using MainStatusLabel = StatusLabel;
using MainCommittedTextField = CommittedTextField;
using MainTimerPreview = TimerPreview;

// name, class; in creation order.
#define FL_MAINWINDOW_CONTROLS(X)                      \
    X(DevicePanel, FormRectangle)                      \
    X(ButtonEjectiPod, QPushButton)                    \
    X(ButtonTurnOffiTunesSync, QPushButton)            \
    X(DeviceReadProgress, QProgressBar)                \
    X(DevicePopup, PopupMenu)                          \
    X(DeviceBusyWheel, BusyWheel)                      \
    X(ButtonEjectiPodHelpButton, HelpButton)           \
    X(SearchFrame, FormRectangle)                      \
    X(SearchText, QLineEdit)                           \
    X(SearchClear, FormCanvas)                         \
    X(TransferOnlyMissingItems, QCheckBox)             \
    X(TransferOnlyMissingItemsHelpButton, HelpButton)  \
    X(TransferSeparator, FormSeparator)                \
    X(TransferButtonHelpButton, HelpButton)            \
    X(TransferTargetHelpButton, HelpButton)            \
    X(TransferProgress, QProgressBar)                  \
    X(TransferTarget, PopupMenu)                       \
    X(TransferToLabel, QLabel)                         \
    X(TransferButton, QPushButton)                     \
    X(ShowSmartPlaylists, QCheckBox)                   \
    X(ShowSmartPlaylistsHelpButton, HelpButton)        \
    X(PlaylistPrefixText, MainCommittedTextField)      \
    X(PlaylistPrefix, QCheckBox)                       \
    X(PlaylistPrefixHelpButton, HelpButton)            \
    X(LogPaneSeparator, FormSeparator)                 \
    X(TargetPathLabel, QLabel)                         \
    X(OptionsButton, QPushButton)                      \
    X(Timer_iDevices_search, AppTimer)                 \
    X(LaunchFadeTimer, AppTimer)                       \
    X(QuitFadeTimer, AppTimer)                         \
    X(VolumesTimer, AppTimer)                          \
    X(DatabaseReadTimer, AppTimer)                     \
    X(DatabaseDoneTimer, AppTimer)                     \
    X(DefaultButtonTimer, AppTimer)                    \
    X(ProgressOffTimer, AppTimer)                      \
    X(CancelButton, QPushButton)                       \
    X(ButtonTurnOffiTunesSyncHelpButton, HelpButton)   \
    X(TransferStatusGroup, QGroupBox)                  \
    X(ItemProgress, QProgressBar)                      \
    X(CurrentItemLabel, QLabel)                        \
    X(WaitingLabel, QLabel)                            \
    X(TransferBusyWheel, BusyWheel)                    \
    X(TransferStartTimer, AppTimer)                    \
    X(TransferDoneTimer, AppTimer)                     \
    X(OptionsPaneSeparator, FormSeparator)             \
    X(SearchThread, FormThread)                        \
    X(SearchResultTimer, AppTimer)                     \
    X(ToolbarSeparator, FormSeparator)                 \
    X(LogButton, QPushButton)                          \
    X(ToolsButton, QPushButton)                        \
    X(WizardButton, QPushButton)                       \
    X(CategoryView, QTreeView)                         \
    X(DeviceAreaSeparator, FormSeparator)              \
    X(ContentPanel, FormRectangle)                     \
    X(PlayerPanel, FormRectangle)                      \
    X(PositionSlider, MainSliderCanvas)                \
    X(VolumeSlider, MainSliderCanvas)                  \
    X(VolumeKnob, FormCanvas)                          \
    X(PlayStopCanvas, FormCanvas)                      \
    X(CountLabel, MainStatusLabel)                     \
    X(ContentView, MainMediaGrid)                      \
    X(GridBusyWheel, BusyWheel)                        \
    X(ContentViewHelpButton, HelpButton)               \
    X(ShowInITunesButton, QPushButton)                 \
    X(CountBusyWheel, BusyWheel)                       \
    X(CategoryViewHelpButton, HelpButton)              \
    X(LogView, MessageGridView)                        \
    X(SideSplitter, WindowSplitter)                    \
    X(LogViewHelpButton, HelpButton)                   \
    X(DebugTimer, AppTimer)                            \
    X(PreviewTimer, MainTimerPreview)

using PaneLayoutState = PaneLayout::State;

// What an event hands its handler beyond the control.
struct FormEvent {
    FormEvent() = default;
    explicit FormEvent(QObject* source) : control(source) {}

    QObject* control = nullptr;
    int x = 0, y = 0;
    int deltaX = 0, deltaY = 0;
    int row = 0, column = 0;
    bool flag = false, flag2 = false;
    QString key;
    QPainter* painter = nullptr;
    QModelIndex node;
};

class MainWindow : public QMainWindow, public MainWindowInterface {
    Q_OBJECT
public:
    // Builds the window hidden: design values, the controls of the three steps, then the
    // Open pass (the controls' Open handlers in creation order, then the window's).
    // Throws whatever a step throws; nothing is registered then.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    static constexpr int DesignWidth = 920;
    static constexpr int DesignHeight = 641;

    // --- the form ---
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void _CreateControls1();
    void _CreateControls2();

#define FL_ACCESSOR(name, type) \
    type* name() const { return name##_; }
    FL_MAINWINDOW_CONTROLS(FL_ACCESSOR)
#undef FL_ACCESSOR

    // The control of a form name (widgets, timers, the thread); nullptr when none.
    QObject* control(const QString& name) const;
    // The form surface: the content area that window coordinates measure from.
    QWidget* contentArea() const { return surface_; }
    // The controls in creation order.
    const std::vector<QObject*>& controlsInOrder() const { return order_; }
    // Controls whose caption needed more room than their design width.
    const QSet<QString>& widened() const { return widened_; }

    // --- window coordinates: from the top-left corner of the content area ---
    QRect Bounds(const QWidget* c) const;
    int Left(const QWidget* c) const { return Bounds(c).left(); }
    int Top(const QWidget* c) const { return Bounds(c).top(); }
    int Width(const QWidget* c) const { return c->width(); }
    int Height(const QWidget* c) const { return c->height(); }
    void SetBounds(QWidget* c, const QRect& r);
    void SetLeft(QWidget* c, int v);
    void SetTop(QWidget* c, int v);
    void SetWidth(QWidget* c, int v);
    void SetHeight(QWidget* c, int v);
    // The content area's size as a whole (the window without its menu bar).
    QSize contentSize() const;
    // The height the menu bar takes above the content (none on a shared menu bar).
    int menuHeight() const;
    void setContentSize(const QSize& size);

    // --- what the shell uses (MainWindowInterface) ---
    QWidget* widget() override { return this; }
    AppTimer* Timer_iDevices_search() override { return Timer_iDevices_search_; }
    AppTimer* LaunchFadeTimer() override { return LaunchFadeTimer_; }
    AppTimer* QuitFadeTimer() override { return QuitFadeTimer_; }
    MessageGridView* LogView() override { return LogView_; }
    PopupMenu* DevicePopup() override { return DevicePopup_; }

    // --- properties ---
    HelpButton* CurrentHelpButton = nullptr;
    bool ScanRunning() const override { return scanRunning_; }
    void setScanRunning(bool running) { scanRunning_ = running; }
    // Written by the preview's status thread too.
    bool PreviewPlaying() const override { return previewPlaying_.load(); }
    void setPreviewPlaying(bool playing) { previewPlaying_ = playing; }
    int LastHScrollValue = 1;

    // --- the window's events ---
    bool Event_CancelClose(bool appQuitting);
    bool Event_KeyDown(const QString& key);
    void Event_Moved();
    void Event_Open();
    void Event_Resized();
    void Event_Resizing();

    // --- menu handlers ---
    void AddMenuHandlers(MenuCommandRouter& router) override;
    bool SelectAllMenu_Action();
    bool StartupHelpMenu_Action();
    bool ToolsMenu_Action();
    bool TransferWizardMenu_Action();

    // --- public methods ---
    void UpdateBadges(const std::vector<Playlist*>& playlists);
    // Transfer results: each takes out of the lists what it has handled (TransferMarks).
    void MarkTransferResult(const std::shared_ptr<Playlist>& playlist, const QString& status,
                            std::deque<std::shared_ptr<MediaItem>>& items,
                            std::deque<std::shared_ptr<PlaylistEntry>>& entries);
    void ShowLogPane(const QString& mode) override;
    void ShowOptionsPane(const QString& mode, int step) override;
    void MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists);
    // The transfer row's animations and the copy queue's display (installed while the window lives).
    TransferPanel* transferPanel() const { return transferPanel_.get(); }
    // The system is still being asked to take or end one of the window's sleep inhibitions
    // (the transfer panel's included).
    bool sleepInhibitionWorkRunning() const;
    // The folder chooser of the transfer target: the chosen folder's path, empty when cancelled.
    using FolderChooser = std::function<QString()>;
    static void setFolderChooser(FolderChooser chooser);
    // How long a look at a folder's copy marks waits for a stat to come back before it takes
    // the drive for one that does not answer; zero: the usual (MediaDevice::CopyMarks_look).
    static void setCopyMarksQuiet(std::chrono::milliseconds quiet);
    // A device of at least sidebarAsyncFrom items has its sidebar made on the media list's
    // worker (the in-target sets walk every item); the rows come in when it is done, unless
    // a newer build, a clear or another device came first.
    void BuildSidebar(const QString& mode) override;
    int sidebarAsyncFrom = 5000;
    // --- device list and sidebar ---
    void RebuildDevicePopup();
    void SetProgress(const QString& mode);
    int MissingCount(const Playlist& playlist);
    void RecomputeInITunes();
    int SidebarRootCount() const;
    void SelectFirstSidebarNode();
    class SidebarModel* sidebarModel() const;
    // The log line of a selected device.
    static QString selectionLine(const MediaDevice& device);
    // Tests: the eject button's slide back runs at once instead of one pixel per 50 ms.
    void setEjectSlideSleepForTests(bool sleep) { ejectSlideSleepDisabled_ = !sleep; }
    // The eject button is still sliding back behind the device list.
    bool ejectSliding() const;
    // The pause (seconds) before the sync switch starts iTunes again; tests record it.
    void setSyncSwitchDelayForTests(std::function<void(int)> delay) { syncSwitchDelay_ = std::move(delay); }
    void SaveWindowPosition() override;
    void RestoreWindowPosition() override;
    void ShowHelpButton(HelpButton* button);
    void CollapseLogView();
    void ExpandLogView();
    void ScrollLogToEnd();
    void FitLogRowHeights();
    void PreviewSelection();
    // 255 fully transparent, 0 opaque.
    void SetTransparency(int level) override;
    int transparency() const { return transparency_; }
    // Writes a position still waiting for its turn (the quit calls it).
    void flushWindowPosition();
    int positionWrites() const { return positionWrites_; }
    // Every log row has its fitted height (no fitting waits for idle time).
    bool logRowsFitted() const;
    // Applies the anchors of every container again (after code moved controls while hidden).
    void syncLayout();
    // The help button stays while the pointer is over it or a control it explains; how long
    // after leaving it goes (the pointer may cross the gap to the button meanwhile).
    static constexpr int HelpLeaveGraceMs = 400;

    // The screens the stored position is kept on; tests inject their own.
    static void setScreenProvider(std::function<QList<WindowPosition::Screen>()> provider);
    // How a close from the user asks the application to quit; tests record it.
    static void setQuitRequest(std::function<void()> request);

    static QString ChooseFolderText(const QString& language = QString());

    // --- a device's cancel ---
    // Cancels the device without waiting here: the wait for its threads and the done
    // timers runs on a worker, the device list, Eject, Transfer and Cancel are held
    // meanwhile, and `then` runs on the main thread after it (at once when nothing ran;
    // never once the window is going). The future is the wait's.
    QFuture<bool> cancelThen(std::shared_ptr<MediaDevice> device, std::function<void()> then);
    std::optional<QFuture<bool>> CancelSelectedDevice() override;
    // The same for a wait already started (a device's cancel on a worker, given up when
    // the window closes).
    void afterCancel(const QFuture<bool>& wait, std::function<void()> then);
    // A device's cancel is waited for.
    bool cancelRunning() const { return cancelsRunning_ > 0; }

    // --- work on the iTunes library (LibraryWork.h) ---
    // Runs `work` on a worker, then `then` on the main thread, behind the jobs queued
    // before. While any runs, the controls it makes unsafe are held disabled and the count
    // line's wheel turns. While the window is being built both run at once.
    void queueLibraryWork(const QString& name, std::function<void()> work, LibraryWork::Then then);
    // The same, but while the window is being built the job waits until it is (it may wait
    // on a drive, and its red lines need the log pane).
    void queueLibraryWorkOnceBuilt(const QString& name, std::function<void()> work, LibraryWork::Then then);
    // Library work: the library read afresh, then `device` compared with it.
    static void readLibraryAndCompare(MediaDevice& device);
    // The iTunes library is the target and only what it lacks is wanted, but its last read
    // failed: nothing measured against it (badges, a transfer of what is missing) holds.
    static bool targetLibraryUnknown();
    // True while library work or a preview command runs or waits.
    bool LibraryWorkRunning() const override;
    // The preview's pause, volume and position go to iTunes on a worker of their own, one
    // after another, holding nothing; of a bar's moves only the latest value waits to be
    // sent. `sent` runs on the main thread once no value of that bar waits any more.
    void sendPreviewPause();
    void sendPreviewVolume(int percent);
    void sendPreviewPosition(int percent, std::function<void()> sent);
    // A position waits to be sent or is on its way (the poll is stopped until it is there).
    bool previewPositionSending() const { return positionToSend_->queued; }
    // The enabled state the window last asked of a control, also while the work holds it.
    bool enabledAsAsked(const QWidget* control) const;

    // --- seams ---
    // Replaces what a help button opens (topic, width in pixels); empty: the help tag
    // window (HelpTagWindow::showTopic). For tests.
    using HelpTagOpener = std::function<void(const QString& topic, int width)>;
    static void setHelpTagOpener(HelpTagOpener opener);
    // Sees every handler a main window runs, before it runs (also while it is built); for tests.
    static void setHandlerTrace(std::function<void(const QString&)> trace);
    // Makes the build throw when it reaches the named control; for tests.
    static void setBuildFaultForTests(const QString& controlName);
    // Runs the named handler as an event would; false when the window has no such handler.
    bool dispatch(const QString& handler, const FormEvent& event);
    bool hasHandler(const QString& handler) const;

    // --- control event handlers, grouped by control in creation order ---
    void ButtonEjectiPod_Action(QPushButton* c);
    void ButtonEjectiPod_MouseEnter(QPushButton* c);
    void ButtonEjectiPod_Open(QPushButton* c);
    void ButtonTurnOffiTunesSync_Action(QPushButton* c);
    void ButtonTurnOffiTunesSync_Open(QPushButton* c);
    void ButtonTurnOffiTunesSync_MouseEnter(QPushButton* c);
    void DeviceReadProgress_Open(QProgressBar* c);
    void DevicePopup_Change(PopupMenu* c);
    bool DevicePopup_MouseDown(PopupMenu* c, int x, int y);
    void ButtonEjectiPodHelpButton_Action(HelpButton* c);
    void SearchText_EnableMenuItems(QLineEdit* c);
    void SearchText_TextChange(QLineEdit* c);
    void SearchText_LostFocus(QLineEdit* c);
    void SearchText_GotFocus(QLineEdit* c);
    bool SearchText_KeyDown(QLineEdit* c, const QString& key);
    bool SearchClear_MouseDown(FormCanvas* c, int x, int y);
    void TransferOnlyMissingItems_Open(QCheckBox* c);
    void TransferOnlyMissingItems_Action(QCheckBox* c);
    void TransferOnlyMissingItems_MouseEnter(QCheckBox* c);
    void TransferOnlyMissingItemsHelpButton_Action(HelpButton* c);
    void TransferSeparator_Open(FormSeparator* c);
    void TransferButtonHelpButton_Action(HelpButton* c);
    void TransferTargetHelpButton_Action(HelpButton* c);
    void TransferTarget_Change(PopupMenu* c);
    void TransferTarget_Open(PopupMenu* c);
    void TransferTarget_MouseEnter(PopupMenu* c);
    void TransferButton_Action(QPushButton* c);
    void TransferButton_MouseEnter(QPushButton* c);
    void ShowSmartPlaylists_Open(QCheckBox* c);
    void ShowSmartPlaylists_Action(QCheckBox* c);
    void ShowSmartPlaylists_MouseEnter(QCheckBox* c);
    void ShowSmartPlaylistsHelpButton_Action(HelpButton* c);
    void PlaylistPrefixText_LostFocus(MainCommittedTextField* c);
    void PlaylistPrefixText_Open(MainCommittedTextField* c);
    void PlaylistPrefixText_GotFocus(MainCommittedTextField* c);
    void PlaylistPrefixText_MouseEnter(MainCommittedTextField* c);
    bool PlaylistPrefixText_KeyDown(MainCommittedTextField* c, const QString& key);
    void PlaylistPrefix_Open(QCheckBox* c);
    void PlaylistPrefix_Action(QCheckBox* c);
    void PlaylistPrefix_MouseEnter(QCheckBox* c);
    void PlaylistPrefixHelpButton_Action(HelpButton* c);
    void TargetPathLabel_MouseEnter(QLabel* c);
    void TargetPathLabel_Open(QLabel* c);
    void OptionsButton_Action(QPushButton* c);
    void Timer_iDevices_search_Action(AppTimer* c);
    // The scan's main-thread end, once its worker has probed the volumes.
    void finishDeviceScan(AppTimer* c, const std::shared_ptr<IPodLink::ScanProbe>& probe, bool probed);
    // Its end: the phone notifications and the device list, once vanished iPods stopped.
    void finishScanAfterIPods(AppTimer* c);
    void LaunchFadeTimer_Action(AppTimer* c);
    void QuitFadeTimer_Action(AppTimer* c);
    void VolumesTimer_Action(AppTimer* c);
    void DatabaseReadTimer_Action(AppTimer* c);
    void DatabaseDoneTimer_Action(AppTimer* c);
    void DefaultButtonTimer_Action(AppTimer* c);
    void ProgressOffTimer_Action(AppTimer* c);
    void CancelButton_Action(QPushButton* c);
    void ButtonTurnOffiTunesSyncHelpButton_Action(HelpButton* c);
    void TransferStartTimer_Action(AppTimer* c);
    void TransferDoneTimer_Action(AppTimer* c);
    void SearchThread_Run(FormThread* c);
    void SearchResultTimer_Action(AppTimer* c);
    void ToolbarSeparator_Open(FormSeparator* c);
    void LogButton_Action(QPushButton* c);
    void ToolsButton_Action(QPushButton* c);
    void WizardButton_Action(QPushButton* c);
    bool WizardButton_MouseDown(QPushButton* c, int x, int y);
    void CategoryView_SelectionChanged(QTreeView* c);
    void CategoryView_EnableMenuItems(QTreeView* c);
    void CategoryView_NodeMouseDown(QTreeView* c, const QModelIndex& node, int x, int y);
    void CategoryView_MouseEnter(QTreeView* c);
    bool CategoryView_MouseDown(QTreeView* c, int x, int y);
    void CategoryView_Open(QTreeView* c);
    void PositionSlider_MouseDrag(MainSliderCanvas* c, int x, int y);
    bool PositionSlider_MouseDown(MainSliderCanvas* c, int x, int y);
    void PositionSlider_Paint(MainSliderCanvas* c, QPainter& g);
    bool VolumeSlider_MouseDown(MainSliderCanvas* c, int x, int y);
    void VolumeSlider_Paint(MainSliderCanvas* c, QPainter& g);
    void VolumeSlider_Open(MainSliderCanvas* c);
    void VolumeSlider_MouseDrag(MainSliderCanvas* c, int x, int y);
    void VolumeKnob_Paint(FormCanvas* c, QPainter& g);
    bool PlayStopCanvas_MouseDown(FormCanvas* c, int x, int y);
    void PlayStopCanvas_Paint(FormCanvas* c, QPainter& g);
    void CountLabel_Open(MainStatusLabel* c);
    void ContentView_ControlResized(MainMediaGrid* c);
    void ContentView_OnVScoll(MainMediaGrid* c);
    void ContentView_ControlCreated(MainMediaGrid* c);
    bool ContentView_MouseDown(MainMediaGrid* c, int x, int y);
    void ContentView_EnableMenuItems(MainMediaGrid* c);
    void ContentView_SelectionChanged(MainMediaGrid* c);
    void ContentView_MouseEnter(MainMediaGrid* c);
    void ContentView_OnHScoll(MainMediaGrid* c);
    bool ContentView_MouseWheel(MainMediaGrid* c, int x, int y, int deltaX, int deltaY);
    void ContentView_CellDblClick(MainMediaGrid* c, int row, int column, int x, int y);
    void ContentViewHelpButton_Action(HelpButton* c);
    void ShowInITunesButton_Action(QPushButton* c);
    void ShowInITunesButton_Open(QPushButton* c);
    void CategoryViewHelpButton_Action(HelpButton* c);
    void LogView_ControlResized(MessageGridView* c);
    void LogView_ControlCreated(MessageGridView* c);
    bool LogView_MouseDown(MessageGridView* c, int x, int y);
    void LogView_AfterMouseDown(MessageGridView* c, int x, int y);
    void LogView_MouseEnter(MessageGridView* c);
    void SideSplitter_Open(WindowSplitter* c);
    void SideSplitter_SplitterMoved(WindowSplitter* c, int x, int y);
    void SideSplitter_InitialPosition(WindowSplitter* c);
    void SideSplitter_MouseUp(WindowSplitter* c, int x, int y);
    void SideSplitter_MouseExit(WindowSplitter* c);
    void SideSplitter_ChangeMouseCursor(WindowSplitter* c, bool over, bool dragging);
    void SideSplitter_Paint(WindowSplitter* c, QPainter& g);
    void LogViewHelpButton_Action(HelpButton* c);
    void DebugTimer_Action(AppTimer* c);

    // --- media list: rows, count line, search and grid events (MainWindowGrid.cpp) ---
    void FillGrid(const std::shared_ptr<Playlist>& playlist, bool clearFirst);
    void ShowPlaylistCounts(const Playlist* playlist);
    // The playlists of the selected sidebar nodes.
    std::vector<std::shared_ptr<Playlist>> SelectedSidebarPlaylists() const;
    GridFiller& gridFiller();
    GridEvents& gridEvents();
    MediaSearch& mediaSearch();

    // The window's state that tests and the other areas read.
    bool positionRestored() const { return PositionRestored; }
    bool logViewExpanded() const { return LogViewExpanded; }
    bool logPaneHidden() const { return LogPaneHidden; }
    bool deviceChanging() const { return DeviceChanging; }
    bool hasFullScreenDelegate() const { return FullScreenDelegate != nullptr; }
    bool hasSearchResult() const { return SearchResult != nullptr; }
    bool hasNodeByPlaylist() const { return NodeByPlaylist != nullptr; }
    bool hasRowByItem() const { return RowByItem != nullptr; }
    bool hasScrollByPlaylist() const { return ScrollByPlaylist != nullptr; }

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Watched;
    using Handler = std::function<bool(MainWindow&, const FormEvent&)>;
    static const QHash<QString, Handler>& handlerTable();

    // The private controls of the player.
    FormCanvas* PreviousCanvas() const { return PreviousCanvas_; }
    FormCanvas* NextCanvas() const { return NextCanvas_; }
    bool PreviousCanvas_MouseDown(FormCanvas* c, int x, int y);
    void PreviousCanvas_Paint(FormCanvas* c, QPainter& g);
    bool NextCanvas_MouseDown(FormCanvas* c, int x, int y);
    void NextCanvas_Paint(FormCanvas* c, QPainter& g);

    void createStep(int index);
    QObject* createControl(const MainWindowForm::Row& row);
    void applyDesign(QWidget* w, const MainWindowForm::Row& row);
    void bindEvents(QObject* obj, const MainWindowForm::Row& row);
    bool bindGridEvent(MediaGrid* grid, const QString& event, const QString& handler);
    void runOpenPass();
    void raiseOverGrid();
    void registerSeams();
    void clearSeams();
    // The preview port (MainWindowPreview.cpp).
    void installPreviewDisplay();
    void removePreviewDisplay();
    void applyAnchors(QWidget* container);
    void containerMoved(QWidget* container, const QPoint& delta);
    // At the width the help topics' table gives it.
    void openHelpTag(const QString& topic);
    QStyledItemDelegate* makeSidebarDelegate(QTreeView* tree);
    bool folderTargetShown() const;
    void setPlaylistPrefixCommitted(const QString& text);
    void stopSearch();
    void pausePreview();
    void runSyncSwitch(QPushButton* button);
    // `folder`: the folder target's path, found there off the main thread (empty: the
    // copy queue looks itself, as for the iTunes library).
    void queueTransferJobs(const std::shared_ptr<MediaDevice>& device, const QString& folder = QString());
    // The folder target's checks at Transfer on the library work (DriveLook: a drive that
    // stopped answering holds neither the window nor the queue); `go` gets its path when it
    // is there, with the key of its copy marks ("folder:" and where it leads), else the user
    // is told why and `go` is not called.
    void checkFolderTarget(std::function<void(const QString& folder, const QString& marksKey)> go);
    // The copy marks describe `target` from now: the shown device puts the old target's
    // aside and gets back what was copied to this one (none for a target new to it).
    void useMarksTarget(const std::shared_ptr<MediaDevice>& shown, const QString& target);
    // The same for a folder: the transfer marks and the entries' iTunes marks left there
    // would count as copied to it.
    void useFolderMarks(const std::shared_ptr<MediaDevice>& shown, const QString& key);
    // The folder target's copy marks looked at on the library work (the stats on a thread of
    // their own) and the marks whose file is gone dropped there too; on the main thread the
    // rows, badges and count line follow (`rebuild`: the sidebar built again, else those rows
    // restyled in place, as while a transfer runs). Then `then`: ok when the look ran for the
    // target and device still shown. A drive that does not answer leaves the marks, says so
    // in red, and `then` gets false.
    void lookAtCopyMarks(const std::shared_ptr<MediaDevice>& device, bool rebuild, std::function<void(bool ok)> then);
    static bool transferStep(QString step, const std::function<void(QString& step)>& fn);
    void syncSwitchDone(QPushButton* button, bool allowing, int outcome);
    void libraryBusyChanged(bool busy);
    // The media list's work (a big fill, a search) runs: Transfer would take rows about to change.
    void gridBusyChanged(bool busy);
    void ejectSlideTick();
    bool fire(const QString& handler, const FormEvent& event);

#define FL_MEMBER(name, type) type* name##_ = nullptr;
    FL_MAINWINDOW_CONTROLS(FL_MEMBER)
#undef FL_MEMBER
    FormCanvas* PreviousCanvas_ = nullptr;
    FormCanvas* NextCanvas_ = nullptr;

    QWidget* surface_ = nullptr;
    std::vector<QObject*> order_;
    QHash<QString, QObject*> byName_;
    QSet<QString> widened_;
    // Controls that lie one level above their form container (Qt would clip them):
    // logical container -> those controls.
    QHash<QWidget*, QList<QWidget*>> followers_;
    // Each container's anchored children (logical) and its size when last laid out.
    QHash<QWidget*, QList<QWidget*>> anchored_;
    QHash<QWidget*, int> anchors_;
    QHash<QWidget*, QSize> laidOutSize_;
    QHash<QWidget*, QPoint> lastPos_;
    std::map<QObject*, std::unique_ptr<Watched>> watched_;
    QHash<QObject*, QObject*> viewportOwner_;
    bool built_ = false;
    bool destroying_ = false;
    QMetaObject::Connection focusConnection_;
    bool seamsRegistered_ = false;
    std::shared_ptr<class MainWindowReadDisplay> readDisplay_;
    std::shared_ptr<TransferPanel> transferPanel_;
    friend class MainWindowPreviewDisplay;
    std::shared_ptr<class MainWindowPreviewDisplay> previewDisplay_;
    TransferMarks::SidebarKeys* sidebarKeys_ = nullptr;  // a child of the sidebar model

    // --- private properties ---
    std::unique_ptr<QHash<const void*, int>> RowByItem;
    bool PositionRestored = false;
    std::unique_ptr<QHash<const Playlist*, int>> ScrollByPlaylist;
    bool SuppressNextSearch = false;
    QString SearchString;
    std::mutex searchMutex_;
    std::unique_ptr<QSet<const MediaItem*>> SearchResult;
    QString SelectedDeviceID;
    bool LogViewExpanded = false;
    bool LogPaneHidden = false;
    bool DeviceChanging = false;
    std::unique_ptr<QHash<const Playlist*, QModelIndex>> NodeByPlaylist;
    // Bumped by every sidebar build: a build still being made on the worker is dropped.
    std::shared_ptr<std::atomic<quint64>> sidebarBuild_ = std::make_shared<std::atomic<quint64>>(0);
    // The rows of a build in place of the tree's, the chosen playlists chosen again.
    void showSidebarRows(std::vector<SidebarRow> rows);
    // The keys the volume watcher and the device-list rebuild saw last.
    QString volumeKey_;
    QString deviceKey_;
    // Read and done displays: targets fixed at their first tick, and their started flags.
    struct PanelTargets {
        bool known = false;
        int bar = 0, sync = 0, frame = 0;
    };
    PanelTargets readTargets_, doneTargets_;
    bool readStarted_ = false;
    bool doneStarted_ = false;
    // The selected iPod's and a read's sleep inhibitions, taken and ended off the main thread.
    SleepInhibitions sleepInhibitions_;
    SleepInhibitions::Handle deviceInhibition_, readInhibition_;
    bool ejectSlideSleepDisabled_ = false;
    class QTimer* ejectSlideTimer_ = nullptr;
    std::unique_ptr<LibraryWork> libraryWork_;
    ControlHold* libraryHold_ = nullptr;
    ControlHold* gridHold_ = nullptr;
    // Holds the eject and the device list while an eject runs on the library work.
    ControlHold* ejectHold_ = nullptr;
    // The same while a scan that refused a duplicate iPod ejects them all.
    ControlHold* ejectAllHold_ = nullptr;
    // The cancels waiting on workers (the destructor waits for them, which give up then),
    // the controls they hold and the context their steps come back through.
    std::vector<QFuture<bool>> cancelWaits_;
    int cancelsRunning_ = 0;
    ControlHold* cancelHold_ = nullptr;
    std::unique_ptr<QObject> cancelContext_;
    // Raised first thing by the destructor, for work that would wait on the main thread.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    // Counts the device selections; work that began under another one leaves the tree alone.
    int selectionGeneration_ = 0;
    // The transfer target the copy marks were made for ("iTunes", or a folder by where it
    // leads); a change of target puts them aside on the shown device under this key
    // (MediaDevice::CopyMarks_switch). A device selected is read afresh, so the marks of
    // the shown device never predate it.
    QString marksTarget_;
    // Counts the target choices: a folder's checks that come back after another choice
    // leave the marks' target alone.
    int targetChoice_ = 0;
    std::function<void(int)> syncSwitchDelay_ = [](int seconds) { SystemUtils::Delay(QStringLiteral("s"), seconds, true); };
    std::unique_ptr<QObject> FullScreenDelegate;
    bool scanRunning_ = false;
    // The device scan's probing of volumes and iPods, off the main thread.
    std::unique_ptr<LibraryWork> scanWork_;
    // The preview's commands that need no hold; a bar's value waiting to be sent.
    struct LatestValue {
        std::atomic<int> value{-1};  // -1: none waits; taken by the worker that sends it
        bool queued = false;         // main thread: a job that will send it is queued or runs
    };
    void queuePreviewWork(const QString& name, std::function<void()> work, LibraryWork::Then then);
    void sendLatest(const std::shared_ptr<LatestValue>& latest, int value, const QString& name,
                    void (ITunesBridge::*send)(qint32), std::function<void()> sent);
    std::unique_ptr<LibraryWork> previewWork_;
    // Library work asked for during the Open pass that waits until the window is built.
    struct WorkOnceBuilt {
        QString name;
        std::function<void()> work;
        LibraryWork::Then then;
    };
    std::vector<WorkOnceBuilt> onceBuilt_;
    std::shared_ptr<LatestValue> volumeToSend_ = std::make_shared<LatestValue>();
    std::shared_ptr<LatestValue> positionToSend_ = std::make_shared<LatestValue>();
    std::atomic<bool> previewPlaying_{false};

    // Fades: each keeps its level for the life of the window.
    int launchFadeLevel_ = 255;
    int quitFadeLevel_ = 0;
    int transparency_ = 0;
    // Position writes: only a changed text, at most one per 250 ms in a burst.
    QString writtenPosition_;
    QString pendingPosition_;
    qint64 lastPositionWriteMs_ = -1000000;
    class QTimer* positionTimer_ = nullptr;
    int positionWrites_ = 0;
    // Log row fitting: heights for the column width they were measured at.
    int fitWidth_ = -1;
    std::vector<int> fitHeights_;
    int fitNext_ = 0;
    class QTimer* fitTimer_ = nullptr;
    void fitLogRows(int first, int last);
    void fitLogIdleSlice();
    class QAction* fullScreenAction_ = nullptr;
    // The stored splitter position, until the window has its real width.
    static constexpr int kNoWish = std::numeric_limits<int>::min();
    int splitterWish_ = kNoWish;
    void applySplitterWish();
    // A help button goes again once the pointer has left it and the controls it explains.
    class QTimer* helpLeaveTimer_ = nullptr;
    void helpPointerLeft();
    void hideHelpButtonIfLeft();
    QList<QWidget*> explainedBy(const HelpButton* button) const;
    // The keys held at the last press on a control (read by MouseDown handlers).
    Qt::KeyboardModifiers pressModifiers_;
    PaneLayoutState paneState() const;
    void applyPane(const PaneLayoutState& s);
    bool optionsPaneOpen() const;
    // The media list's code, made with the grid's controls (shared_ptr: complete only there).
    struct MediaList;
    std::shared_ptr<MediaList> mediaList_;
    MediaList& mediaList();
};


// Makes the main window the one the shell builds, and links the transfer wizard to it.
void registerMainWindowFactory();
