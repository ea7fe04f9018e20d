// The transfer options, the transfer row, the transfer status and the preview player.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/App.h"
#include "core/DriveLook.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/SystemEnvironment.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "ui/main/MainWindow.h"
#include "compare/LibraryDifferences.h"
#include "devices/MediaDevice.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "itunes/ITunesBridge.h"
#include "model/Playlist.h"
#include "transfer/CopyQueue.h"
#include "ui/main/GridFiller.h"
#include "ui/main/GridModel.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferMarks.h"
#include "ui/main/TransferPanel.h"
#include "ui/main/TransferStart.h"
#include "ui/main/PreviewControls.h"
#include "ui/main/PreviewPainting.h"
#include "ui/widgets/SystemUtilsWindows.h"
#include "ui/widgets/WindowPictures.h"
#include "itunes/TimerPreview.h"
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <optional>
#include <utility>
#include "core/SystemUtils.h"

namespace {
MainWindow::FolderChooser g_folderChooser;
std::chrono::milliseconds g_copyMarksQuiet{0};

// The default chooser: the toolkit's modal folder dialog; answers the folder's colon path.
QString chooseFolder(QWidget* parent) {
    if (g_folderChooser) return g_folderChooser();
    const QString posix = QFileDialog::getExistingDirectory(parent, QString());
    return posix.isEmpty() ? QString() : Paths::posixToColon(posix, true);
}

// The label's text for a stored colon path.
QString displayPath(const QString& colonPath) {
    QString posix = Paths::colonToPosix(colonPath);
    // A folder on a volume that is not mounted keeps its names, with "/" between them.
    if (posix.isEmpty()) posix = QString(colonPath).replace(QLatin1Char(':'), QLatin1Char('/'));
    return QStringLiteral(":  ") + posix;
}

// Opens the chooser the folder target asks for while the window is built, once it shows.
class ChooserOnShow : public QObject {
public:
    ChooserOnShow(MainWindow* w, std::function<void()> open) : QObject(w), open_(std::move(open)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            auto open = std::move(open_);
            deleteLater();
            QTimer::singleShot(0, parent(), [open] { open(); });
        }
        return false;
    }

private:
    std::function<void()> open_;
};

// The stored folder's mounts as a check found them, kept where none were recorded (a folder
// just chosen, or stored before mounts were recorded) or a drive is mounted around it now.
void recordMounts(const QString& stored, const CopyQueue::FolderTarget& found) {
    const auto prefs = App::Prefs();
    if (!prefs || prefs->targetFolderPath() != stored) return;
    if (CopyQueue::keepsNewMountRecord(stored, prefs->targetFolderMount(), found))
        prefs->setTargetFolderMount(CopyQueue::mountRecordOf(stored, found.mounts));
}

// Said once where the folder's drive is not mounted: which mount point is only a bare folder.
void tellUnmounted(const CopyQueue::FolderTarget& found) {
    if (!found.unmounted.isEmpty())
        Logger::lg(QStringLiteral("Nothing is mounted at ") + found.unmounted +
                   QStringLiteral(", where the target folder's drive was."));
}

// The key of a folder's copy marks: where it leads. A folder on a volume not mounted has no
// path on disk; its colon path names it then, and meets no marks of a folder that is there.
QString folderMarksKey(const QString& posix, const QString& stored) {
    return QStringLiteral("folder:") + (posix.isEmpty() ? stored : posix);
}

bool versionHidesSeparators() {
    const auto env = App::Environment();
    return env->osVersion().startsWith(QLatin1String("10.1"));
}
}  // namespace

void MainWindow::TransferOnlyMissingItems_Open(QCheckBox* c) {
    const auto prefs = App::Prefs();
    c->setChecked(prefs ? prefs->showOnlyMissingContent() : true);
    c->setToolTip(plainToolTip(Globals::ExpandPlaceholders(c->property("helpTag").toString())));
}
void MainWindow::TransferOnlyMissingItems_Action(QCheckBox* c) {
    const bool ticked = c->isChecked();
    if (const auto prefs = App::Prefs()) prefs->setShowOnlyMissingContent(ticked);
    if (ShowInITunesButton_) ShowInITunesButton_->setEnabled(ticked);
    const auto device = Globals::SelectedDevice();
    if (!device) return;
    // An exception here leaves the default flag cleared, as the other callers expect.
    TransferButton_->setDefault(false);
    const int selection = selectionGeneration_;
    queueLibraryWork(
        QStringLiteral("TransferOnlyMissingItems"),
        [device] { readLibraryAndCompare(*device); },
        [this, selection](bool ok) {
            if (!ok) return;
            if (selection == selectionGeneration_) BuildSidebar(QString());
            TransferButton_->setDefault(true);
        });
}
void MainWindow::TransferOnlyMissingItems_MouseEnter(QCheckBox* c) {
    if (c->isEnabled()) ShowHelpButton(TransferOnlyMissingItemsHelpButton_);
}
void MainWindow::TransferOnlyMissingItemsHelpButton_Action(HelpButton*) {
    openHelpTag(QStringLiteral("TransferOnlyMissingItems_"));
}

void MainWindow::TransferSeparator_Open(FormSeparator* c) {
    if (versionHidesSeparators()) c->setVisible(false);
}

void MainWindow::TransferButtonHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("TransferButton_")); }
void MainWindow::TransferTargetHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("TransferTarget_")); }

void MainWindow::TransferTarget_Change(PopupMenu* c) {
    const auto prefs = App::Prefs();
    if (!prefs) return;
    const QString text = c->Text();
    auto choose = [this, c] {
        const QString chosen = chooseFolder(this);
        const auto current = App::Prefs();
        if (!current) return;
        if (!chosen.isEmpty()) {
            current->setTargetFolderPath(chosen);
            TargetPathLabel_->setText(displayPath(current->targetFolderPath()));
            // Already on "Folder" (the path was "init"): run its handling for the new path.
            if (c->ListIndex() == 1) c->forgetListIndex();
            c->setListIndex(1);
            current->setSyncMode(UIText::TargetFolder());
        } else {
            if (c->ListIndex() == 0) c->forgetListIndex();
            c->setListIndex(0);
            TargetPathLabel_->setText(QString());
            current->setSyncMode(UIText::TargetITunesLibrary());
        }
        SetWidth(c, 155);
    };
    if (text == ChooseFolderText()) {
        choose();
        return;
    }
    const auto device = Globals::SelectedDevice();
    ++targetChoice_;
    if (text == UIText::TargetITunesLibrary()) {
        TransferOnlyMissingItems_->setEnabled(true);
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        SetWidth(c, 155);
        TargetPathLabel_->setText(QString());
        const int selection = selectionGeneration_;
        auto after = [this, selection](bool ok) {
            if (!ok) return;
            if (selection == selectionGeneration_) BuildSidebar(QString());
            const auto iTunes = Globals::iTunes();
            Logger::lg(QStringLiteral("iTunes Media Folder: ") +
                           (iTunes ? iTunes->MediaFolder_get() : QStringLiteral("n/a")),
                       QString());
        };
        useMarksTarget(device, QStringLiteral("iTunes"));
        if (!device) return after(true);
        queueLibraryWork(
            QStringLiteral("TransferTarget"),
            [device] {
                device->TransferMarks_reset();
                // The library read afresh and the selected device compared with it; outside
                // the model lock, as the library lock is always taken first.
                auto bridge = Globals::iTunes();
                requireObject(bridge, "Globals.iTunes");
                bridge->LibraryData_get();
                // With no device selected the comparison would have nothing to do.
                auto selected = Globals::SelectedDevice();
                if (selected && selected->LibraryDifferences) selected->LibraryDifferences->CompareWithLibrary();
            },
            after);
        return;
    }
    if (text != UIText::TargetFolder()) return;
    TransferOnlyMissingItems_->setEnabled(false);
    prefs->setSyncMode(UIText::TargetFolder());
    SetWidth(c, 155);
    const QString stored = prefs->targetFolderPath();
    if (stored == QLatin1String("init")) {
        // While the window is being built the chooser waits until the window shows.
        if (built_) {
            choose();
        } else {
            QPointer<PopupMenu> popup(c);
            new ChooserOnShow(this, [this, popup, choose] {
                if (popup && popup->Text() == UIText::TargetFolder()) {
                    const auto p = App::Prefs();
                    if (p && p->targetFolderPath() == QLatin1String("init")) choose();
                }
            });
        }
        return;
    }
    // The folder's checks ask its drive: on the library work, each on a thread of its own
    // (DriveLook), so a drive that stopped answering does not hold the window, nor, at the
    // Open pass, the window's showing. The marks follow the new target in the step, on the
    // main thread, also where the folder is not there: the list shows the folder then, and
    // nothing is measured against the marks of the target before it.
    auto checked = std::make_shared<std::optional<CopyQueue::FolderTarget>>();
    const int choice = targetChoice_;
    const QString mountRecord = prefs->targetFolderMount();
    queueLibraryWorkOnceBuilt(
        QStringLiteral("TransferTargetFolder"),
        [stored, mountRecord, checked] {
            *checked = DriveLook::ask<CopyQueue::FolderTarget>(
                App::Quitting, [stored, mountRecord] { return CopyQueue::checkFolderTarget(stored, mountRecord); });
        },
        [this, stored, checked, choice](bool ok) {
            if (!ok || choice != targetChoice_) return;
            const auto shown = Globals::SelectedDevice();
            QString posix;
            bool there = false;
            if (!checked->has_value()) {
                // Not known to be gone: the folder is the target by the path it was given, and
                // Transfer looks again.
                posix = Paths::colonToPosix(stored);
                Logger::lg(QStringLiteral("The target folder does not answer: \"") + posix + QLatin1Char('"'),
                           QStringLiteral("toUser FontRed"));
            } else {
                const CopyQueue::FolderTarget& found = **checked;
                tellUnmounted(found);
                recordMounts(stored, found);
                if (!found.known) {
                    Logger::lg(QStringLiteral("The target folder does not exist (11). Please use the popup menu at the "
                                              "bottom to choose another folder."),
                               QStringLiteral("toUser FontRed"));
                } else if (!found.exists) {
                    Logger::lg(QStringLiteral("The target folder does not exist (22): \"") + found.absolute +
                                   QLatin1Char('"'),
                               QStringLiteral("toUser FontRed"));
                    Logger::lg(QStringLiteral("Please use the popup menu at the bottom to choose another folder."),
                               QStringLiteral("toUser FontBlue"));
                    posix = found.posix;
                } else {
                    posix = found.leadsTo();
                    there = true;
                }
            }
            TargetPathLabel_->setText(displayPath(stored));
            useFolderMarks(shown, folderMarksKey(posix, stored));
            BuildSidebar(QString());
            if (!checked->has_value() || there)
                Logger::lg(QStringLiteral("Target Folder Choosen: ") + stored, QString());
            // The marks brought back stand only while their files are still in the folder.
            if (shown && there) lookAtCopyMarks(shown, true, {});
        });
}

void MainWindow::useMarksTarget(const std::shared_ptr<MediaDevice>& shown, const QString& target) {
    const QString before = std::exchange(marksTarget_, target);
    if (shown && before != target) shown->CopyMarks_switch(before, target);
}

void MainWindow::useFolderMarks(const std::shared_ptr<MediaDevice>& shown, const QString& key) {
    useMarksTarget(shown, key);
    if (!shown) return;
    shown->TransferMarks_reset();
    // The reset keeps the entries' iTunes marks, which would count as copied to the folder.
    Sidebar::ForgetEntriesInITunes(*shown);
}

void MainWindow::lookAtCopyMarks(const std::shared_ptr<MediaDevice>& device, bool rebuild,
                                 std::function<void(bool ok)> then) {
    struct Outcome {
        MediaDevice::CopyMarksLook look;
        MediaDevice::CopyMarksDropped dropped;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString target = marksTarget_;
    const int selection = selectionGeneration_;
    const std::chrono::milliseconds quiet = g_copyMarksQuiet;
    const QString folder = target.startsWith(QLatin1String("folder:")) ? target.mid(7) : QString();
    queueLibraryWork(
        QStringLiteral("CopyMarksLook"),
        [device, outcome, quiet, folder] {
            outcome->look = quiet.count() > 0 ? device->CopyMarks_look(folder, quiet) : device->CopyMarks_look(folder);
            // The drop on the worker too: each mark is checked against the look under the model
            // lock, so one that changed meanwhile (another target's) stands.
            if (outcome->look.answered) outcome->dropped = device->CopyMarks_drop(outcome->look);
        },
        [this, device, outcome, target, folder, selection, rebuild, then = std::move(then)](bool ok) {
            if (ok && !outcome->look.answered) {
                using Folder = MediaDevice::CopyMarksLook::Folder;
                const Folder found = outcome->look.folder;
                const QString& unmounted = outcome->look.unmounted;
                // A drive mounted inside the folder is named by its own mount point: the folder is there.
                const QString below = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
                const bool inside = found == Folder::DriveGone && !folder.isEmpty() && unmounted.startsWith(below);
                const QString shown = inside ? unmounted : folder.isEmpty() ? target : folder;
                const QString why = found == Folder::Missing     ? QStringLiteral(" is not there")
                                    : found == Folder::DriveGone ? QStringLiteral(" is not there, only its mount point")
                                                                 : QStringLiteral(" does not answer");
                Logger::lg(QStringLiteral("The folder ") + shown + why +
                               QStringLiteral(": its copied marks are left as they are."),
                           QStringLiteral("toUser FontRed"));
                if (then) then(false);
                return;
            }
            // Another target or device by now: its rows are not the ones looked at.
            const bool same = ok && target == marksTarget_ && selection == selectionGeneration_ &&
                              Globals::SelectedDevice() == device;
            const MediaDevice::CopyMarksDropped& dropped = outcome->dropped;
            if (same && !dropped.empty()) {
                if (rebuild) {
                    BuildSidebar(QString());
                } else {
                    GridModel& grid = ContentView_->gridModel();
                    const GridFiller::Rules rules = gridFiller().currentRules();
                    // Also for an object without a row: a fill under way restyles what it brings.
                    const auto restyle = [&grid, &rules](const void* object) {
                        const GridRow* row = grid.RowByItem(object);
                        const std::optional<RowStyle> style = row ? GridFiller::styleOf(*row, rules) : std::nullopt;
                        grid.setRowStyle(object, style.value_or(RowStyle::Normal));
                    };
                    for (const auto& item : dropped.items) restyle(item.get());
                    for (const auto& entry : dropped.entries) restyle(entry.get());
                    std::vector<Playlist*> changed;
                    for (const auto& p : dropped.playlists) changed.push_back(p.get());
                    UpdateBadges(changed);
                    if (const auto shown = SelectedSidebarPlaylists(); shown.size() == 1)
                        ShowPlaylistCounts(shown.front().get());
                }
            }
            if (then) then(same);
        });
}

void MainWindow::setFolderChooser(FolderChooser chooser) { g_folderChooser = std::move(chooser); }
void MainWindow::setCopyMarksQuiet(std::chrono::milliseconds quiet) { g_copyMarksQuiet = quiet; }

void MainWindow::TransferTarget_Open(PopupMenu* c) {
    c->setToolTip(plainToolTip(Globals::ExpandPlaceholders(c->property("helpTag").toString())));
    c->AddRow(UIText::TargetITunesLibrary(), UIText::TargetITunesLibrary());
    c->AddRow(UIText::TargetFolder(), UIText::TargetFolder());
    c->AddRow(ChooseFolderText(), ChooseFolderText());
    const auto prefs = App::Prefs();
    const SyncTarget target = prefs ? prefs->syncTarget() : SyncTarget::Unknown;
    // The Change handling runs for the row chosen here, also for the first row.
    c->forgetListIndex();
    if (target == SyncTarget::ITunesLibrary || target == SyncTarget::Folder) SetWidth(c, 155);
    c->setListIndex(target == SyncTarget::Folder ? 1 : 0);
}

void MainWindow::TransferTarget_MouseEnter(PopupMenu*) { ShowHelpButton(TransferTargetHelpButton_); }
void MainWindow::TransferButton_Action(QPushButton* c) {
    // Return in the prefix field commits the field; it never starts a transfer.
    if (PlaylistPrefixText_ && QApplication::focusWidget() == PlaylistPrefixText_) {
        PlaylistPrefixText_->setEnabled(false);
        return;
    }
    c->setDefault(false);
    struct DefaultAgain {
        QPushButton* button;
        ~DefaultAgain() {
            if (button) button->setDefault(true);
        }
    } again{c};
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<ITunesBridge> iTunes;
    bool restarted = false;
    const bool checked = transferStep(QStringLiteral("device"), [&](QString& step) {
        device = Globals::SelectedDevice();
        if (!device || !device->LibraryDifferences || !device->LibraryDifferences->CopyQueue) return device.reset();
        step = QStringLiteral("iTunes check");
        iTunes = Globals::iTunes();
        if (!iTunes || iTunes->iTunesInstance_check(false)) return;
        Logger::lg(QStringLiteral("iTunes has been quitted since the last sync - re-syncing..."),
                   QStringLiteral("toUser FontBlue"));
        restarted = true;
    });
    if (!checked || !device) return;
    const bool folder = folderTargetShown();
    // What an unknown library lacks is not known: it is read again first, and only a read
    // that completes lets the transfer of what is missing go ahead.
    const bool unknown = !folder && targetLibraryUnknown();
    if (!restarted && !folder && !unknown) return queueTransferJobs(device);
    // The job lists are made once the library has been read afresh and, into a folder, once
    // the marks of files no longer there have gone: what is missing is decided after both.
    again.button = nullptr;
    const int selection = selectionGeneration_;
    auto transfer = [this, device, selection, folder](bool ok) {
        // Another device chosen meanwhile: the rows shown are no longer this device's.
        if (!ok || selection != selectionGeneration_) return TransferButton_->setDefault(true);
        if (!folder) {
            queueTransferJobs(device);
            return TransferButton_->setDefault(true);
        }
        // The folder's own check asks its drive too: on the library work, after the look.
        checkFolderTarget([this, device, selection](const QString& path, const QString& key) {
            if (selection != selectionGeneration_) return;
            if (key == marksTarget_) return queueTransferJobs(device, path);
            // The marks in use are another target's (the folder was not there when chosen):
            // the folder's own come back and are looked at before the job lists are made.
            useFolderMarks(device, key);
            BuildSidebar(QString());
            lookAtCopyMarks(device, true, [this, device, path](bool same) {
                if (same) queueTransferJobs(device, path);
            });
        });
        TransferButton_->setDefault(true);
    };
    if (!restarted && !unknown) return lookAtCopyMarks(device, false, transfer);
    auto read = std::make_shared<std::atomic<bool>>(false);
    queueLibraryWork(
        QStringLiteral("TransferButton"),
        [device, iTunes, read] {
            *read = transferStep(QStringLiteral("iTunes check"), [&](QString&) {
                if (iTunes) iTunes->LibraryData_get();
                device->LibraryDifferences->CompareWithLibrary();
            });
        },
        [this, device, read, folder, unknown, selection, transfer](bool ok) {
            if (ok && *read && folder) return lookAtCopyMarks(device, false, transfer);
            if (ok && *read && targetLibraryUnknown()) {
                TransferButton_->setDefault(true);
                Logger::lg(ITunesBridge::unknownLibraryTransferText(), QStringLiteral("toUser FontRed"));
                // The read emptied the count line; the sidebar built again writes it anew.
                if (selection == selectionGeneration_) BuildSidebar(QString());
                return;
            }
            transfer(ok && *read);
            // The badges and rows the failed read left come back with the marks.
            if (ok && *read && unknown && selection == selectionGeneration_) BuildSidebar(QString());
        });
}

void MainWindow::checkFolderTarget(std::function<void(const QString& folder, const QString& marksKey)> go) {
    const auto prefs = App::Prefs();
    const QString stored = prefs ? prefs->targetFolderPath() : QString();
    const QString mountRecord = prefs ? prefs->targetFolderMount() : QString();
    auto checked = std::make_shared<std::optional<CopyQueue::FolderTarget>>();
    queueLibraryWork(
        QStringLiteral("TransferTargetCheck"),
        [stored, mountRecord, checked] {
            *checked = DriveLook::ask<CopyQueue::FolderTarget>(
                App::Quitting, [stored, mountRecord] { return CopyQueue::checkFolderTarget(stored, mountRecord); });
        },
        [stored, checked, go = std::move(go)](bool ok) {
            if (!ok) return;
            if (!checked->has_value()) {
                Logger::lg(QStringLiteral("The target folder does not answer: \"") + Paths::colonToPosix(stored) +
                               QLatin1Char('"'),
                           QStringLiteral("toUser FontRed"));
                return;
            }
            const CopyQueue::FolderTarget& found = **checked;
            tellUnmounted(found);
            recordMounts(stored, found);
            if (!found.exists) return CopyQueue::tellFolderTarget(found);
            go(found.absolute, folderMarksKey(found.leadsTo(), stored));
        });
}

void MainWindow::queueTransferJobs(const std::shared_ptr<MediaDevice>& device, const QString& folder) {
    transferStep(QStringLiteral("selection"), [&](QString& step) {
        std::vector<SelectionElement> selection;
        const GridModel& model = ContentView_->gridModel();
        auto add = [&selection](const GridRow* row) {
            if (!row) return;
            if (row->item) selection.emplace_back(row->item);
            else if (row->entry) selection.emplace_back(row->entry);
        };
        for (int r : ContentView_->selectedRows1()) add(model.row(r - 1));
        if (selection.empty())
            for (int r = 0; r < model.rows(); ++r) add(model.row(r));
        step = QStringLiteral("job lists");
        const auto queue = device->LibraryDifferences->CopyQueue;
        TransferStart::queueJobs(SelectedSidebarPlaylists(), selection,
                                 [&queue, &folder](const std::shared_ptr<Playlist>& job) {
                                     queue->AddJobList(job, QStringLiteral("Button"), folder);
                                 });
    });
}

// Whatever a step of the Transfer button throws is reported under the step it reached,
// and ends the press.
bool MainWindow::transferStep(QString step, const std::function<void(QString& step)>& fn) {
    try {
        fn(step);
        return true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("MainWindow.TransferButton_Action"), step, true, false,
                                           false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(RuntimeException(QString::fromLocal8Bit(e.what())),
                                           QStringLiteral("MainWindow.TransferButton_Action"), step, true, false,
                                           false);
    }
    return false;
}
void MainWindow::TransferButton_MouseEnter(QPushButton*) { ShowHelpButton(TransferButtonHelpButton_); }

void MainWindow::ShowSmartPlaylists_Open(QCheckBox* c) {
    const auto prefs = App::Prefs();
    c->setChecked(prefs && prefs->showSmartPlaylists());
}
void MainWindow::ShowSmartPlaylists_Action(QCheckBox* c) {
    if (const auto prefs = App::Prefs()) prefs->setShowSmartPlaylists(c->isChecked());
    if (Globals::SelectedDevice()) BuildSidebar(QString());
}
void MainWindow::ShowSmartPlaylists_MouseEnter(QCheckBox*) { ShowHelpButton(ShowSmartPlaylistsHelpButton_); }
void MainWindow::ShowSmartPlaylistsHelpButton_Action(HelpButton*) {
    openHelpTag(QStringLiteral("ShowSmartPlaylists_"));
}

// A commit of the prefix reruns the comparison of the selected device and rebuilds the
// sidebar; without a device it only updates the committed text.
static void prefixCommitted(MainWindow& w) {
    const auto device = Globals::SelectedDevice();
    if (!device) return;
    device->CompareWithLibrary();
    w.BuildSidebar(QString());
}
void MainWindow::PlaylistPrefixText_LostFocus(MainCommittedTextField* c) {
    if (c->CommitOnLostFocus()) prefixCommitted(*this);
}
void MainWindow::PlaylistPrefixText_Open(MainCommittedTextField* c) {
    const auto prefs = App::Prefs();
    c->setEnabled(prefs && prefs->prefixPlaylistNames());
    // The comparison reads the committed prefix through the controller, from any thread.
    c->committed = [](const QString& text) {
        if (AppController* controller = Globals::Controller.load()) controller->setPlaylistPrefixCommittedText(text);
    };
}
void MainWindow::PlaylistPrefixText_GotFocus(MainCommittedTextField* c) { c->CommitOnGotFocus(); }
void MainWindow::PlaylistPrefixText_MouseEnter(MainCommittedTextField* c) {
    // Also undoes the Transfer button's disabling of the field after a Return in it.
    c->setEnabled(true);
    ShowHelpButton(PlaylistPrefixHelpButton_);
}
bool MainWindow::PlaylistPrefixText_KeyDown(MainCommittedTextField* c, const QString& key) {
    if (key == QLatin1String("\r") && c->CommitOnReturn()) prefixCommitted(*this);
    return false;  // the key is not consumed
}

void MainWindow::PlaylistPrefix_Open(QCheckBox* c) {
    const auto prefs = App::Prefs();
    c->setChecked(prefs && prefs->prefixPlaylistNames());
}
void MainWindow::PlaylistPrefix_Action(QCheckBox* c) {
    const bool ticked = c->isChecked();
    if (const auto prefs = App::Prefs()) prefs->setPrefixPlaylistNames(ticked);
    if (PlaylistPrefixText_) {
        PlaylistPrefixText_->setEnabled(ticked);
        setPlaylistPrefixCommitted(ticked ? PlaylistPrefixText_->text() : QString());
    }
    prefixCommitted(*this);
}
void MainWindow::PlaylistPrefix_MouseEnter(QCheckBox*) { ShowHelpButton(PlaylistPrefixHelpButton_); }
void MainWindow::PlaylistPrefixHelpButton_Action(HelpButton*) { openHelpTag(QStringLiteral("PlaylistPrefix_")); }

void MainWindow::TargetPathLabel_MouseEnter(QLabel* c) { c->setToolTip(plainToolTip(c->text())); }

void MainWindow::TargetPathLabel_Open(QLabel* c) {
    const auto prefs = App::Prefs();
    if (!prefs) return;
    const SyncTarget target = prefs->syncTarget();
    if (target == SyncTarget::ITunesLibrary || target == SyncTarget::ITunesMetaDataOnly) {
        c->setText(QString());
    } else if (target == SyncTarget::Folder && prefs->targetFolderPath() != QLatin1String("init")) {
        c->setText(displayPath(prefs->targetFolderPath()));
    }
}

void MainWindow::CancelButton_Action(QPushButton*) {
    TransferButton_->setDefault(false);
    const auto again = [this] { TransferButton_->setDefault(true); };
    if (auto device = Globals::SelectedDevice()) cancelThen(std::move(device), again);
    else again();
}
void MainWindow::TransferStartTimer_Action(AppTimer* c) {
    if (transferPanel_) transferPanel_->startTick(*c);
    else c->setMode(AppTimer::ModeOff);
}
void MainWindow::TransferDoneTimer_Action(AppTimer* c) {
    if (transferPanel_) transferPanel_->doneTick(*c);
    else c->setMode(AppTimer::ModeOff);
}

// Pointer positions last carried out on the bars; kept for the program's life.
namespace {
int g_lastPositionDrag = 0;
int g_lastVolumeX = 0;
}  // namespace

static void setPositionFromSlider(MainWindow& w, int x, bool isPress) {
    TimerPreview* timer = w.PreviewTimer();
    if (!timer || (timer->mode() == AppTimer::ModeOff && !w.previewPositionSending())) return;
    if (!isPress) {
        if (x == g_lastPositionDrag) return;
        g_lastPositionDrag = x;
    }
    timer->Stop();
    const int value = PreviewControls::positionValue(x, w.PositionSlider()->width());
    w.PositionSlider()->setValue(value);
    // The poll resumes once iTunes has the last position the pointer gave.
    w.sendPreviewPosition(PreviewControls::positionPercent(value), [timer] { timer->Start(QString(), nullptr); });
}

static void setVolumeFromSlider(MainWindow& w, int x) {
    if (x == g_lastVolumeX) return;
    g_lastVolumeX = x;
    MainSliderCanvas* bar = w.VolumeSlider();
    const auto v = PreviewControls::volume(x, w.Left(bar), bar->width(), w.VolumeKnob()->width());
    bar->setValue(v.value);
    w.SetLeft(w.VolumeKnob(), v.knobLeft);
    w.sendPreviewVolume(v.percent);
}

void MainWindow::PositionSlider_MouseDrag(MainSliderCanvas*, int x, int) { setPositionFromSlider(*this, x, false); }
bool MainWindow::PositionSlider_MouseDown(MainSliderCanvas*, int x, int) {
    setPositionFromSlider(*this, x, true);
    return true;
}
void MainWindow::PositionSlider_Paint(MainSliderCanvas* c, QPainter& g) {
    if (c->Caption().isEmpty()) c->setCaption(QStringLiteral("00:00"));
    const int fill = PreviewPainting::positionFillWidth(c->width(), c->height(), c->Value());
    PreviewPainting::paintBar(g, c->width(), c->height(), fill, PreviewPainting::positionColours(), c->Caption());
}
bool MainWindow::VolumeSlider_MouseDown(MainSliderCanvas*, int x, int) {
    setVolumeFromSlider(*this, x);
    return true;
}
void MainWindow::VolumeSlider_Paint(MainSliderCanvas* c, QPainter& g) {
    const int fill = PreviewPainting::volumeFillWidth(c->width(), c->Value());
    PreviewPainting::paintBar(g, c->width(), c->height(), fill, PreviewPainting::volumeColours(), QString());
    SetLeft(VolumeKnob_, PreviewPainting::knobLeft(fill, VolumeKnob_->width(), Left(c), c->width()));
}
void MainWindow::VolumeSlider_Open(MainSliderCanvas* c) {
    c->setValue(10000);
}
void MainWindow::VolumeSlider_MouseDrag(MainSliderCanvas*, int x, int) { setVolumeFromSlider(*this, x); }
void MainWindow::VolumeKnob_Paint(FormCanvas*, QPainter& g) {
    WindowPictures::drawForScale(g, QPoint(0, 0), WindowPictures::Id::Knob_Volume, WindowPictures::Id::Knob_Volume2x,
                                 SystemUtils::backingScaleFactor(this));
}

// Previews the selected rows: one play command, for the last of them (a command per row
// would wait on iTunes for each, and only the last keeps playing anyway). Its round trips
// run as library work: behind a library read, which finds the device's source in iTunes,
// with the controls held meanwhile.
void MainWindow::PreviewSelection() {
    const GridModel& model = ContentView_->gridModel();
    if (model.rows() == 0) return;
    const std::vector<int> rows = ContentView_->selectedRows1();
    if (rows.empty()) return;
    const GridRow* row = model.row(rows.back() - 1);
    if (!row) return;
    std::shared_ptr<MediaItem> item = row->item;
    if (!item && row->entry) item = row->entry->item;
    const auto iTunes = Globals::iTunes();
    if (!iTunes) return;
    iTunes->Track_play(Globals::SelectedDevice(), item ? item->deviceSourceTrackID.get() : QString(),
                       [this](const QString& name, std::function<void()> work, std::function<void(bool)> step) {
                           queueLibraryWork(name, std::move(work), std::move(step));
                       });
}

bool MainWindow::PlayStopCanvas_MouseDown(FormCanvas*, int, int) {
    if (PreviewPlaying()) {
        sendPreviewPause();
        return false;
    }
    if (ContentView_->gridModel().rows() == 0) return true;
    if (ContentView_->selectedRows1().empty()) ContentView_->selectRow(0);
    PreviewSelection();
    return false;
}
void MainWindow::PlayStopCanvas_Paint(FormCanvas*, QPainter& g) {
    using WindowPictures::Id;
    const bool playing = PreviewPlaying();
    WindowPictures::drawForScale(g, QPoint(0, 0), playing ? Id::Button_Stop_Song : Id::Button_Play,
                                 playing ? Id::Button_Stop_Song2x : Id::Button_Play2x, SystemUtils::backingScaleFactor(this));
}
bool MainWindow::PreviousCanvas_MouseDown(FormCanvas*, int, int) {
    if (!PreviewPlaying()) return false;
    const std::vector<int> rows = ContentView_->selectedRows1();
    if (rows.empty()) return true;
    ContentView_->clearSelection();
    ContentView_->selectRow(std::max(rows.front() - 1, 1) - 1);
    return true;
}
void MainWindow::PreviousCanvas_Paint(FormCanvas*, QPainter& g) {
    WindowPictures::drawForScale(g, QPoint(0, 0), WindowPictures::Id::Button_Previous_Song,
                                 WindowPictures::Id::Button_Previous_Song2x, SystemUtils::backingScaleFactor(this));
}
bool MainWindow::NextCanvas_MouseDown(FormCanvas*, int, int) {
    if (!PreviewPlaying()) return false;
    const std::vector<int> rows = ContentView_->selectedRows1();
    if (rows.empty()) return true;
    ContentView_->clearSelection();
    // After the last row the selection stays empty: no wrap-around.
    if (rows.front() + 1 <= ContentView_->gridModel().rows()) ContentView_->selectRow(rows.front());
    return true;
}
void MainWindow::NextCanvas_Paint(FormCanvas*, QPainter& g) {
    WindowPictures::drawForScale(g, QPoint(0, 0), WindowPictures::Id::Button_Next_Song,
                                 WindowPictures::Id::Button_Next_Song2x, SystemUtils::backingScaleFactor(this));
}

void MainWindow::MarkTransferResult(const std::shared_ptr<Playlist>& playlist, const QString& status,
                                    std::deque<std::shared_ptr<MediaItem>>& items,
                                    std::deque<std::shared_ptr<PlaylistEntry>>& entries) {
    if (items.empty() && entries.empty()) return;
    const auto shown = SelectedSidebarPlaylists();
    if (TransferMarks::markRows(ContentView_->gridModel(), shown, playlist.get(), status, items, entries))
        ShowPlaylistCounts(shown.front().get());
}

void MainWindow::MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) {
    if (playlists.empty()) return;
    SidebarModel* model = sidebarModel();
    if (!model) {
        playlists.clear();
        return;
    }
    if (!sidebarKeys_) sidebarKeys_ = new TransferMarks::SidebarKeys(model);
    TransferMarks::markPlaylists(*model, *sidebarKeys_, status, playlists);
}
