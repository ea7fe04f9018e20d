/*
 * Builds one page of tick boxes and turns the ticks into job lists for the selected device's copy
 * queue. The outside world is reached through a shared table of callbacks, whose empty members are
 * skipped. A click on Transfer runs StartTransfer, which forces target and filter and waits for
 * the library; checkRestartThenFinish has the library read again when iTunes was restarted or its
 * content is unknown; finishTransfer clones the chosen root playlists and queues those with
 * content. The flag starting_ spans these callbacks and blocks a second start as well as dismissal
 * until one of the steps ends it.
 */
#include "ui/windows/TransferWizardWindow.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QFontMetrics>
#include <algorithm>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>

#include "core/App.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "model/Playlist.h"
#include "settings/Prefs.h"
#include "ui/widgets/WindowPictures.h"
#include "ui/widgets/WindowRegistry.h"

namespace {

// One table for the whole process. The steps fetch it through links() when they run, so a table
// set after a window was made still applies to it.
TransferWizardLinks g_links;

const QString kSeparatorKey = QStringLiteral("Trenner");

}  // namespace

void TransferWizardWindow::setLinks(TransferWizardLinks links) { g_links = std::move(links); }
TransferWizardLinks& TransferWizardWindow::links() { return g_links; }

// The rectangle is given in window coordinates, but setGeometry counts from the parent, so the
// parent's offset is subtracted: in ChoicePanel, which starts at y = 48, a box asked for at y = 90
// gets y = 42. The parent must lie inside this window and already have its geometry. The box also
// joins checkBoxes_, which UpdateTransferButton scans.
QCheckBox* TransferWizardWindow::box(QWidget* parent, const QRect& windowRect, const char* caption) {
    auto* b = new QCheckBox(QString::fromUtf8(caption), parent);
    b->setGeometry(windowRect.translated(-parent->mapTo(this, QPoint(0, 0))));
    checkBoxes_.push_back(b);
    return b;
}

// Converts coordinates as box() does, so an icon and a tick box given the same y line up.
QLabel* TransferWizardWindow::icon(QWidget* parent, const QRect& windowRect, const QPixmap& picture) {
    auto* l = new QLabel(parent);
    l->setGeometry(windowRect.translated(-parent->mapTo(this, QPoint(0, 0))));
    l->setPixmap(picture);  // plain resolution only, whatever the screen
    l->setFocusPolicy(Qt::NoFocus);
    return l;
}

TransferWizardWindow::TransferWizardWindow(QWidget* parent) : QDialog(parent) {
    setFixedSize(570, 597);
    setModal(false);

    ChoicePanel = new QFrame(this);
    ChoicePanel->setGeometry(0, 48, 570, 440);
    ChoicePanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    // Without the fill, Qt would not paint the child's own background and the white set below
    // would not show.
    ChoicePanel->setAutoFillBackground(true);
    QPalette white = ChoicePanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    ChoicePanel->setPalette(white);
    ChoicePanel->setFocusPolicy(Qt::NoFocus);

    AllMissingItemsIcon = icon(ChoicePanel, {40, 90, 20, 20}, WindowPictures::icon_all_media());
    MissingPlaylistsIcon = icon(ChoicePanel, {40, 122, 20, 20}, WindowPictures::icon_playlist());
    AllMissingItemsBox = box(ChoicePanel, {70, 90, 464, 20}, "All missing Media Files, Playlists, Playlist items");
    // Ticked before any signal is connected, so no handler runs here; the two update calls at the
    // end of the constructor bring the other controls into line.
    AllMissingItemsBox->setChecked(true);
    MissingPlaylistsBox =
        box(ChoicePanel, {70, 122, 464, 20}, "All missing Playlists, Playlist Items (copies Media Files as required)");

    CategoryGroup = new QGroupBox(QStringLiteral("Files only, by Category"), ChoicePanel);
    // Must come before the group's icons and boxes are made, because they subtract this offset.
    // The group lands at (30, 118) in the panel, and a box at window position (80, 293) then gets
    // (50, 127) in the group.
    CategoryGroup->setGeometry(QRect(30, 166, 510, 291).translated(-ChoicePanel->mapTo(this, QPoint(0, 0))));

    TVShowIcon = icon(CategoryGroup, {50, 293, 20, 20}, WindowPictures::icon_tv_shows());
    MovieIcon = icon(CategoryGroup, {50, 261, 20, 20}, WindowPictures::icon_movies());
    TVShowBox = box(CategoryGroup, {80, 293, 454, 20}, "All missing TV Show files");
    MovieBox = box(CategoryGroup, {80, 261, 454, 20}, "All missing Movie files");
    MusicVideoBox = box(CategoryGroup, {80, 229, 454, 20}, "All missing Music Video files");
    MusicVideoIcon = icon(CategoryGroup, {50, 229, 20, 20}, WindowPictures::icon_music());
    MusicIcon = icon(CategoryGroup, {50, 197, 20, 20}, WindowPictures::icon_music());
    MusicBox = box(CategoryGroup, {80, 197, 454, 20}, "All missing Music files");
    PodcastIcon = icon(CategoryGroup, {50, 325, 20, 20}, WindowPictures::icon_podcasts());
    PodcastBox = box(CategoryGroup, {80, 325, 454, 20}, "All missing Podcast files");
    ITunesUIcon = icon(CategoryGroup, {50, 357, 20, 20}, WindowPictures::icon_itunes_u());
    ITunesUBox = box(CategoryGroup, {80, 357, 454, 20}, "All missing iTunes-U files");
    AudiobookIcon = icon(CategoryGroup, {50, 389, 20, 20}, WindowPictures::icon_books());
    AudiobookBox = box(CategoryGroup, {80, 389, 454, 20}, "All missing Audiobook files");
    VoiceMemoIcon = icon(CategoryGroup, {50, 421, 20, 20}, WindowPictures::icon_notes());
    VoiceMemoBox = box(CategoryGroup, {80, 421, 454, 20}, "All missing Voice Memo files");

    QuestionLabel = new QLabel(QStringLiteral("What do you like to transfer?"), ChoicePanel);
    QuestionLabel->setTextFormat(Qt::PlainText);  // it carries the device's name
    // As wide as the panel allows (the design's 321 pixels cut a question with a device
    // name short of its "?").
    QuestionLabel->setGeometry(QRect(20, 64, 570 - 2 * 20, 20).translated(0, -48));
    QuestionLabel->setTextInteractionFlags(Qt::NoTextInteraction);

    TransferButton = new QPushButton(QStringLiteral("Transfer"), this);
    TransferButton->setGeometry(296, 554, 150, 20);
    TransferButton->setEnabled(false);
    TransferButton->setDefault(true);

    TitleLabel = new QLabel(QStringLiteral("iTunes Transfer Wizard"), this);
    TitleLabel->setGeometry(20, 7, 530, 35);
    TitleLabel->setAlignment(Qt::AlignCenter);
    QFont title = TitleLabel->font();
    title.setPixelSize(18);  // the form's sizes are in pixels
    TitleLabel->setFont(title);

    CancelButton = new QPushButton(this);
    CancelButton->setGeometry(125, 554, 150, 20);
    // Buttons in a dialog are auto-default unless told otherwise, and Cancel would take over Enter
    // while focused; this leaves Enter to Transfer.
    CancelButton->setAutoDefault(false);
    CancelButton->setText(CommonText::Cancel());

    OpenAutomaticallyBox = new QCheckBox(
        Globals::ExpandPlaceholders(QStringLiteral("Open the Transfer Wizard automatically when a device has been read")),
        this);
    OpenAutomaticallyBox->setGeometry(20, 500, 514, 20);
    // Added by hand because it is not made through box(). UpdateTransferButton leaves it out by
    // its position.
    checkBoxes_.push_back(OpenAutomaticallyBox);
    if (auto prefs = App::Prefs()) {
        const QSignalBlocker quiet(OpenAutomaticallyBox);  // loading is no change to store
        OpenAutomaticallyBox->setChecked(prefs->showTransferWizardAutomaticallyF());
    }

    // Each call links one pair, so a control inserted into the chain needs the link around it
    // changed too.
    setTabOrder(TransferButton, CancelButton);
    setTabOrder(CancelButton, AllMissingItemsBox);
    setTabOrder(AllMissingItemsBox, MissingPlaylistsBox);
    setTabOrder(MissingPlaylistsBox, TVShowBox);
    setTabOrder(TVShowBox, MovieBox);
    setTabOrder(MovieBox, MusicVideoBox);
    setTabOrder(MusicVideoBox, MusicBox);
    setTabOrder(MusicBox, PodcastBox);
    setTabOrder(PodcastBox, ITunesUBox);
    setTabOrder(ITunesUBox, AudiobookBox);
    setTabOrder(AudiobookBox, VoiceMemoBox);
    setTabOrder(VoiceMemoBox, OpenAutomaticallyBox);

    connect(AllMissingItemsBox, &QCheckBox::toggled, this, [this] { AllMissingItemsBox_Action(); });
    // These nine boxes are the ones UpdateOptionsEnabled greys out. A new category has to join
    // both lists and the table in chosenPlaylists.
    for (QCheckBox* b : {MissingPlaylistsBox, TVShowBox, MovieBox, MusicVideoBox, MusicBox, PodcastBox, ITunesUBox,
                         AudiobookBox, VoiceMemoBox})
        connect(b, &QCheckBox::toggled, this, [this] { DependentBox_Action(); });
    connect(OpenAutomaticallyBox, &QCheckBox::toggled, this, [this] { OpenAutomaticallyBox_Action(); });
    connect(TransferButton, &QPushButton::clicked, this, [this] { StartTransfer(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButton_Action(); });

    // the window's Open
    UpdateOptionsEnabled();
    UpdateTransferButton();
}

// Ticking the first box greys out the others but keeps their ticks, which count again once it is
// unticked. Until then chosenPlaylists returns before it looks at them.
void TransferWizardWindow::UpdateOptionsEnabled() {
    const bool free = !AllMissingItemsBox->isChecked();
    for (QCheckBox* b : {MissingPlaylistsBox, TVShowBox, MovieBox, MusicVideoBox, MusicBox, PodcastBox, ITunesUBox,
                         AudiobookBox, VoiceMemoBox})
        b->setEnabled(free);
}

void TransferWizardWindow::UpdateTransferButton() {
    // A ticked box counts when it stands on the panel: the box below it (open
    // automatically) never enables Transfer. Enabled or not does not matter.
    const int panelBottom = ChoicePanel->geometry().top() + ChoicePanel->geometry().height();
    for (QCheckBox* b : checkBoxes_) {
        // The panel ends at 48 + 440 = 488, so the lowest category box at y = 421 counts and the
        // box at y = 500 does not. Positions are mapped to the window because the boxes have
        // different parents.
        if (b->mapTo(this, QPoint(0, 0)).y() < panelBottom && b->isChecked()) {
            TransferButton->setEnabled(true);
            return;
        }
    }
    TransferButton->setEnabled(false);
}

void TransferWizardWindow::AllMissingItemsBox_Action() {
    UpdateTransferButton();
    UpdateOptionsEnabled();
}

void TransferWizardWindow::DependentBox_Action() { UpdateTransferButton(); }

void TransferWizardWindow::CancelButton_Action() { hide(); }

// Escape and the title bar's close button arrive here through QDialog. During a start nothing
// happens, and the window stays open because QDialog ignores a close request that leaves it
// visible.
void TransferWizardWindow::reject() {
    if (!starting_) CancelButton_Action();  // as the Cancel button, disabled while Transfer waits
}

void TransferWizardWindow::OpenAutomaticallyBox_Action() {
    if (auto prefs = App::Prefs()) prefs->setShowTransferWizardAutomaticallyF(OpenAutomaticallyBox->isChecked());
}

void TransferWizardWindow::Event_Activate() {
    const auto device = Globals::SelectedDevice();
    if (!device) {
        QuestionLabel->setText(QStringLiteral("What do you like to transfer?"));
        return;
    }
    // A name too long for the line is shortened in its middle; the question keeps its end.
    const QString head = QStringLiteral("What do you like to transfer from "), tail = QStringLiteral("?");
    const QFontMetrics fm(QuestionLabel->font());
    // What remains of the label's width after the fixed words: with 530 pixels and 230 for the
    // words, the name gets 300. A negative rest is raised to 0 before eliding.
    const int room = QuestionLabel->width() - fm.horizontalAdvance(head + tail);
    QuestionLabel->setText(head + fm.elidedText(device->DeviceName(), Qt::ElideMiddle, std::max(0, room)) + tail);
}

// The event comes both when activation is gained and when it is lost; the second test refreshes
// the question only on gaining it, with the device selected at that moment.
void TransferWizardWindow::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) Event_Activate();
}

std::vector<std::shared_ptr<Playlist>> TransferWizardWindow::chosenPlaylists(
    const std::vector<std::shared_ptr<Playlist>>& roots) const {
    std::vector<std::shared_ptr<Playlist>> chosen;
    // Each call walks the whole list and appends what the predicate takes, so the result is
    // grouped by pass and keeps the given order within each. Null entries and the separator are
    // dropped before the predicate is asked.
    auto pass = [&](const std::function<bool(const QString& key)>& takes) {
        for (const auto& p : roots) {
            if (!p || p->itemKey == kSeparatorKey) continue;
            if (takes(p->itemKey)) chosen.push_back(p);
        }
    };
    if (AllMissingItemsBox->isChecked()) {
        pass([](const QString&) { return true; });
        return chosen;
    }
    // Takes only keys without the category marker. The suffixes below all contain it, so this pass
    // and the category passes do not pick the same root.
    if (MissingPlaylistsBox->isChecked())
        pass([](const QString& key) { return !FileStringUtils::contains(key, QStringLiteral("categoryPlaylist")); });
    const std::pair<QCheckBox*, const char*> categories[] = {
        {MusicBox, "categoryPlaylist: All Music"},         {MusicVideoBox, "categoryPlaylist: All Music Videos"},
        {MovieBox, "categoryPlaylist: All Movies"},        {TVShowBox, "categoryPlaylist: All TV Shows"},
        {PodcastBox, "categoryPlaylist: All Podcasts"},    {ITunesUBox, "categoryPlaylist: All iTunes U"},
        {AudiobookBox, "categoryPlaylist: All Books"},     {VoiceMemoBox, "categoryPlaylist: All Voice Memos"},
    };
    for (const auto& [b, suffix] : categories) {
        if (!b->isChecked()) continue;
        const QString end = QString::fromLatin1(suffix);
        // The end of the key is compared because one name begins another: a key ending in "All
        // Music Videos" contains "All Music" but does not end with it.
        pass([&end](const QString& key) { return FileStringUtils::endsWith(key, end); });
    }
    return chosen;
}

void TransferWizardWindow::StartTransfer() {
    const TransferWizardLinks& l = links();
    // A second call during the wait would start another chain and queue the same lists again.
    if (starting_) return;
    if (!Globals::SelectedDevice()) {
        // Unplugged while the wizard was open: nothing to compare or queue.
        hide();
        Logger::lg(QStringLiteral("There's no device connected."), QStringLiteral("toUser FontRed"));
        return;
    }
    // Goes up before the forcing calls, whose handling may run at once and must find the choices
    // already locked.
    setStarting(true);
    auto abandon = qScopeGuard([this] { setStarting(false); });  // a forcing that throws ends it
    if (l.forceITunesTarget) l.forceITunesTarget();
    if (l.forceOnlyMissing) l.forceOnlyMissing();
    // The callback may run after this method has returned. The pointer turns null if the window is
    // destroyed meanwhile, and the callback then touches nothing.
    QPointer<TransferWizardWindow> self(this);
    auto next = [self](bool ok) {
        if (!self) return;
        if (!ok) return self->setStarting(false);
        self->checkRestartThenFinish();
    };
    // From here the callback ends the start. If the guard stayed armed, it would unlock the window
    // on return while the library work is still running.
    abandon.dismiss();
    if (l.whenLibraryIdle) l.whenLibraryIdle(next);
    else next(true);
}

void TransferWizardWindow::checkRestartThenFinish() {
    const TransferWizardLinks& l = links();
    auto abandon = qScopeGuard([this] { setStarting(false); });
    // Asks again at each call, since a new read can change the answer between the check before it
    // and the one after. An empty link counts as known.
    const auto unknown = [] {
        const TransferWizardLinks& now = links();
        return now.libraryUnknown && now.libraryUnknown();
    };
    // An empty link counts as not restarted.
    const bool restarted = l.iTunesInstanceCheck && !l.iTunesInstanceCheck();
    if (restarted)
        Logger::lg(QStringLiteral("iTunes has been quitted since the last sync - re-syncing..."),
                   QStringLiteral("toUser FontBlue"));
    if (restarted || unknown()) {
        // Without a device or a way to read again, control falls through: a restart alone lets the
        // transfer go on, an unknown library is refused below.
        if (auto device = Globals::SelectedDevice(); device && l.reReadAndCompare) {
            QPointer<TransferWizardWindow> self(this);
            abandon.dismiss();
            // The callback has three ends: a failed read only unlocks the window, a read that
            // leaves the library unknown is refused with the red line, and otherwise the lists are
            // handed over.
            l.reReadAndCompare(device, [self, unknown](bool ok) {
                if (!self) return;
                if (!ok) return self->setStarting(false);
                if (unknown()) return self->refuseUnknownLibrary();
                self->finishTransfer();
            });
            return;
        }
    }
    abandon.dismiss();
    if (unknown()) return refuseUnknownLibrary();
    finishTransfer();
}

void TransferWizardWindow::refuseUnknownLibrary() {
    setStarting(false);
    Logger::lg(ITunesBridge::unknownLibraryTransferText(), QStringLiteral("toUser FontRed"));
}

void TransferWizardWindow::finishTransfer() {
    setStarting(false);
    const TransferWizardLinks& l = links();
    if (l.clearSidebarSelection) l.clearSidebarSelection();
    // Ticks and root playlists are read only now, so that the lists reflect a comparison made
    // during the wait.
    const std::vector<std::shared_ptr<Playlist>> chosen =
        chosenPlaylists(l.rootPlaylists ? l.rootPlaylists() : std::vector<std::shared_ptr<Playlist>>());
    hide();

    int handedOver = 0;
    for (const auto& playlist : chosen) {
        const auto prefs = App::Prefs();
        std::shared_ptr<Playlist> job = playlist->Clone({}, prefs ? prefs->syncTarget() : SyncTarget::Unknown);
        // Asked for again with each list, so once the device is gone the remaining lists are
        // skipped.
        const auto device = Globals::SelectedDevice();
        if (!job || !device) continue;
        // Such a list is not counted; if every chosen list ends this way, handedOver stays 0 and
        // the blue line appears.
        if (job->items.empty() && job->entries.empty()) continue;  // nothing missing: dropped
        if (l.addJobList) l.addJobList(*device, job);
        ++handedOver;
    }
    if (handedOver == 0)
        Logger::lg(QStringLiteral("All missing items are already in iTunes."), QStringLiteral("toUser FontBlue"));
}

// Disabling the panel greys out its boxes without touching their own enabled flags, so enabling it
// restores what UpdateOptionsEnabled had set. Transfer is worked out from the ticks again instead
// of simply being enabled.
void TransferWizardWindow::setStarting(bool starting) {
    starting_ = starting;
    ChoicePanel->setEnabled(!starting);
    CancelButton->setEnabled(!starting);
    if (starting) TransferButton->setEnabled(false);
    else UpdateTransferButton();
}

void registerTransferWizardWindow() {
    WindowRegistry::registerFactory(WindowRegistry::TransferWizardWindow, [] { return new TransferWizardWindow(); });
}
