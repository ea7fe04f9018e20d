#pragma once
// One page of choices that hands the selected device's missing content to its copy queue:
// everything iTunes lacks, the missing playlists, or the missing files of chosen
// categories. One window for the whole run, made hidden at start-up; the controller
// shows it. Always into the iTunes library, always only what is missing.
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

class MediaDevice;
class Playlist;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

// What the wizard reaches outside itself at Transfer; each part empty does nothing (the
// playlists part: none). The application fills it from the main window, the iTunes bridge
// and the device's copy queue.
struct TransferWizardLinks {
    // Sets the main window's target to the iTunes library through its control (its change
    // handling runs at once), when it shows another target.
    std::function<void()> forceITunesTarget;
    // Ticks the main window's "only missing" box through the control, when unticked.
    std::function<void()> forceOnlyMissing;
    // Runs `next` on the main thread once the library work the forcing started has ended
    // (false: it failed, or the program quits); empty runs it at once.
    std::function<void(std::function<void(bool ok)> next)> whenLibraryIdle;
    // False when iTunes was started anew since its start was last recorded.
    std::function<bool()> iTunesInstanceCheck;
    // True while the library's last read failed: what it lacks is not known, so the
    // library is read again before anything is handed over, and nothing is if that fails.
    std::function<bool()> libraryUnknown;
    // Reads the iTunes library again and compares the device with it, then runs `then`
    // on the main thread as whenLibraryIdle does; it may return before.
    std::function<void(const std::shared_ptr<MediaDevice>&, std::function<void(bool ok)> then)> reReadAndCompare;
    // Clears the sidebar's selection.
    std::function<void()> clearSidebarSelection;
    // The playlists of the sidebar's root nodes, top to bottom.
    std::function<std::vector<std::shared_ptr<Playlist>>()> rootPlaylists;
    // Queues one job list on the device's copy queue, named as coming from "Wizard".
    std::function<void(MediaDevice&, std::shared_ptr<Playlist>)> addJobList;
};

class TransferWizardWindow : public QDialog {
    Q_OBJECT
public:
    explicit TransferWizardWindow(QWidget* parent = nullptr);

    static void setLinks(TransferWizardLinks links);
    static TransferWizardLinks& links();

    // --- controls, in creation order ---
    QFrame* ChoicePanel = nullptr;
    QLabel* AllMissingItemsIcon = nullptr;
    QLabel* MissingPlaylistsIcon = nullptr;
    QCheckBox* AllMissingItemsBox = nullptr;
    QCheckBox* MissingPlaylistsBox = nullptr;
    QGroupBox* CategoryGroup = nullptr;
    QLabel* TVShowIcon = nullptr;
    QLabel* MovieIcon = nullptr;
    QCheckBox* TVShowBox = nullptr;
    QCheckBox* MovieBox = nullptr;
    QCheckBox* MusicVideoBox = nullptr;
    QLabel* MusicVideoIcon = nullptr;
    QLabel* MusicIcon = nullptr;
    QCheckBox* MusicBox = nullptr;
    QLabel* PodcastIcon = nullptr;
    QCheckBox* PodcastBox = nullptr;
    QLabel* ITunesUIcon = nullptr;
    QCheckBox* ITunesUBox = nullptr;
    QLabel* AudiobookIcon = nullptr;
    QCheckBox* AudiobookBox = nullptr;
    QLabel* VoiceMemoIcon = nullptr;
    QCheckBox* VoiceMemoBox = nullptr;
    QLabel* QuestionLabel = nullptr;
    QPushButton* TransferButton = nullptr;
    QLabel* TitleLabel = nullptr;
    QPushButton* CancelButton = nullptr;
    QCheckBox* OpenAutomaticallyBox = nullptr;

    // --- handlers ---
    void AllMissingItemsBox_Action();
    void DependentBox_Action();
    void StartTransfer();
    void CancelButton_Action();
    void OpenAutomaticallyBox_Action();
    void Event_Activate();

    // The playlists the ticks choose from the sidebar's root playlists, in pass order
    // (all; else missing playlists, then each ticked category), the separator never.
    std::vector<std::shared_ptr<Playlist>> chosenPlaylists(const std::vector<std::shared_ptr<Playlist>>& roots) const;

    void UpdateOptionsEnabled();
    void UpdateTransferButton();
    // Transfer has begun and waits for the library work it started.
    bool starting() const { return starting_; }

protected:
    void changeEvent(QEvent* e) override;
    void reject() override;

private:
    QCheckBox* box(QWidget* parent, const QRect& windowRect, const char* caption);
    QLabel* icon(QWidget* parent, const QRect& windowRect, const QPixmap& picture);

    std::vector<QCheckBox*> checkBoxes_;  // in creation order
    bool starting_ = false;
    // Transfer's steps after the forced choices' library work, and after its re-read.
    void checkRestartThenFinish();
    void finishTransfer();
    // Ends the start with the red line: nothing is handed over.
    void refuseUnknownLibrary();
    // While Transfer waits its choices and both buttons are disabled.
    void setStarting(bool starting);
};

// Registers the window's factory with the window registry; the main window's
// registration links the wizard to it (transferWizardLinks, ui/main).
void registerTransferWizardWindow();
