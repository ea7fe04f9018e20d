#pragma once
// Registers every built window's factory with WindowRegistry; the start function calls
// it once before the Open event. Windows not registered here stay placeholders.
void registerAllWindows();
