#pragma once
// What the main window offers the transfer wizard (TransferWizardLinks): its transfer
// target and "only missing" box forced through their controls, its sidebar, its library
// work, the bridge's restart check and the device's copy queue. The main window's
// registration installs them; the wizard knows nothing of the main window.
#include "ui/windows/TransferWizardWindow.h"

class MainWindow;

// `window` (the program's one main window when null, looked up at each call) must
// outlive the links.
TransferWizardLinks transferWizardLinks(MainWindow* window = nullptr);
