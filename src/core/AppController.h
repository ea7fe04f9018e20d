#pragma once
// What the logic needs of the application controller, which owns the windows and gates
// device scans. The application shell provides the implementation; until it exists,
// Globals::Controller is nullptr and scan requests go nowhere.
#include <QString>

class AppController {
public:
    virtual ~AppController() = default;
    // Starts the main window's device-scan timer when start-up has finished, no scan runs
    // and the update window is closed; otherwise only logs. Returns normally in every case.
    virtual void RequestScan(const QString& reason) = 0;
    // The last committed text of the main window's playlist-prefix field, which the
    // library comparison reads as the playlist-name prefix. Callable from any thread (the
    // comparison may run on a reader's worker): implementations keep a locked copy.
    // Empty while there is no main window.
    virtual QString PlaylistPrefixCommittedText() const { return QString(); }
};
