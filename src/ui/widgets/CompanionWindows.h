#pragma once
// The program's windows beside the main window (preferences, about, diagnostics, help
// tags, the wizard, ...) as a Linux desktop expects them: each is transient for the main
// window, so the window manager keeps it over the main window and places it there; one
// that its own code has not placed opens centred over the main window; Escape and Ctrl+W
// close the non-modal ones. One application-wide filter does this for every parentless
// top-level window except the main window, popups and tool tips.
#include <functional>

class QWidget;

namespace CompanionWindows {

// Installs the filter once (later calls replace the main-window source).
void install(std::function<QWidget*()> mainWindow);
void uninstall();

// Whether `window` is treated as a companion of `main` (exposed for tests).
bool isCompanion(const QWidget* window, const QWidget* main);

}  // namespace CompanionWindows
