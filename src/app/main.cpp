// Ferrylark's program entry: the process steps only. Everything else starts in the
// application object's Open event.
#include "app/Application.h"
#include "platform/memory/HeapTuning.h"
#include "update/UpdateInstall.h"

int main(int argc, char** argv) {
    HeapTuning::reexecWithHugePages(argv);
    // Started by an update: the release it replaced is no longer needed.
    UpdateInstall::removePreviousAfterLaunch();
    Application app(argc, argv);
    startApplication(app);
    return endApplication(app.exec());
}
