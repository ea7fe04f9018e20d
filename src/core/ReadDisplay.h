#pragma once
// The port through which device reads and the library steps after them report to the
// window. The main window implements it and registers itself; without one (tools, tests)
// a read runs without showing anything.
#include <QString>
#include <memory>

#include "core/App.h"

class AppTimer;

// The parts of the main window (and of the shell) that a reader reports to. The done
// timer that ends a read in the window is MediaDevice::DatabaseDoneTimer.
class ReadDisplay {
public:
    virtual ~ReadDisplay() = default;

    // Prepares the window for a read and then switches itself off; the reader sets it to
    // repeating and waits until it is off.
    virtual AppTimer* DatabaseReadTimer() = 0;
    // The progress bar (maximum 100), set and redrawn; main thread only.
    virtual void DeviceReadProgress_set(int value) = 0;
    // Rebuilds the category and playlist tree (mode "" for the selected device); main thread only.
    virtual void BuildSidebar(const QString& mode) = 0;
    // The count label and its busy indicator; any thread.
    virtual void CountLabel_SetText(const QString& text, bool busy) = 0;

    // The shell's flags, read by the readers: the software-update window is open (the
    // passes slow down), and the program quits without its farewell steps. The main
    // window answers both from App; App::FastQuit is true until the Open event has built
    // the windows, so other displays (tools, tests) answer false.
    virtual bool UpdateWindowOpen() const { return App::UpdateWindowOpen(); }
    virtual bool FastQuit() const { return false; }

    // The window the readers and the library steps report to; nullptr when none is
    // registered. Any thread.
    static std::shared_ptr<ReadDisplay> current();
    static void setCurrent(std::shared_ptr<ReadDisplay> display);
};
