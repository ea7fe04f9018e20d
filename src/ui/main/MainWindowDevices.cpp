// The device panel, the device scan and the category sidebar.
#include <QApplication>
#include <algorithm>
#include <QCheckBox>
#include <QGuiApplication>
#include <QItemSelection>
#include <QScrollBar>
#include <QSet>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "core/App.h"
#include "core/AppController.h"
#include "core/Exceptions.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "core/Work.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "devices/VolumeLook.h"
#include "itunes/ITunesBridge.h"
#include "compare/LibraryDifferences.h"
#include "model/Playlist.h"
#include "settings/Prefs.h"
#include "ui/main/CommittedTextField.h"
#include "ui/main/ControlHold.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/TransferWizardWindow.h"

namespace {

// Called inside a catch block of a scan step: reports what is being handled as the scan's
// fault at `step` (after `beforeReport`); the program's or a thread's end goes on.
void reportScanFault(const QString& step, const std::function<void()>& beforeReport = {}) {
    const QString name = QStringLiteral("Timer_iDevices_search_Action");
    try {
        throw;
    } catch (const EndException&) {
        throw;
    } catch (const ThreadEndException&) {
        throw;
    } catch (const RuntimeException& e) {
        if (beforeReport) beforeReport();
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        if (beforeReport) beforeReport();
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
}

void scanTrace(const QString& line) {
    if (Globals::debugLevelScan.load() >= 1) Logger::lg(line, QString());
}

// Moves a value one step towards its target: up when `up`, else down. Past (or at) the
// target it is set to the target at once.
int stepTowards(int current, int target, bool up) {
    if (up) return current > target ? current - 1 : target;
    return current < target ? current + 1 : target;
}

// Whatever ends a step of the scan, a scan left "running" would make the controller refuse
// every later request: the guard clears it (and stops the timer after a failure), unless
// the step handed the scan on to its worker.
struct ScanStepGuard {
    MainWindow* w;
    AppTimer* timer;
    bool failed = true;
    bool handedOn = false;
    ~ScanStepGuard() {
        if (handedOn) return;
        w->setScanRunning(false);
        if (failed) timer->setMode(AppTimer::ModeOff);
    }
};

}  // namespace

// ---------------------------------------------------------------- device scan

void MainWindow::Timer_iDevices_search_Action(AppTimer* c) {
    scanTrace(QStringLiteral("MethodEntered: Timer_iDevices_search_Action"));
    scanTrace(QStringLiteral("timer scan action"));
    // A scan still probing, or registering what it found, is not started again.
    if (scanRunning_ || (scanWork_ && scanWork_->busy())) return;
    ScanStepGuard guard{this, c};
    QString step = QStringLiteral("start");
    try {
        AppController* controller = Globals::Controller;
        if (!controller || !controller->Launched()) {
            scanTrace(QStringLiteral("timer scan ModeOff"));
            c->setMode(AppTimer::ModeOff);
            c->setPeriod(1);
            guard.failed = false;
            return;
        }
        // The agreement must be accepted first; the licence window, once it exists,
        // asks for a scan when the user agrees.
        if (App::LicenseAgreementWindow()) {
            guard.failed = false;
            return;
        }
        const auto prefs = App::Prefs();
        if (WindowRegistry::hasFactory(WindowRegistry::LicenseAgreementWindow) && prefs &&
            !prefs->licenseAgreementAccepted()) {
            guard.failed = false;
            return;
        }
        if (controller->StartupHelpWindowVisible()) {
            scanTrace(QStringLiteral("timer scan action: keep trying..."));
            c->setPeriod(3000);
            c->setMode(AppTimer::ModeMultiple);
            guard.failed = false;
            return;
        }
        setScanRunning(true);
        step = QStringLiteral("ipods");
        SetProgress(QStringLiteral("progress on"));
        // The framework calls, their waits and the volume probing may take seconds: the
        // window goes on meanwhile, and the devices are registered back here.
        const std::shared_ptr<IPodLink::ScanProbe> probe = IPodLink::prepareScan();
        if (!scanWork_) scanWork_ = std::make_unique<LibraryWork>();
        guard.handedOn = true;
        scanWork_->queue(
            QStringLiteral("Timer_iDevices_search"),
            [probe] {
                if (IPodLink::probeIPods(*probe)) IPodLink::probeShuffles(*probe);
            },
            [this, c, probe](bool probed) { finishDeviceScan(c, probe, probed); });
    } catch (...) {
        reportScanFault(step, [&guard] { guard.handedOn = false; });
    }
}

void MainWindow::finishDeviceScan(AppTimer* c, const std::shared_ptr<IPodLink::ScanProbe>& probe, bool probed) {
    ScanStepGuard guard{this, c};
    QString step = QStringLiteral("ipods");
    try {
        // Quitting: nothing is registered any more; what the probe locked is let go.
        if (!probed) {
            IPodLink::discardScan(*probe);
            return;
        }
        bool ok = IPodLink::applyIPods(*probe);
        if (ok) {
            step = QStringLiteral("shuffles");
            SetProgress(QStringLiteral("progress on"));
            ok = IPodLink::applyShuffles(*probe);
        }
        if (!ok) {
            IPodLink::discardScan(*probe);
            step = QStringLiteral("scan error");
            RebuildDevicePopup();
            // A detection that keeps failing is retried, but not at full speed.
            if (c->period() < 1500) c->setPeriod(1500);
            guard.failed = false;
            const auto retry = [this] {
                setScanRunning(false);
                if (AppController* controller = Globals::Controller.load())
                    controller->RequestScan(QStringLiteral("Timer_iDevices_search, from ScanError"));
            };
            const std::shared_ptr<IPodLink::EjectAllPlan> ejectAll = IPodLink::takeEjectAll(*probe);
            if (!ejectAll) {
                retry();
                return;
            }
            // A duplicate was refused: the ejecting waits for the devices' threads and the
            // volume layer (seconds) on a worker. The scan stays running until the user has
            // been told, so the next one finds the volumes gone.
            guard.handedOn = true;
            if (!ejectAllHold_) ejectAllHold_ = new ControlHold(this);
            ejectAllHold_->hold({ButtonEjectiPod_, DevicePopup_});
            queueLibraryWork(
                QStringLiteral("EjectAllIPods"),
                [ejectAll, closing = closing_] {
                    IPodLink::runEjectAll(*ejectAll, [closing] { return closing->load(); });
                },
                [this, ejectAll, retry](bool ran) {
                    if (ejectAllHold_) ejectAllHold_->release();
                    if (!ran) {
                        setScanRunning(false);
                        return;
                    }
                    IPodLink::finishEjectAll(*ejectAll);
                    retry();
                });
            return;
        }
        if (IPodLink::vanishedToWait(*probe)) {
            // An iPod whose volume went may still be read from: the scan goes on once its
            // threads have stopped.
            guard.handedOn = true;
            afterCancel(Work::runLong(QStringLiteral("IPodLink.waitVanished"),
                                      [probe, closing = closing_] {
                                          IPodLink::waitVanished(*probe, [closing] { return closing->load(); });
                                      }),
                        [this, c] { finishScanAfterIPods(c); });
            return;
        }
        guard.handedOn = true;
        finishScanAfterIPods(c);
    } catch (...) {
        reportScanFault(step);
    }
}

void MainWindow::finishScanAfterIPods(AppTimer* c) {
    ScanStepGuard guard{this, c};
    QString step = QStringLiteral("ios");
    try {
        SetProgress(QStringLiteral("progress on"));
        if (auto phone = MobileDeviceLink::Timed_Callback()) MediaDevice::Devices.push_back(phone);
        step = QStringLiteral("rebuild");
        SetProgress(QStringLiteral("progress on"));
        RebuildDevicePopup();
        scanTrace(QStringLiteral("timer scan action done"));
        scanTrace(QStringLiteral("timer scan ModeOff"));
        c->setMode(AppTimer::ModeOff);
        c->setPeriod(1);
        guard.failed = false;
    } catch (...) {
        reportScanFault(step);
    }
}

void MainWindow::VolumesTimer_Action(AppTimer*) {
    // A change while a scan probes is taken up after it: the request now would be refused.
    if (scanRunning_) return;
    QString key;
    for (const FolderItem& volume : SystemUtils::volumes_list()) key += volume.name();
    QString reason;
    if (key != volumeKey_) reason = QStringLiteral("Timer, Disk Volumes changed");
    // A drive that did not answer a scan does again: what it holds is looked at now, not at
    // the next plug.
    else if (VolumeLook::leftBehindAnswers()) reason = QStringLiteral("Timer, a drive answers again");
    else return;
    volumeKey_ = key;
    if (AppController* controller = Globals::Controller.load()) controller->RequestScan(reason);
}

void MainWindow::RebuildDevicePopup() {
    QString key;
    for (const auto& device : MediaDevice::Devices) key += device->UniqueDeviceID();
    PopupMenu* popup = DevicePopup_;
    if (key != deviceKey_) {
        deviceKey_ = key;
        // The rows change without a Change; the selection below raises it once.
        popup->DeleteAllRows();
        if (MediaDevice::Devices.empty()) {
            popup->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
        } else {
            for (const auto& device : MediaDevice::Devices) popup->AddRow(device->DeviceName(), device->UniqueDeviceID());
        }
    }
    int chosen = 0;
    if (popup->ListCount() != 1) {
        for (int i = 0; i < popup->ListCount(); ++i)
            if (popup->RowTag(i) == SelectedDeviceID) chosen = i;
    }
    // A new row set keeps Qt's index but has no chosen row yet: force the Change rule.
    if (popup->ListIndex() == chosen && popup->RowTag(chosen) != SelectedDeviceID) {
        popup->forgetListIndex();
    }
    popup->setListIndex(chosen);
    SelectedDeviceID = popup->RowTag(popup->ListIndex());
}

void MainWindow::SetProgress(const QString& mode) {
    if (TextCI::contains(mode, QStringLiteral("progress on"))) {
        DeviceBusyWheel_->setVisible(true);
        ProgressOffTimer_->setMode(AppTimer::ModeSingle);
    } else if (TextCI::contains(mode, QStringLiteral("progress off"))) {
        DeviceBusyWheel_->setVisible(false);
    }
}

void MainWindow::ProgressOffTimer_Action(AppTimer*) { SetProgress(QStringLiteral("progress off")); }

// ---------------------------------------------------------------- device selection

QFuture<bool> MainWindow::cancelThen(std::shared_ptr<MediaDevice> device, std::function<void()> then) {
    // A window going away ends the wait: its done timers go with it.
    QFuture<bool> wait = MediaDevice::cancelOnWorker(std::move(device), [closing = closing_] { return closing->load(); });
    if (wait.isFinished()) {
        if (then) then();
        return wait;
    }
    afterCancel(wait, std::move(then));
    return wait;
}

void MainWindow::afterCancel(const QFuture<bool>& wait, std::function<void()> then) {
    // Meanwhile another device chosen, an eject, a transfer (from here or the wizard) or
    // a new target would start on the device being stopped, or before the step that
    // follows the cancel; the wizard's and the tools' menu items are held with them.
    cancelWaits_.push_back(wait);
    if (cancelsRunning_++ == 0) {
        if (!cancelHold_) cancelHold_ = new ControlHold(this);
        std::vector<QWidget*> held{DevicePopup_,   ButtonEjectiPod_, TransferButton_, CancelButton_,
                                   TransferTarget_, TransferOnlyMissingItems_, WizardButton_, ToolsButton_};
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* wizard = qobject_cast<TransferWizardWindow*>(w)) held.push_back(wizard->TransferButton);
        cancelHold_->hold(held);
        MenuCommandRouter::instance().refreshEnabling();
    }
    if (!cancelContext_) cancelContext_ = std::make_unique<QObject>();
    Work::then(wait, cancelContext_.get(), [this, then = std::move(then)](bool) {
        std::erase_if(cancelWaits_, [](const QFuture<bool>& f) { return f.isFinished(); });
        if (--cancelsRunning_ == 0) {
            cancelHold_->release();
            MenuCommandRouter::instance().refreshEnabling();
        }
        if (then) then();
    });
}

std::optional<QFuture<bool>> MainWindow::CancelSelectedDevice() {
    if (auto device = Globals::SelectedDevice()) return cancelThen(std::move(device), {});
    return QtFuture::makeReadyFuture(true);
}

void MainWindow::DevicePopup_Change(PopupMenu* c) {
    c->update();
    const QString tag = c->RowTag(c->ListIndex());
    if (tag == SelectedDeviceID) return;
    const int generation = ++selectionGeneration_;
    FillGrid(nullptr, true);
    BuildSidebar(QStringLiteral("clear"));
    PlaylistPrefixText_->setText(QString());
    setPlaylistPrefixCommitted(QString());
    SelectedDeviceID = tag;
    sleepInhibitions_.release(std::exchange(deviceInhibition_, nullptr));
    // A later choice made while the device left behind still stops takes over the steps.
    const auto previous = Globals::SelectedDevice();

    if (tag == UIText::NoDeviceConnected()) {
        // The device left behind may still be reading: stop it, or its reader would run
        // on unowned and outlive the quit.
        auto noDevice = [this, generation] {
            if (generation != selectionGeneration_) return;
            DeviceChanging = false;
            Globals::setSelectedDevice(nullptr);
            TransferButton_->setEnabled(false);
            SearchText_->setEnabled(false);
            BuildSidebar(QString());
            FillGrid(nullptr, true);
            // Up behind the list, a pixel per 50 ms, by timer: the window goes on meanwhile.
            if (ejectSlideSleepDisabled_) {
                while (Top(ButtonEjectiPod_) > Top(DevicePopup_)) SetTop(ButtonEjectiPod_, Top(ButtonEjectiPod_) - 1);
                ButtonEjectiPod_->setVisible(false);
                return;
            }
            if (!ejectSlideTimer_) {
                ejectSlideTimer_ = new QTimer(this);
                ejectSlideTimer_->setInterval(50);
                connect(ejectSlideTimer_, &QTimer::timeout, this,
                        [this] { safeCall(QStringLiteral("MainWindow.ejectSlide"), [this] { ejectSlideTick(); }); });
            }
            ejectSlideTimer_->start();
            ejectSlideTick();
        };
        if (previous) cancelThen(previous, std::move(noDevice));
        else noDevice();
        return;
    }
    // The read display takes the eject button over from a slide still running.
    if (ejectSlideTimer_) ejectSlideTimer_->stop();

    DeviceChanging = true;
    ShowLogPane(QStringLiteral("show"));
    repaint();
    if (ScrollByPlaylist) ScrollByPlaylist->clear();
    gridFiller().clearScrollPositions();  // the media list's remembered positions
    std::shared_ptr<MediaDevice> found;
    for (const auto& device : MediaDevice::Devices) {
        if (device->UniqueDeviceID() == tag) {
            found = device;
            break;
        }
    }
    if (!found) {
        // The rows come from the device list, so this only happens when the list changed
        // under us: keep the selection as it is.
        DeviceChanging = false;
        return;
    }
    // The chosen device is read only once the one before has stopped.
    auto select = [this, generation, found] {
        if (generation != selectionGeneration_) return;
        DeviceChanging = false;
        // Nothing new starts reading while the program quits.
        if (App::Quitting.load()) return;
        Globals::setSelectedDevice(found);
        if (dynamic_cast<IPodDiskDevice*>(found.get()))
            deviceInhibition_ = sleepInhibitions_.take(QStringLiteral("Classic iPod disk volume connection established."));

        Logger::lg(QString(), QString());
        Logger::lg(selectionLine(*found), QString());
        Logger::sendMsg(selectionLine(*found));
        found->ReadDevice_log();
        const QString prefix = Globals::ExpandPlaceholders(QStringLiteral("#DeviceName#: "));
        PlaylistPrefixText_->setText(prefix);
        setPlaylistPrefixCommitted(prefix);
        PlaylistPrefixText_->update();
        found->Database_read();
    };
    if (previous) cancelThen(previous, std::move(select));
    else select();
}

QString MainWindow::selectionLine(const MediaDevice& d) {
    if (d.ModelName() == QLatin1String("iPod Shuffle"))
        return QStringLiteral("Selected Device(") + d.DeviceClass() + QStringLiteral(":") + d.ProductType() +
               QStringLiteral("): ") + d.DeviceName();
    return QStringLiteral("Selected Device(:") + d.DeviceClass() + QStringLiteral(":") + d.ProductType() +
           QStringLiteral(":") + d.ProductVersion() + QStringLiteral(":") + d.ModelNumber() + QStringLiteral(":") +
           d.FirmwareVersion() + QStringLiteral("): ") + d.DeviceName() + QStringLiteral("(") + d.UniqueDeviceID() +
           QStringLiteral(")");
}

bool MainWindow::DevicePopup_MouseDown(PopupMenu*, int, int) { return DeviceChanging; }

void MainWindow::ejectSlideTick() {
    if (Top(ButtonEjectiPod_) > Top(DevicePopup_)) {
        SetTop(ButtonEjectiPod_, Top(ButtonEjectiPod_) - 1);
        return;
    }
    ejectSlideTimer_->stop();
    ButtonEjectiPod_->setVisible(false);
}

bool MainWindow::ejectSliding() const { return ejectSlideTimer_ && ejectSlideTimer_->isActive(); }

void MainWindow::ButtonEjectiPod_Action(QPushButton*) {
    if (PreviewPlaying()) pausePreview();
    auto device = Globals::SelectedDevice();
    if (!device) return;
    // The wait for the device's threads and the volume layer's answers (seconds, with a
    // slow disk) run on a worker. Meanwhile a second eject or another device chosen would
    // cancel or read under it, and Transfer would copy from it: the library work's hold
    // keeps Transfer, this one the rest.
    const MediaDevice::CancelWait cancel = device->beginCancel();
    const std::shared_ptr<IPodLink::EjectPlan> plan =
        dynamic_cast<IPodDiskDevice*>(device.get()) ? IPodLink::prepareEject(device->UniqueDeviceID()) : nullptr;
    if (!ejectHold_) ejectHold_ = new ControlHold(this);
    ejectHold_->hold({ButtonEjectiPod_, DevicePopup_});
    queueLibraryWork(
        QStringLiteral("ButtonEjectiPod_Action"),
        [device, cancel, plan, closing = closing_] {
            // A window going away waits for this work: the wait ends then, and a volume
            // still read from is not ejected.
            if (device->finishCancel(cancel, [closing] { return closing->load(); }) && plan) IPodLink::runEject(*plan);
        },
        [this](bool) {
            if (ejectHold_) ejectHold_->release();
        });
}

void MainWindow::ButtonEjectiPod_MouseEnter(QPushButton* c) {
    if (Top(DevicePopup_) + Height(DevicePopup_) < Top(c)) ShowHelpButton(ButtonEjectiPodHelpButton_);
}

void MainWindow::ButtonEjectiPod_Open(QPushButton* c) {
    // Parked behind the device list until a device is chosen.
    SetTop(c, Top(DevicePopup_));
    c->setVisible(false);
}

void MainWindow::ButtonTurnOffiTunesSync_Action(QPushButton* c) { runSyncSwitch(c); }
void MainWindow::ButtonTurnOffiTunesSync_Open(QPushButton* c) { c->setText(UIText::TurnOffDeviceSync()); }

void MainWindow::ButtonTurnOffiTunesSync_MouseEnter(QPushButton* c) {
    if (Top(c) < Top(DevicePopup_) - 10) ShowHelpButton(ButtonTurnOffiTunesSyncHelpButton_);
}

void MainWindow::DeviceReadProgress_Open(QProgressBar* c) {
    SetTop(c, Top(DevicePopup_));
    c->setVisible(false);
}

void MainWindow::ButtonEjectiPodHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("ButtonEjectiPod_")); }

void MainWindow::ButtonTurnOffiTunesSyncHelpButton_Action(HelpButton*) {
    openHelpTag(QStringLiteral("ButtonTurnOffiTunesSync_"));
}

// ---------------------------------------------------------------- read display

void MainWindow::DatabaseReadTimer_Action(AppTimer* c) {
    const int popupTop = Top(DevicePopup_);
    if (!readTargets_.known) {
        readTargets_.known = true;
        readTargets_.bar = popupTop - 21;
        readTargets_.sync = popupTop - 41;
        readTargets_.frame = 205;
    }
    if (!readStarted_) {
        readStarted_ = true;
        sleepInhibitions_.release(std::exchange(readInhibition_, nullptr));
        readInhibition_ = sleepInhibitions_.take(QStringLiteral("Database-read in progress..."));
        TransferButton_->setEnabled(false);
        SearchText_->setEnabled(false);
        c->setPeriod(ExceptionReporter::debugMode.load() == 1 ? 1 : 15);
        DeviceReadProgress_->setValue(0);
        DeviceReadProgress_->setVisible(true);
        ButtonTurnOffiTunesSyncHelpButton_->setVisible(false);
        ButtonEjectiPodHelpButton_->setVisible(false);
    }
    SetTop(DeviceReadProgress_, stepTowards(Top(DeviceReadProgress_), readTargets_.bar, true));
    SetTop(ButtonTurnOffiTunesSync_, stepTowards(Top(ButtonTurnOffiTunesSync_), readTargets_.sync, true));
    SetTop(SearchFrame_, stepTowards(Top(SearchFrame_), readTargets_.frame, false));
    const bool placed = Top(ButtonTurnOffiTunesSync_) == readTargets_.sync &&
                        Top(DeviceReadProgress_) == readTargets_.bar && Top(SearchFrame_) == readTargets_.frame;
    auto finish = [&] {
        c->setMode(AppTimer::ModeOff);
        readStarted_ = false;
    };
    MediaDevice* device = Globals::SelectedDevice().get();
    if (dynamic_cast<IPodDiskDevice*>(device)) {
        if (!ButtonEjectiPod_->isVisible() || !ButtonEjectiPod_->isEnabled()) {
            ButtonEjectiPod_->setVisible(true);
            ButtonEjectiPod_->setEnabled(true);
        }
        if (Top(ButtonEjectiPod_) < popupTop + 22) {
            SetTop(ButtonEjectiPod_, Top(ButtonEjectiPod_) + 1);
        } else if (placed) {
            finish();
        }
    } else {
        // An iOS device, or none at all (the device went while its read started): the
        // button goes back behind the list and the display ends once the rest is placed,
        // so the waiting reader is never left hanging.
        if (Top(ButtonEjectiPod_) > popupTop) {
            SetTop(ButtonEjectiPod_, Top(ButtonEjectiPod_) - 1);
        } else {
            ButtonEjectiPod_->setVisible(false);
            if (placed) finish();
        }
    }
}

void MainWindow::DatabaseDoneTimer_Action(AppTimer* c) {
    if (DatabaseReadTimer_->mode() != AppTimer::ModeOff) {
        c->setMode(AppTimer::ModeOff);
        doneStarted_ = false;
        return;
    }
    const int popupTop = Top(DevicePopup_);
    if (!doneTargets_.known) {
        doneTargets_.known = true;
        doneTargets_.bar = popupTop;
        doneTargets_.sync = popupTop - 29;
        doneTargets_.frame = 179;
    }
    if (!doneStarted_) {
        c->setPeriod(15);
        sleepInhibitions_.release(std::exchange(readInhibition_, nullptr));
        doneStarted_ = true;
    }
    SetTop(DeviceReadProgress_, stepTowards(Top(DeviceReadProgress_), doneTargets_.bar, false));
    SetTop(ButtonTurnOffiTunesSync_, stepTowards(Top(ButtonTurnOffiTunesSync_), doneTargets_.sync, false));
    const bool haveDevice = Globals::SelectedDevice() != nullptr;
    if (haveDevice) SetTop(SearchFrame_, stepTowards(Top(SearchFrame_), doneTargets_.frame, true));
    // Without a device the frame stays where it is; the display still ends.
    const bool placed = Top(DeviceReadProgress_) == doneTargets_.bar && Top(ButtonTurnOffiTunesSync_) == doneTargets_.sync &&
                        (!haveDevice || Top(SearchFrame_) == doneTargets_.frame);
    if (!placed) return;
    c->setMode(AppTimer::ModeOff);
    DeviceReadProgress_->setValue(0);
    DeviceReadProgress_->setVisible(false);
    doneStarted_ = false;
    if (haveDevice) SearchText_->setEnabled(true);
    const auto prefs = App::Prefs();
    AppController* controller = Globals::Controller.load();
    if (prefs && prefs->showTransferWizardAutomaticallyF() && controller) controller->ShowTransferWizard();
    TransferButton_->setEnabled(true);
}

// ---------------------------------------------------------------- sidebar

QStyledItemDelegate* MainWindow::makeSidebarDelegate(QTreeView* tree) {
    auto* d = new SidebarDelegate(tree);
    // Every row is as high as the delegate says (22 px): a restyle of many rows then needs
    // no measuring of each.
    tree->setUniformRowHeights(true);
    d->prefixTicked = [this] { return PlaylistPrefix_ && PlaylistPrefix_->isChecked(); };
    d->prefixText = [this] { return PlaylistPrefixText_ ? PlaylistPrefixText_->text() : QString(); };
    return d;
}

SidebarModel* MainWindow::sidebarModel() const {
    return CategoryView_ ? qobject_cast<SidebarModel*>(CategoryView_->model()) : nullptr;
}

bool MainWindow::folderTargetShown() const {
    return TransferTarget_ && TransferTarget_->Text() == UIText::TargetFolder();
}

int MainWindow::MissingCount(const Playlist& playlist) { return Sidebar::MissingCount(playlist); }

void MainWindow::RecomputeInITunes() {
    if (auto device = Globals::SelectedDevice()) Sidebar::RecomputeInITunes(*device, folderTargetShown());
}

void MainWindow::BuildSidebar(const QString& mode) {
    const quint64 mine = ++*sidebarBuild_;  // a build still being made is not wanted any more
    auto separator = std::make_shared<Playlist>();
    separator->itemKey = Sidebar::separatorKey();
    QTreeView* tree = CategoryView_;
    SidebarModel* model = sidebarModel();
    if (!tree || !model) return;
    tree->horizontalScrollBar()->setValue(15);
    auto device = Globals::SelectedDevice();
    if (!device || mode == QLatin1String("clear")) {
        model->clear();
        return;
    }
    if (device->ReadingF.load()) return;
    Sidebar::BuildOptions options;
    const auto prefs = App::Prefs();
    options.showSmartPlaylists = prefs && prefs->showSmartPlaylists();
    options.badges = !targetLibraryUnknown();
    options.greyPlaylistsInITunes = TransferOnlyMissingItems_ && enabledAsAsked(TransferOnlyMissingItems_) &&
                                    TransferOnlyMissingItems_->isChecked();
    const bool folderTarget = folderTargetShown();
    if (!ContentView_ || device->MediaItemsCount() < static_cast<size_t>(std::max(sidebarAsyncFrom, 0))) {
        Sidebar::RecomputeInITunes(*device, folderTarget);
        showSidebarRows(Sidebar::buildRows(*device, options, separator));
        return;
    }
    // A big device: the sets and counts are made on the media list's worker, so the grid
    // fill the chosen rows start comes in behind them, and Transfer is held meanwhile.
    auto rows = std::make_shared<std::vector<SidebarRow>>();
    gridFiller().work().queue(
        QStringLiteral("BuildSidebar"),
        [device, options, folderTarget, separator, rows, number = sidebarBuild_, mine] {
            if (number->load() != mine) return;
            Sidebar::RecomputeInITunes(*device, folderTarget);
            *rows = Sidebar::buildRows(*device, options, separator);
        },
        [this, device, rows, number = sidebarBuild_, mine](bool ok) {
            if (!ok || number->load() != mine || Globals::SelectedDevice() != device || device->ReadingF.load()) return;
            showSidebarRows(std::move(*rows));
        });
}

void MainWindow::showSidebarRows(std::vector<SidebarRow> rows) {
    QTreeView* tree = CategoryView_;
    SidebarModel* model = sidebarModel();
    // The chosen playlists, by key: rows may come and go above them (smart playlists
    // switched on, a playlist removed), and the playlist objects are new after a read.
    QSet<QString> remembered;
    for (const QModelIndex& i : tree->selectionModel()->selectedRows()) {
        const SidebarRow* row = model->rowAt(i.row());
        if (row && !row->separator && row->playlist) remembered.insert(row->playlist->itemKey);
    }
    if (!NodeByPlaylist) NodeByPlaylist = std::make_unique<QHash<const Playlist*, QModelIndex>>();
    NodeByPlaylist->clear();
    struct Unlock {
        QTreeView* t;
        ~Unlock() { t->setUpdatesEnabled(true); }
    } unlock{tree};
    tree->setUpdatesEnabled(false);
    model->setRows(std::move(rows));
    for (int i = 0; i < model->rowCount(); ++i) {
        const SidebarRow* row = model->rowAt(i);
        if (!row->separator) NodeByPlaylist->insert(row->playlist.get(), model->index(i));
    }
    tree->setUpdatesEnabled(true);
    // The same playlists are chosen again, in one change; a playlist that is gone leaves
    // nothing chosen in its place.
    QItemSelection again;
    for (int i = 0; i < model->rowCount(); ++i) {
        const SidebarRow* row = model->rowAt(i);
        if (!row->separator && row->playlist && remembered.contains(row->playlist->itemKey))
            again.select(model->index(i), model->index(i));
    }
    tree->selectionModel()->clearSelection();
    if (!again.isEmpty()) tree->selectionModel()->select(again, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void MainWindow::UpdateBadges(const std::vector<Playlist*>& playlists) {
    if (playlists.empty()) return;
    SidebarModel* model = sidebarModel();
    const bool unknown = targetLibraryUnknown();
    for (Playlist* p : playlists) {
        if (!p || !NodeByPlaylist || !model) continue;
        const auto it = NodeByPlaylist->constFind(p);
        if (it == NodeByPlaylist->constEnd()) continue;  // not shown: nothing to update
        if (SidebarRow* row = model->rowAt(it->row()); row && row->playlist.get() == p)
            row->BadgeCount = unknown ? 0 : MissingCount(*p);
    }
    if (model) model->badgesChanged();
    CategoryView_->viewport()->update();
    // The count line reads the same copied sets: a copy the drive did not keep leaves them
    // with no row turned grey, and a playlist's entries change with another playlist's job.
    if (const auto shown = SelectedSidebarPlaylists(); shown.size() == 1 && shown.front() &&
        std::find(playlists.cbegin(), playlists.cend(), shown.front().get()) != playlists.cend())
        ShowPlaylistCounts(shown.front().get());
}

std::vector<std::shared_ptr<Playlist>> MainWindow::SelectedSidebarPlaylists() const {
    std::vector<std::shared_ptr<Playlist>> out;
    SidebarModel* model = sidebarModel();
    if (!model || !CategoryView_->selectionModel()) return out;
    QList<QModelIndex> rows = CategoryView_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& i : rows)
        if (const SidebarRow* row = model->rowAt(i.row())) out.push_back(row->playlist);
    return out;
}

int MainWindow::SidebarRootCount() const {
    SidebarModel* model = sidebarModel();
    return model ? model->rowCount() : 0;
}

void MainWindow::SelectFirstSidebarNode() {
    SidebarModel* model = sidebarModel();
    if (!model || model->rowCount() == 0) return;
    CategoryView_->selectionModel()->select(model->index(0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void MainWindow::CategoryView_SelectionChanged(QTreeView* c) {
    stopSearch();
    FillGrid(nullptr, true);
    const auto selected = SelectedSidebarPlaylists();
    TransferButton_->setEnabled(!selected.empty());
    if (selected.size() == 1) {
        if (!Sidebar::isSeparator(selected.front().get())) FillGrid(selected.front(), false);
        update();
    }
}

void MainWindow::CategoryView_EnableMenuItems(QTreeView*) {}

void MainWindow::CategoryView_NodeMouseDown(QTreeView* c, const QModelIndex& node, int, int) {
    const Qt::KeyboardModifiers mods = QGuiApplication::keyboardModifiers();
    if (mods & (Qt::ControlModifier | Qt::ShiftModifier)) return;
    if (!node.isValid() || !c->selectionModel()->isSelected(node)) return;
    c->setUpdatesEnabled(false);
    c->selectionModel()->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    c->setUpdatesEnabled(true);
    if (ContentView_ && ContentView_->selectionModel()) ContentView_->clearSelection();
}

void MainWindow::CategoryView_MouseEnter(QTreeView*) { ShowHelpButton(CategoryViewHelpButton_); }

bool MainWindow::CategoryView_MouseDown(QTreeView*, int, int) {
    if (LogViewExpanded) CollapseLogView();
    return false;
}

void MainWindow::CategoryView_Open(QTreeView* c) {
    QFont f = c->font();
    f.setFamily(QFont().family());
    c->setFont(f);
    c->setProperty("NodeHeight", 22);
    c->doItemsLayout();
}

void MainWindow::CategoryViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("CategoryView_")); }

void MainWindow::setPlaylistPrefixCommitted(const QString& text) {
    if (auto* field = qobject_cast<CommittedTextField*>(PlaylistPrefixText_)) field->setCommittedText(text);
}

void MainWindow::pausePreview() { sendPreviewPause(); }

void MainWindow::runSyncSwitch(QPushButton* c) {
    auto bridge = Globals::iTunes();
    if (!bridge) return;
    const bool allowing = c->text() == UIText::AllowDeviceSync();
    // 0 iTunes did not quit (it told the user why), 1 switched, 2 preferences not kept aside.
    auto outcome = std::make_shared<std::atomic<int>>(0);
    queueLibraryWork(
        QStringLiteral("ButtonTurnOffiTunesSync"),
        [bridge, allowing, outcome, delay = syncSwitchDelay_] {
            if (!bridge->iTunes_quit(5, true, 3)) return;
            if (allowing) {
                bridge->iTunesPrefs_restore();
            } else {
                if (!bridge->iTunesPrefs_backup()) return outcome->store(2);
                delay(1);
                bridge->iTunes_launch();
            }
            outcome->store(1);
        },
        [this, c, allowing, outcome](bool ok) {
            if (ok) syncSwitchDone(c, allowing, outcome->load());
        });
}

void MainWindow::syncSwitchDone(QPushButton* c, bool allowing, int outcome) {
    if (outcome == 0) return;
    if (outcome == 2) {
        Logger::lg(UIText::SyncDeactivateFailed(), QStringLiteral("toUser FontBlue"));
    } else if (!allowing) {
        c->setText(UIText::AllowDeviceSync());
        Logger::lg(UIText::SyncTurnedOffOK(), QStringLiteral("toUser FontBlue"));
    } else {
        c->setText(UIText::TurnOffDeviceSync());
        Logger::lg(UIText::SyncAllowedOK(), QStringLiteral("toUser FontBlue"));
    }
    auto device = Globals::SelectedDevice();
    auto bridge = Globals::iTunes();
    if (!device || !bridge) return;
    // The read below starts a stopped iTunes only after switching its sync off: just
    // after the user allowed sync that would undo the choice, so iTunes is started
    // here as it now is, when the read is going to need it.
    const auto prefs = App::Prefs();
    const bool readsLibrary = prefs && prefs->syncTarget() != SyncTarget::Folder &&
                              prefs->showOnlyMissingContent() && !device->ReadingF.load();
    const bool launch = allowing && readsLibrary;
    const int selection = selectionGeneration_;
    queueLibraryWork(
        QStringLiteral("ButtonTurnOffiTunesSync read"),
        [device, bridge, launch] {
            if (launch && !bridge->iTunes_isRunning()) bridge->iTunes_launch();
            bridge->LibraryData_get();
            device->CompareWithLibrary();
        },
        [this, selection](bool ok) {
            if (ok && selection == selectionGeneration_) BuildSidebar(QString());
        });
}
