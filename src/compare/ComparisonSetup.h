#pragma once
// The comparison's part in the program's composition: the layers below it (devices,
// readers) ask for the comparison through the device layer, and this fills it. Installed
// explicitly, never by a static registrar, so a program linking the static library
// cannot lose it: by the program's start, the iTunes stand-in, the tools and benchmarks
// that make devices, and every test program's main.
class DeviceLayer;

namespace ComparisonSetup {

// Each device made in `layer` from now on gets its LibraryDifferences, and MediaDevice::
// CompareWithLibrary runs it; a reader's library step after a read (ReaderFrame) reads
// the library of the layer's services afresh and then, unless the read was cancelled
// meanwhile, compares the device with it.
void install(DeviceLayer& layer);

}  // namespace ComparisonSetup
