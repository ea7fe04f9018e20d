#include "app/RegisterWindows.h"

#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/SupportWindows.h"

// One line per window module: its own register function (which calls
// WindowRegistry::registerFactory or registerMainWindow). Keep the lines sorted.
void registerAllWindows() {
    registerSupportWindows();
}
