// The media grid, the counts line and the media search.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "core/App.h"
#include "settings/Prefs.h"
#include "ui/main/MainWindow.h"

void MainWindow::SearchText_EnableMenuItems(QLineEdit*) {}
void MainWindow::SearchText_TextChange(QLineEdit*) {}
void MainWindow::SearchText_LostFocus(QLineEdit*) {}
void MainWindow::SearchText_GotFocus(QLineEdit*) {}
bool MainWindow::SearchText_KeyDown(QLineEdit*, const QString&) { return false; }
bool MainWindow::SearchClear_MouseDown(FormCanvas*, int, int) { return false; }
void MainWindow::SearchThread_Run(FormThread*) {}
void MainWindow::SearchResultTimer_Action(AppTimer* c) { c->setMode(AppTimer::ModeOff); }

void MainWindow::CountLabel_Open(MainStatusLabel* c) { c->setText(QString()); }

void MainWindow::ContentView_ControlResized(MainMediaGrid*) {}
void MainWindow::ContentView_OnVScoll(MainMediaGrid*) {}
void MainWindow::ContentView_ControlCreated(MainMediaGrid*) {}
bool MainWindow::ContentView_MouseDown(MainMediaGrid*, int, int) { return false; }
void MainWindow::ContentView_EnableMenuItems(MainMediaGrid*) {}
void MainWindow::ContentView_SelectionChanged(MainMediaGrid*) {}
void MainWindow::ContentView_MouseEnter(MainMediaGrid*) {}
void MainWindow::ContentView_OnHScoll(MainMediaGrid*) {}
bool MainWindow::ContentView_MouseWheel(MainMediaGrid*, int, int, int, int) { return false; }
void MainWindow::ContentView_CellDblClick(MainMediaGrid*, int, int, int, int) {}

void MainWindow::ContentViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("ContentView_"), 400); }

void MainWindow::ShowInITunesButton_Action(QPushButton*) {}

void MainWindow::ShowInITunesButton_Open(QPushButton* c) {
    const auto prefs = App::Prefs();
    const bool grey = prefs && prefs->showExistingItemsInGreyF();
    c->setText(grey ? QStringLiteral("Hide Items in iTunes") : QStringLiteral("Show Items in iTunes"));
    c->setEnabled(prefs ? prefs->showOnlyMissingContent() : true);
}

void MainWindow::FillGrid(const std::shared_ptr<Playlist>&, bool) {}
void MainWindow::stopSearch() {}
