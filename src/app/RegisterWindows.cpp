#include "app/RegisterWindows.h"

#include "ui/main/MainWindow.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/StartupHelpWindow.h"
#include "ui/windows/SupportWindows.h"
#include "ui/windows/ToolsWindow.h"
#include "ui/windows/TransferWizardWindow.h"

// One line per window module: its own register function (which calls
// WindowRegistry::registerFactory or registerMainWindow). Keep the lines sorted.
void registerAllWindows() {
    registerMainWindowFactory();
    registerStartupHelpWindow();
    registerSupportWindows();
    registerToolsWindow();
    registerTransferWizardWindow();
}
