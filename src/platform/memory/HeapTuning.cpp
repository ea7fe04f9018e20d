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

void reexecWithHugePages(char** argv) {
    growInLargeSteps();
    char mode[128] = {0};
    if (FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        if (!std::fgets(mode, sizeof mode, f)) mode[0] = 0;
        std::fclose(f);
    }
    char buffer[1024];
    const char* value = tunablesToSet(std::getenv("GLIBC_TUNABLES"), mode, std::getenv(kMarker) != nullptr, buffer,
                                      sizeof buffer);
    if (!value) return;
    setenv("GLIBC_TUNABLES", value, 1);
    setenv(kMarker, "1", 1);
    // The program's real path: run through /proc/self/exe, process lists would name it
    // "exe", and the single-instance test would not see it.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    execv(self, argv);
    // Could not re-execute: carry on as we are.
}

void releaseFreePages() { malloc_trim(0); }

}  // namespace HeapTuning
