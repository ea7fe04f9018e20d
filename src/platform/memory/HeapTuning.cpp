#include "platform/memory/HeapTuning.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace HeapTuning {
namespace {
const char* kMarker = "FERRYLARK_HEAP_TUNED";
const char* kTunable = "glibc.malloc.hugetlb=1";
}  // namespace

const char* tunablesToSet(const char* tunables, const char* thpMode, bool alreadyDone, char* buffer, unsigned size) {
    if (alreadyDone || !thpMode || !std::strstr(thpMode, "[madvise]")) return nullptr;
    if (tunables && std::strstr(tunables, "glibc.malloc.hugetlb")) return nullptr;
    int n = (tunables && *tunables) ? std::snprintf(buffer, size, "%s:%s", tunables, kTunable)
                                    : std::snprintf(buffer, size, "%s", kTunable);
    if (n <= 0 || static_cast<unsigned>(n) >= size) return nullptr;
    return buffer;
}

void growInLargeSteps() {
    // A thread's heap otherwise grows 128 KiB at a time, each step one mprotect that
    // stalls every other thread's page faults, and too small a region for huge pages.
    // Growing it to its full 64 MiB at once costs address space only: untouched pages
    // stay unbacked.
    mallopt(M_TOP_PAD, 64 << 20);
}

namespace {
// The marker holds what GLIBC_TUNABLES was before the re-execution: "-" when it was not
// set, else "=" and its value.
void restoreEnvironment(const char* marker) {
    if (marker[0] == '=') setenv("GLIBC_TUNABLES", marker + 1, 1);
    else if (marker[0] == '-') unsetenv("GLIBC_TUNABLES");
    // Any other marker was set by hand, not by a re-execution: GLIBC_TUNABLES is the user's.
    unsetenv(kMarker);
}
}  // namespace

void reexecWithHugePages(char** argv, const char* thpModeFile) {
    growInLargeSteps();
    if (const char* marker = std::getenv(kMarker)) {
        restoreEnvironment(marker);
        return;
    }
    char mode[128] = {0};
    if (FILE* f = std::fopen(thpModeFile, "r")) {
        if (!std::fgets(mode, sizeof mode, f)) mode[0] = 0;
        std::fclose(f);
    }
    const char* before = std::getenv("GLIBC_TUNABLES");
    char buffer[1024];
    const char* value = tunablesToSet(before, mode, false, buffer, sizeof buffer);
    if (!value) return;
    char marker[sizeof buffer];
    const int n = std::snprintf(marker, sizeof marker, "%s%s", before ? "=" : "-", before ? before : "");
    if (n <= 0 || static_cast<unsigned>(n) >= sizeof marker) return;
    setenv("GLIBC_TUNABLES", value, 1);
    setenv(kMarker, marker, 1);
    // The program's real path: run through /proc/self/exe, process lists would name it
    // "exe", and the single-instance test would not see it.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = 0;
        execv(self, argv);
    }
    // Could not re-execute: carry on as we are.
    restoreEnvironment(marker);
}

void releaseFreePages() { malloc_trim(0); }

}  // namespace HeapTuning
