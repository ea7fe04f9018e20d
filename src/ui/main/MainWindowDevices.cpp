// The device panel, the device scan and the category sidebar.
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

#include "core/Logger.h"
#include "core/TextConstants.h"
#include "devices/IOSDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "ui/main/MainWindow.h"

void MainWindow::ButtonEjectiPod_Action(QPushButton*) {}
void MainWindow::ButtonEjectiPod_MouseEnter(QPushButton*) {}

void MainWindow::ButtonEjectiPod_Open(QPushButton* c) {
    // Parked behind the device list until a device is chosen.
    SetTop(c, Top(DevicePopup_));
    c->setVisible(false);
}

void MainWindow::ButtonTurnOffiTunesSync_Action(QPushButton*) {}
void MainWindow::ButtonTurnOffiTunesSync_Open(QPushButton* c) { c->setText(UIText::TurnOffDeviceSync()); }
void MainWindow::ButtonTurnOffiTunesSync_MouseEnter(QPushButton*) {}

void MainWindow::DeviceReadProgress_Open(QProgressBar* c) {
    SetTop(c, Top(DevicePopup_));
    c->setVisible(false);
}

void MainWindow::DevicePopup_Change(PopupMenu*) {}
bool MainWindow::DevicePopup_MouseDown(PopupMenu*, int, int) { return DeviceChanging; }

void MainWindow::ButtonEjectiPodHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("ButtonEjectiPod_"), 310); }

void MainWindow::ButtonTurnOffiTunesSyncHelpButton_Action(HelpButton*) {
    openHelpTag(QStringLiteral("ButtonTurnOffiTunesSync_"), 370);
}

void MainWindow::Timer_iDevices_search_Action(AppTimer* c) {
    // Until the device list has its own rules: one plain scan, the list rebuilt from it.
    c->setMode(AppTimer::ModeOff);
    setScanRunning(true);
    IPodLink::ScanIPods();
    IPodLink::ScanIPodShuffles();
    if (auto phone = MobileDeviceLink::Timed_Callback()) MediaDevice::Devices.push_back(phone);
    DevicePopup_->DeleteAllRows();
    if (MediaDevice::Devices.empty()) {
        DevicePopup_->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
        Logger::lg(QStringLiteral("No device connected."), QStringLiteral("toUser FontGrey"));
    }
    for (const auto& device : MediaDevice::Devices) {
        DevicePopup_->AddRow(device->DeviceName, device->DeviceName);
        Logger::lg(QStringLiteral("Device: ") + device->DeviceName + QStringLiteral(" (") + device->DatabaseKind +
                       QStringLiteral(", ") + QString::number(device->CapacityGB, 'f', 1) + QStringLiteral(" GB)"),
                   QStringLiteral("toUser FontGrey"));
    }
    setScanRunning(false);
}

void MainWindow::VolumesTimer_Action(AppTimer*) {}
void MainWindow::DatabaseReadTimer_Action(AppTimer* c) { c->setMode(AppTimer::ModeOff); }
void MainWindow::DatabaseDoneTimer_Action(AppTimer* c) { c->setMode(AppTimer::ModeOff); }
void MainWindow::ProgressOffTimer_Action(AppTimer*) {}

void MainWindow::CategoryView_SelectionChanged(QTreeView*) {}
void MainWindow::CategoryView_EnableMenuItems(QTreeView*) {}
void MainWindow::CategoryView_NodeMouseDown(QTreeView*, const QModelIndex&, int, int) {}
void MainWindow::CategoryView_MouseEnter(QTreeView*) {}
bool MainWindow::CategoryView_MouseDown(QTreeView*, int, int) { return false; }

void MainWindow::CategoryView_Open(QTreeView* c) {
    QFont f = c->font();
    f.setFamily(QFont().family());
    c->setFont(f);
    c->setProperty("NodeHeight", 22);
    c->doItemsLayout();
}

void MainWindow::CategoryViewHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("CategoryView_"), 520); }

void MainWindow::BuildSidebar(const QString&) {}
void MainWindow::UpdateBadges(const std::vector<Playlist*>&) {}
