#pragma once
// The comparison's part in the program's composition: the layers below it (devices,
// readers) ask for the comparison through hooks, and this fills them. Installed
// explicitly, never by a static registrar, so a program linking the static library
// cannot lose it: by the program's start, the iTunes stand-in, the tools and benchmarks
// that make devices, and every test program's main.
class Services;

namespace ComparisonSetup {

// Each device made from now on gets its LibraryDifferences, and MediaDevice::
// CompareWithLibrary runs it; a reader's library step after a read (ReaderFrame) reads
// the library afresh and then, unless the read was cancelled meanwhile, compares the
// device with it. The comparisons' copy queues work with `services`.
void install(Services& services);

}  // namespace ComparisonSetup
