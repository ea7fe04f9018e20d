// The window's work on the iTunes library: one job after another on a worker, with the
// controls it makes unsafe held disabled meanwhile.
#include <QCheckBox>
#include <QPushButton>

#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "ui/main/ControlHold.h"
#include "ui/main/MainWindow.h"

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

void MainWindow::readLibraryAndCompare(MediaDevice& device) {
    if (const auto iTunes = Globals::iTunes()) iTunes->LibraryData_get();
    device.CompareWithLibrary();
}

bool MainWindow::LibraryWorkRunning() const { return libraryWork_ && libraryWork_->busy(); }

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
        libraryHold_->hold({TransferButton_, TransferOnlyMissingItems_, TransferTarget_, ButtonTurnOffiTunesSync_});
    } else {
        libraryHold_->release();
    }
    if (CountLabel_) CountLabel_->holdBusy(busy);
}
