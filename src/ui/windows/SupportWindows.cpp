/*
 * Fills the window registry with factories, so that a window is built when its factory is called
 * and not at registration; the update window has no factory here and installs its presenter
 * instead.
 */
#include "ui/windows/SupportWindows.h"

#include "core/TextConstants.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/DiagnosticsWindow.h"
#include "ui/windows/LicenseAgreementWindow.h"
#include "ui/windows/MetadataOptionsWindow.h"
#include "ui/windows/PreferencesWindow.h"
#include "ui/windows/Support/ReportFilesWindow.h"
#include "ui/windows/UpdateWindow.h"

void registerSupportWindows() {
    WindowRegistry::registerFactory(WindowRegistry::AboutWindow, [] { return new AboutWindow; });
    WindowRegistry::registerFactory(WindowRegistry::DiagnosticsWindow, [] { return new DiagnosticsWindow; });
    WindowRegistry::registerFactory(WindowRegistry::LicenseAgreementWindow, [] { return new LicenseAgreementWindow; });
    WindowRegistry::registerFactory(WindowRegistry::MetadataOptionsWindow, [] { return new MetadataOptionsWindow; });
    WindowRegistry::registerFactory(WindowRegistry::PreferencesWindow, [] { return new PreferencesWindow; });
    // The body text is fetched inside the factory, at the time the window is made. It is the same
    // one SupportEmail_open() passes, so both ways lead to the same report.
    WindowRegistry::registerFactory(WindowRegistry::ReportFiles, [] { return new ReportFiles(UIText::SupportEmailBody()); });
    UpdateWindow::installPresenter();
}
