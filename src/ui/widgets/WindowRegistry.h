#pragma once
// One factory per window that the application shell makes or opens. The module that
// builds a window registers its factory in registerAllWindows() (src/app/RegisterWindows.cpp);
// a window without a factory is a placeholder: hidden when made, and when shown it says
// in a grey log line that it comes later.
//
// Factories make the window hidden and top-level; the caller shows it. Windows keep
// their open flag (IsOpen/setOpen) current where the shell relies on it (AboutWindow,
// PreferencesWindow, ReportFiles), and the licence window clears
// App::setLicenseAgreementWindow(nullptr) when it closes. Extra operations the shell
// calls on a window are Q_INVOKABLE methods found by name (ToolsWindow:
// "CountPrefixPlaylists"), so the shell needs no window headers.
#include <QString>
#include <functional>

class MainWindowInterface;
class QWidget;

namespace WindowRegistry {

// Window names, as the shell asks for them.
inline const QString MainWindow = QStringLiteral("MainWindow");
inline const QString MetadataOptionsWindow = QStringLiteral("MetadataOptionsWindow");
inline const QString DiagnosticsWindow = QStringLiteral("DiagnosticsWindow");
inline const QString TransferWizardWindow = QStringLiteral("TransferWizardWindow");
inline const QString ToolsWindow = QStringLiteral("ToolsWindow");
inline const QString StartupHelpWindow = QStringLiteral("StartupHelpWindow");
inline const QString LicenseAgreementWindow = QStringLiteral("LicenseAgreementWindow");
inline const QString AboutWindow = QStringLiteral("AboutWindow");
inline const QString PreferencesWindow = QStringLiteral("PreferencesWindow");
// The problem-report window for the support e-mail (ReportFiles.SupportEmail_open).
inline const QString ReportFiles = QStringLiteral("ReportFiles");

using Factory = std::function<QWidget*()>;
using MainWindowFactory = std::function<MainWindowInterface*()>;

// Replaces any earlier factory of that name.
void registerFactory(const QString& name, Factory factory);
void registerMainWindow(MainWindowFactory factory);
bool hasFactory(const QString& name);
bool hasMainWindow();

// The registered factory's window, else a placeholder. Never nullptr.
QWidget* create(const QString& name);
// The registered main window; nullptr when none is registered.
MainWindowInterface* createMainWindow();

// Shared open flags (AboutWindow.IsOpen, PreferencesWindow.IsOpen, ReportFiles.IsOpen).
bool IsOpen(const QString& name);
void setOpen(const QString& name, bool open);

// A window made by create() without a factory.
bool isPlaceholder(const QWidget* window);

// Tests: drop every factory and flag.
void resetForTests();

}  // namespace WindowRegistry
