// Ferrylark's program entry: the process steps only. Everything else starts in the
// application object's Open event.
#include "app/Application.h"
#include "core/Globals.h"
#include "platform/memory/HeapTuning.h"

int main(int argc, char** argv) {
    HeapTuning::reexecWithHugePages(argv);
    Application app(argc, argv);
    startApplication(app);
    const int rc = app.exec();
    Globals::Controller = nullptr;
    return rc;
}
