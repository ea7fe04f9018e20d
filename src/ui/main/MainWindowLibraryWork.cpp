// The window's work on the iTunes library: one job after another on a worker, with the
// controls it makes unsafe held disabled meanwhile.
#include <QCheckBox>
#include <QPushButton>

#include "core/App.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "ui/main/ControlHold.h"
#include "ui/main/MainWindow.h"
#include "settings/Prefs.h"
#include "ui/main/TransferPanel.h"

void MainWindow::queueLibraryWork(const QString& name, std::function<void()> work, LibraryWork::Then then) {
    if (!built_) {
        // The Open pass: nothing is shown yet and the program has no device selected then.
        if (work) work();
        if (then) then(true);
        return;
    }
    if (!libraryWork_) {
        libraryHold_ = new ControlHold(this);
        libraryWork_ = std::make_unique<LibraryWork>([this](bool busy) { libraryBusyChanged(busy); });
    }
    libraryWork_->queue(name, std::move(work), std::move(then));
}

void MainWindow::queueLibraryWorkOnceBuilt(const QString& name, std::function<void()> work, LibraryWork::Then then) {
    if (built_) return queueLibraryWork(name, std::move(work), std::move(then));
    onceBuilt_.push_back(WorkOnceBuilt{name, std::move(work), std::move(then)});
}

void MainWindow::readLibraryAndCompare(MediaDevice& device) {
    if (const auto iTunes = Globals::iTunes()) iTunes->LibraryData_get();
    device.CompareWithLibrary();
}

bool MainWindow::targetLibraryUnknown() {
    const auto prefs = App::Prefs();
    const auto iTunes = Globals::iTunes();
    return prefs && iTunes && prefs->syncTarget() != SyncTarget::Folder && prefs->showOnlyMissingContent() &&
           iTunes->libraryUnknown();
}

bool MainWindow::LibraryWorkRunning() const {
    return (libraryWork_ && libraryWork_->busy()) || (previewWork_ && previewWork_->busy());
}

void MainWindow::queuePreviewWork(const QString& name, std::function<void()> work, LibraryWork::Then then) {
    if (!built_) {
        if (work) work();
        if (then) then(true);
        return;
    }
    if (!previewWork_) previewWork_ = std::make_unique<LibraryWork>();
    previewWork_->queue(name, std::move(work), std::move(then));
}

void MainWindow::sendLatest(const std::shared_ptr<LatestValue>& latest, int value, const QString& name,
                            void (ITunesBridge::*send)(qint32), std::function<void()> sent) {
    latest->value = value;
    if (latest->queued) return;  // the queued job sends the latest value when its turn comes
    latest->queued = true;
    queuePreviewWork(
        name,
        [latest, send, bridge = Globals::iTunes()] {
            const int v = latest->value.exchange(-1);
            if (v >= 0 && bridge) ((*bridge).*send)(v);
        },
        [this, latest, name, send, sent = std::move(sent)](bool ok) {
            latest->queued = false;
            // A move that came while the value before it was sent.
            if (const int v = latest->value.load(); v >= 0) return sendLatest(latest, v, name, send, sent);
            if (ok && sent) sent();
        });
}

void MainWindow::sendPreviewVolume(int percent) {
    sendLatest(volumeToSend_, percent, QStringLiteral("ITunesBridge.Volume_set"), &ITunesBridge::Volume_set, {});
}

void MainWindow::sendPreviewPosition(int percent, std::function<void()> sent) {
    sendLatest(positionToSend_, percent, QStringLiteral("ITunesBridge.TrackPosition_set"),
               &ITunesBridge::TrackPosition_set, std::move(sent));
}

void MainWindow::sendPreviewPause() {
    queuePreviewWork(
        QStringLiteral("ITunesBridge.Playback_pause"),
        [bridge = Globals::iTunes()] {
            if (bridge) bridge->Playback_pause();
        },
        {});
}

bool MainWindow::enabledAsAsked(const QWidget* control) const {
    if (!control) return false;
    if (gridHold_ && gridHold_->holds(control)) return gridHold_->enabledAsAsked(control);
    return libraryHold_ ? libraryHold_->enabledAsAsked(control) : control->isEnabled();
}

void MainWindow::gridBusyChanged(bool busy) {
    if (!gridHold_) gridHold_ = new ControlHold(this);
    if (busy) gridHold_->hold({TransferButton_});
    else gridHold_->release();
}

void MainWindow::libraryBusyChanged(bool busy) {
    if (busy) {
        // A transfer would be cloned from half-read marks; a target or option change, or
        // iTunes quit by the sync switch, would pull the library from under the read.
        // The preview's controls: a play would read the device's source in iTunes while the
        // read finds it, and a command would come in between the read's steps.
        libraryHold_->hold({TransferButton_, TransferOnlyMissingItems_, TransferTarget_, ButtonTurnOffiTunesSync_,
                            PlayStopCanvas_, PreviousCanvas_, NextCanvas_, PositionSlider_, VolumeSlider_});
    } else {
        libraryHold_->release();
    }
    if (CountLabel_) CountLabel_->holdBusy(busy);
}

bool MainWindow::sleepInhibitionWorkRunning() const {
    return sleepInhibitions_.busy() || (transferPanel_ && transferPanel_->inhibitionWorkRunning());
}
