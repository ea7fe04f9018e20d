#include "app/RegisterWindows.h"

#include "ui/widgets/WindowRegistry.h"

// One line per window module: its own register function (which calls
// WindowRegistry::registerFactory or registerMainWindow). Keep the lines sorted.
void registerAllWindows() {
}
