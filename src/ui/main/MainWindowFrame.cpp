// The window frame: its own events, the menus, the fades, the toolbar, the log pane and
// the sidebar splitter.
#include <QCoreApplication>
#include <QPainter>
#include <QPushButton>

#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/SystemEnvironment.h"
#include "ui/main/MainWindow.h"

bool MainWindow::Event_CancelClose(bool appQuitting) {
    if (appQuitting) return false;
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return true;
}

bool MainWindow::Event_KeyDown(const QString&) { return false; }
void MainWindow::Event_Moved() {}

void MainWindow::Event_Open() {
    FullScreenDelegate = std::make_unique<QObject>();
    CurrentHelpButton = ContentViewHelpButton_;
    std::lock_guard<std::mutex> lock(searchMutex_);
    SearchResult = std::make_unique<QSet<const MediaItem*>>();
}

void MainWindow::Event_Resized() {}
void MainWindow::Event_Resizing() {}

void MainWindow::AddMenuHandlers() {}
bool MainWindow::SelectAllMenu_Action() { return false; }
bool MainWindow::StartupHelpMenu_Action() { return false; }
bool MainWindow::ToolsMenu_Action() { return false; }
bool MainWindow::TransferWizardMenu_Action() { return false; }

void MainWindow::ShowLogPane(const QString&) {}
void MainWindow::ShowOptionsPane(const QString&, int) {}
void MainWindow::SaveWindowPosition() {}
void MainWindow::RestoreWindowPosition() { PositionRestored = true; }
void MainWindow::ShowHelpButton(HelpButton*) {}
void MainWindow::CollapseLogView() {}
void MainWindow::ScrollLogToEnd() {}

void MainWindow::LaunchFadeTimer_Action(AppTimer* c) { c->setMode(AppTimer::ModeOff); }
void MainWindow::QuitFadeTimer_Action(AppTimer* c) { c->setMode(AppTimer::ModeOff); }
void MainWindow::DefaultButtonTimer_Action(AppTimer*) {}

void MainWindow::ToolbarSeparator_Open(FormSeparator* c) {
    if (App::Environment()->osVersion().startsWith(QLatin1String("10.1"))) c->setVisible(false);
}

void MainWindow::LogButton_Action(QPushButton*) {}
void MainWindow::ToolsButton_Action(QPushButton*) {}
void MainWindow::WizardButton_Action(QPushButton*) {}
bool MainWindow::WizardButton_MouseDown(QPushButton*, int, int) { return false; }
void MainWindow::OptionsButton_Action(QPushButton*) {}

void MainWindow::LogView_ControlResized(MessageGridView*) {}
void MainWindow::LogView_ControlCreated(MessageGridView*) {}
bool MainWindow::LogView_MouseDown(MessageGridView*, int, int) { return false; }
void MainWindow::LogView_AfterMouseDown(MessageGridView*, int, int) {}
void MainWindow::LogView_MouseEnter(MessageGridView*) {}
void MainWindow::LogViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("LogView_"), 250); }

void MainWindow::SideSplitter_Open(WindowSplitter*) {}
void MainWindow::SideSplitter_SplitterMoved(WindowSplitter*, int, int) {}
void MainWindow::SideSplitter_InitialPosition(WindowSplitter*) {}
void MainWindow::SideSplitter_MouseUp(WindowSplitter*, int, int) {}
void MainWindow::SideSplitter_MouseExit(WindowSplitter*) {}
void MainWindow::SideSplitter_ChangeMouseCursor(WindowSplitter*, bool, bool) {}

void MainWindow::SideSplitter_Paint(WindowSplitter* c, QPainter& g) {
    g.setPen(QColor(0xC7, 0xC7, 0xC7));
    g.drawLine(6, 48, 6, c->height());
}

void MainWindow::DebugTimer_Action(AppTimer* c) {
    if (ExceptionReporter::gReleaseF()) c->setMode(AppTimer::ModeOff);
}
