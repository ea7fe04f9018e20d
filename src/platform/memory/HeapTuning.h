#pragma once
// Reading a device fills tens of thousands of small records. On kernels whose transparent
// huge pages are "madvise" only, the first touch of each 4 KiB heap page then dominates a
// read. glibc can ask for huge pages for its heap, but only through a tunable read at
// process start, so the program re-executes itself once with it switched on.
namespace HeapTuning {

// The GLIBC_TUNABLES value to use, or empty when nothing is to be done (already set,
// huge pages not in "madvise" mode, or the re-execution already happened).
// `tunables` is the current GLIBC_TUNABLES, `thpMode` the text of the kernel's
// transparent_hugepage/enabled file, `alreadyDone` whether the marker variable is set.
const char* tunablesToSet(const char* tunables, const char* thpMode, bool alreadyDone, char* buffer, unsigned size);

// Call first thing in main(). Also has each heap grow in large steps (growInLargeSteps).
// Returns only when no re-execution was needed or it failed. Either way it returns with
// the environment as the user gave it (GLIBC_TUNABLES as it was, no marker): the
// tunable is read at process start only, and the programs this one starts must not
// inherit it. `thpModeFile` is the kernel's transparent_hugepage/enabled file.
void reexecWithHugePages(char** argv, const char* thpModeFile = "/sys/kernel/mm/transparent_hugepage/enabled");

// Has each heap grow in large steps instead of 128 KiB at a time, without re-executing.
void growInLargeSteps();

// Gives the free pages inside every heap back to the system. A large read leaves its
// buffers and per-thread scratch freed but resident between the records it keeps; call
// when such a phase ends. Any thread.
void releaseFreePages();

}  // namespace HeapTuning
