/*
 * Fills a struct of callbacks through which the wizard reaches the main window, its library work
 * and the device's copy queue. Those that need the window look it up when they run and not when
 * they are made. If there is none, the control and sidebar callbacks do nothing, while the library
 * callbacks carry on directly in the caller.
 */
#include "ui/main/TransferWizardLinks.h"

#include <QApplication>
#include <QCheckBox>
#include <QTreeView>

#include "compare/LibraryDifferences.h"
#include "core/App.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "model/Playlist.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"

TransferWizardLinks transferWizardLinks(MainWindow* window) {
    auto mainWindow = [window]() -> MainWindow* {
        // A given window is used as it stands; otherwise the first top-level widget that is a
        // MainWindow is taken, or null if there is none yet.
        if (window) return window;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<MainWindow*>(w)) return m;
        return nullptr;
    };
    TransferWizardLinks l;
    l.forceITunesTarget = [mainWindow] {
        MainWindow* w = mainWindow();
        // The cast gives null for a missing control as well as for one of another type, so the
        // test below covers both.
        auto* popup = w ? qobject_cast<PopupMenu*>(w->control(QStringLiteral("TransferTarget"))) : nullptr;
        if (popup && popup->ListIndex() != 0) popup->setListIndex(0);  // runs its Change now
    };
    l.forceOnlyMissing = [mainWindow] {
        MainWindow* w = mainWindow();
        auto* box = w ? qobject_cast<QCheckBox*>(w->control(QStringLiteral("TransferOnlyMissingItems"))) : nullptr;
        if (box && !box->isChecked()) box->setChecked(true);  // runs its Action now
    };
    l.clearSidebarSelection = [mainWindow] {
        MainWindow* w = mainWindow();
        auto* tree = w ? qobject_cast<QTreeView*>(w->control(QStringLiteral("CategoryView"))) : nullptr;
        if (!tree) return;
        // Painting is held back so that both steps show as one change. clearSelection() leaves the
        // current index where it was, hence the separate reset to an invalid index.
        tree->setUpdatesEnabled(false);
        tree->clearSelection();
        tree->setCurrentIndex(QModelIndex());
        tree->setUpdatesEnabled(true);
    };
    l.rootPlaylists = [mainWindow] {
        // Rows without a playlist are left out, and without a window or model the list is empty.
        std::vector<std::shared_ptr<Playlist>> roots;
        MainWindow* w = mainWindow();
        if (SidebarModel* model = w ? w->sidebarModel() : nullptr)
            for (const SidebarRow& row : model->rows())
                if (row.playlist) roots.push_back(row.playlist);
        return roots;
    };
    // As the main window's Transfer: no bridge, nothing to re-read.
    l.iTunesInstanceCheck = [] {
        const auto bridge = Globals::iTunes();
        return !bridge || bridge->iTunesInstance_check(false);
    };
    l.libraryUnknown = [] { return MainWindow::targetLibraryUnknown(); };
    // Both behind the work the main window's choices started, on its worker.
    l.whenLibraryIdle = [mainWindow](std::function<void(bool)> next) {
        // The queued work is empty, since only its turn in the queue matters. Without a window the
        // callback runs inside this call and gets false once the program is quitting.
        if (MainWindow* w = mainWindow()) w->queueLibraryWork(QStringLiteral("TransferWizard"), {}, std::move(next));
        else next(!App::Quitting.load());
    };
    l.reReadAndCompare = [mainWindow](const std::shared_ptr<MediaDevice>& device, std::function<void(bool)> then) {
        // Holding the shared pointer keeps the device alive until the queued work has run. It must
        // not be null, as it is dereferenced there.
        auto work = [device] { MainWindow::readLibraryAndCompare(*device); };
        if (MainWindow* w = mainWindow())
            return w->queueLibraryWork(QStringLiteral("TransferWizard"), work, [w, device, then](bool ok) {
                // The comparison made the marks anew: the sidebar's counts are made from them
                // again, as after the window's own read.
                if (ok && Globals::SelectedDevice() == device) w->BuildSidebar(QString());
                // Called after the sidebar is rebuilt, so the continuation finds the new counts. A
                // failed read, or another device selected meanwhile, skips only the rebuild.
                then(ok);
            });
        work();
        then(!App::Quitting.load());
    };
    l.addJobList = [](MediaDevice& device, std::shared_ptr<Playlist> job) {
        if (device.LibraryDifferences && device.LibraryDifferences->CopyQueue)
            device.LibraryDifferences->CopyQueue->AddJobList(job, QStringLiteral("Wizard"));
    };
    return l;
}

