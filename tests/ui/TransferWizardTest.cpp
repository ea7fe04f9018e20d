// The transfer wizard: choices and their enabled state, the Transfer button, the question,
// its setting, the playlists its ticks choose and the steps of Transfer.
#include <QCheckBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <utility>

#include "support/QtTestInGTest.h"

#include "MainWindowTestSupport.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"
#include "compare/LibraryDifferences.h"
#include "model/Playlist.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferWizardLinks.h"
#include "ui/windows/TransferWizardWindow.h"

using namespace mainwindowtest;

namespace {

// A sidebar playlist whose job list holds as many items and entries as the test says.
class StubPlaylist : public Playlist {
public:
    // The key goes into the inherited itemKey, the field that keys() reads back and by which the
    // expected lists name a playlist. Without a log the stub works the same, but Clone records
    // nothing.
    StubPlaylist(const QString& key, int missingItems, int missingEntries, QStringList* log = nullptr)
        : missingItems_(missingItems), missingEntries_(missingEntries), log_(log) {
        itemKey = key;
    }
    // The job is a plain Playlist, not another stub, filled with blank items and entries, so only
    // their counts carry meaning. stub("user: Road Trip", 0, 3) yields a job with no items and
    // three entries, which still counts as something to transfer; with 0 and 0 the job is empty
    // and the wizard is expected not to queue it. The target is ignored.
    std::shared_ptr<Playlist> Clone(const std::vector<SelectionElement>& selection, SyncTarget) const override {
        // Logging the size of the selection lets a test prove that the wizard clones whole
        // playlists, that is, with nothing selected.
        if (log_) *log_ << QStringLiteral("clone %1 (%2 selected)").arg(itemKey).arg(selection.size());
        auto job = std::make_shared<Playlist>();
        job->itemKey = itemKey;
        for (int i = 0; i < missingItems_; ++i) job->items.push_back(std::make_shared<MediaItem>());
        for (int i = 0; i < missingEntries_; ++i) job->entries.push_back(std::make_shared<PlaylistEntry>(std::make_shared<MediaItem>()));
        return job;
    }

private:
    int missingItems_, missingEntries_;
    // Borrowed from the test, which must keep the list alive as long as Clone can be called; null
    // turns the logging off.
    QStringList* log_;
};

// The defaults give a playlist that lacks one item, so it has something to transfer unless the
// test says otherwise.
std::shared_ptr<Playlist> stub(const QString& key, int items = 1, int entries = 0, QStringList* log = nullptr) {
    return std::make_shared<StubPlaylist>(key, items, entries, log);
}

// Keeps order and duplicates, so comparing two results checks the sequence and the number of
// playlists as well as their names. Each pointer is followed, so the list must hold no null.
QStringList keys(const std::vector<std::shared_ptr<Playlist>>& list) {
    QStringList out;
    for (const auto& p : list) out << p->itemKey;
    return out;
}

// A sidebar as the main window shows it: categories, the separator, user and smart playlists.
std::vector<std::shared_ptr<Playlist>> sidebar() {
    // Categories stand before the playlists here, which lets a test tell the wizard's own order
    // from the sidebar's. "Trenner" is the separator and must not turn up among the chosen
    // playlists. There is deliberately no podcast or voice memo category, so ticking those boxes
    // has to choose nothing.
    return {stub("100 categoryPlaylist: All Media"),  stub("300 categoryPlaylist: All Music"),
            stub("400 categoryPlaylist: All Music Videos"), stub("500 categoryPlaylist: All Movies"),
            stub("600 categoryPlaylist: All TV Shows"), stub("Trenner"),
            stub("user: Road Trip"),                  stub("smart: Top 25")};
}

// The wizard reads its links, the selected device and the log path from program-wide state, so the
// fixture sets these before each test and resets the links and the device afterwards. Tests that
// install an iTunes bridge, a process table or an app registry rely on TearDown to remove them,
// also when an ASSERT ends the test early.
class TransferWizardTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The path is stored twice: in logFile_, which log() reads, and in the constants, where
        // the program looks it up. A test that starts a new log must change both, or it would
        // write to one file and read another.
        logFile_ = TestEnv::freshFolder("wizardlog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        device_ = std::make_shared<MediaDevice>(DeviceLayer::program());
        device_->setDeviceName("Zoe's iPhone");
        // The selected device is the very object in device_, so renaming device_ in a test changes
        // what the wizard shows.
        Globals::setSelectedDevice(device_);
        TransferWizardWindow::setLinks({});
    }
    // Many links capture locals of a test body by reference. Dropping them here keeps a later
    // window from calling into variables that no longer exist.
    void TearDown() override {
        TransferWizardWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        WindowFixture::TearDown();
    }
    // Reads the whole file anew on each call, so a result holds what was logged up to that moment.
    // A file that cannot be opened yields an empty string, so counts taken before anything is
    // logged are 0.
    QString log() const {
        QFile f(logFile_.posixPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The nine boxes that "all missing" governs. The "all" box itself and the open-automatically
    // box are left out because they follow other rules.
    static std::vector<QCheckBox*> dependents(TransferWizardWindow& w) {
        return {w.MissingPlaylistsBox, w.TVShowBox, w.MovieBox,   w.MusicVideoBox, w.MusicBox,
                w.PodcastBox,          w.ITunesUBox, w.AudiobookBox, w.VoiceMemoBox};
    }
    FolderItem logFile_;
    std::shared_ptr<MediaDevice> device_;
};

}  // namespace

TEST_F(TransferWizardTest, FreshWindowHasEverythingMissingTickedAndTheRestDisabled) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        // Stored before the window is built, since the test is about the state the box starts in.
        // Both values are tried, so a box that ignored the setting would fail in one of the
        // rounds.
        prefs->setShowTransferWizardAutomaticallyF(stored);
        TransferWizardWindow w;
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.size(), QSize(570, 597));
        EXPECT_TRUE(w.AllMissingItemsBox->isChecked());
        for (QCheckBox* b : dependents(w)) {
            EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        }
        EXPECT_TRUE(w.TransferButton->isEnabled());
        EXPECT_EQ(w.OpenAutomaticallyBox->isChecked(), stored);
        // Showing the stored value must not count as a change by the user: building the window has
        // to leave the setting as it was.
        EXPECT_EQ(prefs->showTransferWizardAutomaticallyF(), stored);
        EXPECT_EQ(w.CancelButton->text(), "Cancel");
        // the choice boxes stand on the panel, the open-automatically box below it
        const int panelBottom = w.ChoicePanel->geometry().bottom() + 1;
        // QRect::bottom() is the last row inside the rectangle (top + height - 1), so with 1 added
        // panelBottom is the first row below the panel. mapTo turns each box's position into
        // window coordinates, without which boxes with different parents could not be compared.
        for (QCheckBox* b : dependents(w)) EXPECT_LT(b->mapTo(&w, QPoint()).y(), panelBottom);
        EXPECT_GE(w.OpenAutomaticallyBox->mapTo(&w, QPoint()).y(), panelBottom);
        EXPECT_EQ(QRect(w.MusicBox->mapTo(&w, QPoint()), w.MusicBox->size()), QRect(80, 197, 454, 20));
        EXPECT_EQ(QRect(w.VoiceMemoIcon->mapTo(&w, QPoint()), w.VoiceMemoIcon->size()), QRect(50, 421, 20, 20));
        // Equal cache keys mean that both labels show the same pixmap data, not merely two
        // pictures that look alike.
        EXPECT_EQ(w.MusicIcon->pixmap().cacheKey(), w.MusicVideoIcon->pixmap().cacheKey());
    }
}

TEST_F(TransferWizardTest, TicksDecideTransferAndTheDependentBoxes) {
    TransferWizardWindow w;
    // The window opens with "all" ticked. Unticking it enables the nine boxes, and as none of them
    // is ticked yet, nothing is chosen and Transfer goes off.
    w.AllMissingItemsBox->setChecked(false);
    for (QCheckBox* b : dependents(w)) EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(w.TransferButton->isEnabled());

    w.OpenAutomaticallyBox->setChecked(true);  // below the panel: never enables Transfer
    EXPECT_FALSE(w.TransferButton->isEnabled());
    // The setting follows the tick at once; the window need not be closed or Transfer pressed for
    // it to be stored.
    EXPECT_TRUE(prefs->showTransferWizardAutomaticallyF());
    w.OpenAutomaticallyBox->setChecked(false);
    EXPECT_FALSE(prefs->showTransferWizardAutomaticallyF());

    // Each box has to enable Transfer on its own. It is unticked again before the next one is
    // tried, because a tick left behind would keep the button enabled and hide a box that does
    // nothing.
    for (QCheckBox* b : dependents(w)) {
        SCOPED_TRACE(b->text().toStdString());
        b->setChecked(true);
        EXPECT_TRUE(w.TransferButton->isEnabled());
        b->setChecked(false);
        EXPECT_FALSE(w.TransferButton->isEnabled());
    }

    // a tick set before "all" stays, disabled, and keeps Transfer enabled
    w.PodcastBox->setChecked(true);
    w.AllMissingItemsBox->setChecked(true);
    w.AllMissingItemsBox->setChecked(false);
    w.AllMissingItemsBox->setChecked(true);
    EXPECT_TRUE(w.PodcastBox->isChecked());
    EXPECT_FALSE(w.PodcastBox->isEnabled());
    EXPECT_TRUE(w.TransferButton->isEnabled());
}

TEST_F(TransferWizardTest, TicksChooseSidebarPlaylistsInPassOrder) {
    struct Case {
        const char* name;
        // Pointers to members, because the table is built before any window exists and each case
        // makes a window of its own; (w.*member) finds the box in that window.
        std::vector<QCheckBox* TransferWizardWindow::*> ticks;  // besides "all", which is unticked unless listed
        bool all;
        QStringList expected;
    };
    using W = TransferWizardWindow;
    // The second case separates three possible orders: the ticks name TV shows, music, then
    // playlists, and the sidebar lists categories first, yet the result must be the playlists
    // followed by 300 and 600. The two music cases guard the key comparison, as "All Music" is
    // also the beginning of "All Music Videos".
    const Case cases[] = {
        {"all ignores the dependent ticks", {&W::MusicBox, &W::MissingPlaylistsBox}, true,
         {"100 categoryPlaylist: All Media", "300 categoryPlaylist: All Music", "400 categoryPlaylist: All Music Videos",
          "500 categoryPlaylist: All Movies", "600 categoryPlaylist: All TV Shows", "user: Road Trip", "smart: Top 25"}},
        {"playlists, then categories in table order", {&W::TVShowBox, &W::MusicBox, &W::MissingPlaylistsBox}, false,
         {"user: Road Trip", "smart: Top 25", "300 categoryPlaylist: All Music", "600 categoryPlaylist: All TV Shows"}},
        {"music is not music videos", {&W::MusicBox}, false, {"300 categoryPlaylist: All Music"}},
        {"music videos", {&W::MusicVideoBox}, false, {"400 categoryPlaylist: All Music Videos"}},
        {"a category the sidebar lacks", {&W::VoiceMemoBox, &W::PodcastBox}, false, {}},
        {"nothing ticked", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWizardWindow w;
        // "All" is unticked first so that the dependent boxes are enabled when they are ticked,
        // and gets its final state last. In the first case this leaves two ticked but disabled
        // boxes, which must have no influence on the result.
        w.AllMissingItemsBox->setChecked(false);
        for (auto member : c.ticks) (w.*member)->setChecked(true);
        w.AllMissingItemsBox->setChecked(c.all);
        EXPECT_EQ(keys(w.chosenPlaylists(sidebar())), c.expected);
    }
}

TEST_F(TransferWizardTest, TransferForcesTheOptionsRereadsThenQueuesWhatIsMissing) {
    QStringList steps;
    std::vector<std::pair<MediaDevice*, QString>> queued;
    TransferWizardLinks links;
    links.forceITunesTarget = [&] { steps << "target"; };
    links.forceOnlyMissing = [&] { steps << "only missing"; };
    // False reports that iTunes is not the one seen before, which makes Transfer log the restart
    // and read the library again. True would leave the re-read out.
    links.iTunesInstanceCheck = [&] {
        steps << "instance check";
        return false;  // iTunes was restarted
    };
    // Calls the continuation at once, so the whole transfer runs inside StartTransfer and the
    // checks can follow without waiting. The real link may call it later.
    links.reReadAndCompare = [&](const std::shared_ptr<MediaDevice>& d, std::function<void(bool)> then) {
        steps << "re-read " + d->DeviceName();
        then(true);
    };
    links.clearSidebarSelection = [&] { steps << "clear selection"; };
    // The mix covers each way a playlist can go: a job with items, a job with only entries, one
    // with nothing missing, and a separator that does have a missing item, so that cloning it by
    // mistake would show in the steps.
    links.rootPlaylists = [&] {
        steps << "sidebar";
        return std::vector<std::shared_ptr<Playlist>>{
            stub("300 categoryPlaylist: All Music", 2, 0, &steps), stub("Trenner", 1, 0, &steps),
            stub("user: complete", 0, 0, &steps), stub("user: Road Trip", 0, 3, &steps),
            stub("600 categoryPlaylist: All TV Shows", 1, 0, &steps)};
    };
    links.addJobList = [&](MediaDevice& d, std::shared_ptr<Playlist> job) {
        steps << "queue " + job->itemKey;
        queued.emplace_back(&d, job->itemKey);
    };
    TransferWizardWindow::setLinks(links);

    TransferWizardWindow w;
    w.show();
    w.StartTransfer();
    EXPECT_FALSE(w.isVisible());
    // The options must be forced before the library is compared, and the sidebar read only after
    // the comparison, because the jobs are made from its outcome. Cloning and queuing alternate:
    // each job is handed over before the next playlist is cloned. "user: complete" is cloned but
    // not queued, and "Trenner" is not even cloned, which leaves three jobs from five rows.
    EXPECT_EQ(steps, QStringList({"target", "only missing", "instance check", "re-read Zoe's iPhone", "clear selection",
                                  "sidebar", "clone 300 categoryPlaylist: All Music (0 selected)",
                                  "queue 300 categoryPlaylist: All Music", "clone user: complete (0 selected)",
                                  "clone user: Road Trip (0 selected)", "queue user: Road Trip",
                                  "clone 600 categoryPlaylist: All TV Shows (0 selected)",
                                  "queue 600 categoryPlaylist: All TV Shows"}));
    // Fatal on purpose, as the next check indexes the list.
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].first, device_.get());
    EXPECT_TRUE(log().contains("iTunes has been quitted since the last sync - re-syncing..."));
    EXPECT_FALSE(log().contains("All missing items are already in iTunes."));
}

TEST_F(TransferWizardTest, NothingMissingOrNoDeviceQueuesNothingAndSaysWhy) {
    struct Case {
        const char* name;
        bool device;
        const char* message;
        const char* absent;
    };
    const Case cases[] = {
        {"everything complete", true, "All missing items are already in iTunes.", "There's no device connected."},
        {"device gone", false, "There's no device connected.", "All missing items are already in iTunes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new log. The message that one case expects is the one the other must
        // not show, so a shared file would make the second case fail.
        logFile_ = TestEnv::freshFolder("wizardlog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        Globals::setSelectedDevice(c.device ? device_ : nullptr);
        int queued = 0, compared = 0;
        // The links not set here stay empty, so this also checks that Transfer passes over a
        // missing link instead of calling it.
        TransferWizardLinks links;
        links.iTunesInstanceCheck = [] { return false; };
        links.reReadAndCompare = [&](const std::shared_ptr<MediaDevice>&, std::function<void(bool)> then) {
            ++compared;
            then(true);
        };
        links.rootPlaylists = [] {
            return std::vector<std::shared_ptr<Playlist>>{stub("300 categoryPlaylist: All Music", 0),
                                                          stub("user: empty", 0)};
        };
        links.addJobList = [&](MediaDevice&, std::shared_ptr<Playlist>) { ++queued; };
        TransferWizardWindow::setLinks(links);
        TransferWizardWindow w;
        w.show();
        w.StartTransfer();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(queued, 0);
        // With a device the comparison runs once and finds nothing to queue; without one Transfer
        // stops before it, so the count stays 0. The window is hidden either way.
        EXPECT_EQ(compared, c.device ? 1 : 0);
        EXPECT_TRUE(log().contains(c.message)) << log().toStdString();
        EXPECT_FALSE(log().contains(c.absent));
    }
}

TEST_F(TransferWizardTest, QuestionNamesTheDeviceAndKeysPressTheButtons) {
    TransferWizardWindow w;
    // A device name is free text chosen by its owner. As plain text, a name such as "<b>Zoe</b>"
    // appears letter by letter instead of being drawn as bold markup.
    EXPECT_EQ(w.QuestionLabel->textFormat(), Qt::PlainText);
    device_->setDeviceName("<b>Zoe</b>");
    // The question is not updated by renaming the device; it is made again when the window is
    // activated, so the test triggers that after each change.
    w.Event_Activate();
    EXPECT_EQ(w.QuestionLabel->text(), "What do you like to transfer from <b>Zoe</b>?");
    // Names of every length: the whole question fits its line inside the panel, "?" included.
    for (const QString& name : {QStringLiteral("Anna's iPhone 5s"), QStringLiteral("Katharina-Maximiliane's iPhone 5s"),
                                QString(90, QLatin1Char('W')) + QStringLiteral(" iPhone 5s")}) {
        SCOPED_TRACE(name.toStdString());
        device_->setDeviceName(name);
        w.Event_Activate();
        const QString text = w.QuestionLabel->text();
        EXPECT_TRUE(text.startsWith("What do you like to transfer from ") && text.endsWith("?"));
        // Measured with the label's own font, because a string that is too wide would be cut at
        // the edge and lose its end. The check below adds that the label itself lies within the
        // panel.
        EXPECT_LE(QFontMetrics(w.QuestionLabel->font()).horizontalAdvance(text), w.QuestionLabel->width());
        EXPECT_TRUE(w.ChoicePanel->rect().contains(w.QuestionLabel->geometry()));
        // Only short names must appear in full. The second name has 33 characters and has to be
        // there whole, while the third has 100 (90 and the 10 of " iPhone 5s") and may be
        // shortened to fit the line.
        if (name.size() < 40) {
            EXPECT_TRUE(text.contains(name));
        }
    }
    Globals::setSelectedDevice(nullptr);
    w.Event_Activate();
    EXPECT_EQ(w.QuestionLabel->text(), "What do you like to transfer?");

    int transfers = 0;
    TransferWizardLinks links;
    // Transfer fetches the sidebar once per run, so counting the calls counts the transfers. The
    // empty list keeps anything from being queued.
    links.rootPlaylists = [&] {
        ++transfers;
        return std::vector<std::shared_ptr<Playlist>>{};
    };
    TransferWizardWindow::setLinks(links);
    // The device was deselected for the question above. It has to be back before the keys are
    // tried, since Transfer without a device gives up early.
    Globals::setSelectedDevice(device_);

    w.AllMissingItemsBox->setChecked(false);  // Transfer disabled: Return does nothing
    w.show();
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(transfers, 0);
    w.MusicBox->setChecked(true);
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(transfers, 1);

    // The same window is shown a second time, now with Transfer enabled. Escape must still only
    // hide it, which the unchanged count of 1 proves.
    w.show();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.MusicBox->isChecked());  // ticks survive hiding
    EXPECT_EQ(transfers, 1);
}

TEST_F(TransferWizardTest, MainWindowTargetAndTickAreForcedThroughTheirControlsOnce) {
    struct Case {
        const char* name;
        QString syncMode;
        bool onlyMissing;
        QStringList handlers;  // the main window's handlers Transfer runs
    };
    const Case cases[] = {
        {"folder target, unticked", "Folder", false, {"TransferTarget_Change", "TransferOnlyMissingItems_Action"}},
        {"already iTunes and ticked", "iTunes Library", true, {}},
        {"folder target, ticked", "Folder", true, {"TransferTarget_Change"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are stored before the main window is built, because it sets up its
        // controls from them; the two ASSERTs below make sure that the case really starts from the
        // state it names.
        prefs->setSyncMode(c.syncMode);
        prefs->setShowOnlyMissingContent(c.onlyMissing);
        MainWindow main;
        auto* target = qobject_cast<PopupMenu*>(main.control("TransferTarget"));
        auto* box = qobject_cast<QCheckBox*>(main.control("TransferOnlyMissingItems"));
        ASSERT_TRUE(target && box);
        ASSERT_EQ(target->ListIndex(), c.syncMode == "Folder" ? 1 : 0);
        ASSERT_EQ(box->isChecked(), c.onlyMissing);

        // These are the links the program uses, with only the reading of the sidebar replaced, so
        // forcing the options goes through the real controls while no playlist is queued.
        TransferWizardLinks links = transferWizardLinks(&main);
        QStringList sidebarRead;
        links.rootPlaylists = [&] {
            sidebarRead << "sidebar";
            return std::vector<std::shared_ptr<Playlist>>{};
        };
        TransferWizardWindow::setLinks(links);
        TransferWizardWindow w;
        // Recording starts after both windows are built, so handlers that run during construction
        // do not count as the wizard's doing.
        Trace trace;
        w.StartTransfer();
        QTRY_VERIFY_WITH_TIMEOUT(!w.starting(), 10000);  // behind the main window's library work
        QStringList ran;
        // Other handlers may run as a consequence, so only the two in question are kept. Their
        // order and number still matter: a handler that ran twice, or the tick before the target,
        // would make the lists differ.
        for (const QString& h : trace.calls)
            if (h == "TransferTarget_Change" || h == "TransferOnlyMissingItems_Action") ran << h;
        EXPECT_EQ(ran, c.handlers);
        EXPECT_EQ(target->ListIndex(), 0);
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(sidebarRead.size(), 1);
    }
}

TEST_F(TransferWizardTest, JobsGoToTheDeviceCopyQueueAsComingFromTheWizard) {
    // The copy queue hangs on the device's LibraryDifferences, so the device needs one before a
    // job can be handed over.
    device_->LibraryDifferences = std::make_shared<LibraryDifferences>(device_.get());
    auto job = std::make_shared<Playlist>();
    job->name.set("Road Trip");
    job->items.push_back(std::make_shared<MediaItem>());
    // No main window is passed: handing over a job needs only the device and the job. The source
    // named in the log, "Wizard", is what tells these jobs from those of the main window's button.
    transferWizardLinks(nullptr).addJobList(*device_, job);
    // Without iTunes the queue refuses the job after taking it in.
    EXPECT_TRUE(log().contains("CQ add joblist from Wizard:Road Trip(Media items: 1)(Playlist entries: 0)"))
        << log().toStdString();
    EXPECT_FALSE(device_->TransferringF.load());
}

TEST_F(TransferWizardTest, SidebarRowsAreTheRootPlaylistsInOrder) {
    MainWindow main;
    const auto rows = sidebar();
    std::vector<SidebarRow> sidebarRows;
    for (const auto& p : rows) {
        SidebarRow r;
        r.playlist = p;
        r.separator = p->itemKey == "Trenner";
        sidebarRows.push_back(r);
    }
    main.sidebarModel()->setRows(sidebarRows);
    const TransferWizardLinks links = transferWizardLinks(&main);
    // The link returns the separator as well. Leaving it out is the task of chosenPlaylists, which
    // the second half of the test runs on the same rows.
    EXPECT_EQ(keys(links.rootPlaylists()), keys(rows));

    TransferWizardWindow w;
    w.AllMissingItemsBox->setChecked(false);
    w.MissingPlaylistsBox->setChecked(true);
    EXPECT_EQ(keys(w.chosenPlaylists(links.rootPlaylists())), QStringList({"user: Road Trip", "smart: Top 25"}));
}

TEST_F(TransferWizardTest, TransferReReadsAfterITunesWasRestartedAsTheMainWindowDoes) {
    // The bridge's own restart check, on a process list where the stand-in runs.
    auto processes = std::make_shared<FakeProcessTable>();
    auto registry = std::make_shared<FakeAppRegistry>();
    ProcessTable::setCurrent(processes);
    AppRegistry::setCurrent(registry);
    const QString program = TestEnv::freshFolder("wizarditunes").posixPath() + "/ferrylark-itunes";
    registry->add(ITunesBridge::kBundleId, program);
    // The old entry is removed first, so that at most one process has the number 500. As number,
    // name and path stay the same, the start time alone tells a restarted iTunes from the one
    // before.
    auto runITunes = [&](qint64 startTime) {
        processes->remove(500);
        ProcessInfo p;
        p.pid = 500;
        p.uid = processes->selfUid;
        p.name = "ferrylark-itunes";
        p.executable = program;
        p.arguments = {program};
        p.startTime = startTime;
        processes->add(p);
    };
    auto bridge = std::make_shared<fixtures::FakeBridge>();
    Globals::setITunes(bridge);
    device_->LibraryDifferences = std::make_shared<LibraryDifferences>(device_.get());
    prefs->setSyncMode("iTunes Library");  // nothing to force: forcing may read the library itself
    prefs->setShowOnlyMissingContent(true);
    MainWindow main;
    TransferWizardLinks links = transferWizardLinks(&main);
    links.rootPlaylists = [] { return std::vector<std::shared_ptr<Playlist>>{}; };
    TransferWizardWindow::setLinks(links);
    TransferWizardWindow w;

    struct Step {
        const char* name;
        qint64 startTime;  // of the running stand-in; 0: none runs
        // Cumulative from the start of the round, not per step. The steps give 0, 1, 1, 2: the
        // same process needs no read, a later start time causes one, the repeat adds none because
        // that read recorded the new process, and a missing process causes another.
        int reads;         // library reads so far
    };
    // In multi-line mode ^ and $ match at each line, and the two \S+ skip the time stamp, so
    // count() yields the number of such lines in the log.
    const QRegularExpression restartLine("(?m)^\\S+ \\S+ iTunes has been quitted since the last sync - re-syncing...$");
    const QRegularExpression compareLine("(?m)^\\S+ \\S+ Comparing media data...$");
    const Step steps[] = {
        {"same iTunes", 1'700'000'000, 0},
        {"iTunes was restarted", 1'700'000'100, 1},
        {"the restart is recorded", 1'700'000'100, 1},
        {"iTunes quit", 0, 2},
    };
    // The wizard's Transfer and the main window's Transfer button follow the same steps.
    const std::pair<const char*, std::function<void()>> starters[] = {
        {"wizard", [&] {
             // StartTransfer hides the window, so it is shown again before every step.
             w.show();
             w.StartTransfer();
             QTRY_VERIFY_WITH_TIMEOUT(!w.starting(), 10000);
         }},
        {"main window", [&] {
             main.TransferButton_Action(main.TransferButton());
             QTRY_VERIFY_WITH_TIMEOUT(!main.LibraryWorkRunning(), 10000);
         }},
    };
    for (const auto& [starter, start] : starters) {
        SCOPED_TRACE(starter);
        runITunes(1'700'000'000);
        // Passing true records the running process as the known one. Both rounds need this,
        // because the previous one ends with no iTunes running and would otherwise leave the first
        // step looking like a restart.
        ASSERT_TRUE(bridge->iTunesInstance_check(true));  // as the library read records it
        // The bridge and the log are shared by both rounds, so the counts are compared as
        // differences from these starting values.
        const int readsBefore = bridge->reads;
        const int restartsBefore = int(log().count(restartLine));
        const int comparesBefore = int(log().count(compareLine));
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            if (s.startTime) runITunes(s.startTime);
            else processes->remove(500);
            start();
            EXPECT_EQ(bridge->reads - readsBefore, s.reads);
            EXPECT_EQ(int(log().count(restartLine)) - restartsBefore, s.reads);
            EXPECT_EQ(int(log().count(compareLine)) - comparesBefore, s.reads);  // marked anew after each read
        }
    }

    // Without a bridge there is nothing to re-read.
    Globals::setITunes(nullptr);
    EXPECT_TRUE(TransferWizardWindow::links().iTunesInstanceCheck());
}

// A library whose last read failed: the wizard's Transfer reads it again first, hands
// nothing over while that read fails too (one red line says why), and goes ahead once the
// read is whole.
TEST_F(TransferWizardTest, AnUnknownLibraryIsReadAgainAndNothingIsHandedOverWhileItFails) {
    fixtures::DeviceBuilder b;
    b.item("Song", "Ann");
    Globals::setSelectedDevice(b.device);
    b.device->LibraryDifferences = std::make_shared<LibraryDifferences>(b.device.get());
    fixtures::LibraryBuilder library;
    // A different title and artist from the device's song, so the song counts as missing once the
    // library is known and exactly one job can be handed over.
    library.track("Other", "Bob");
    library.bridge->failure = QStringLiteral("iTunes ended during the read");
    library.publish();
    Globals::setITunes(library.bridge);
    prefs->setSyncMode("iTunes Library");
    prefs->setShowOnlyMissingContent(true);
    MainWindow main;
    TransferWizardLinks links = transferWizardLinks(&main);
    links.forceITunesTarget = nullptr;  // chosen already
    links.forceOnlyMissing = nullptr;
    // Reporting no restart rules out the other cause of a re-read, so the read counted below can
    // only come from the library being unknown.
    links.iTunesInstanceCheck = [] { return true; };  // the same iTunes all along
    links.rootPlaylists = [&] {
        return std::vector<std::shared_ptr<Playlist>>{b.category("200 categoryPlaylist: All Media")};
    };
    int handedOver = 0;
    links.addJobList = [&](MediaDevice&, std::shared_ptr<Playlist>) { ++handedOver; };
    TransferWizardWindow::setLinks(links);
    TransferWizardWindow w;
    const QRegularExpression refused(QStringLiteral("(?m)^\\S+ \\S+ ") +
                                     QRegularExpression::escape(ITunesBridge::unknownLibraryTransferText()) +
                                     QLatin1Char('$'));
    // The failing round has to come first: it leaves the library unknown, which is what makes the
    // second round read again. After a successful read there would be no reason to.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "read whole" : "read fails again");
        if (whole) library.bridge->failure.clear();
        const int reads = library.bridge->reads;
        const int refusals = int(log().count(refused));
        w.show();
        w.StartTransfer();
        QTRY_VERIFY_WITH_TIMEOUT(!w.starting(), 10000);
        // One more read in both rounds: a failed read is not repeated within the same transfer.
        EXPECT_EQ(library.bridge->reads, reads + 1);  // read again first
        EXPECT_EQ(int(log().count(refused)) - refusals, whole ? 0 : 1);
        EXPECT_EQ(handedOver, whole ? 1 : 0);
    }
}

TEST_F(TransferWizardTest, AllMissingQueuesWhatTheMainWindowsTransferOfEveryNodeQueues) {
    // A device whose categories and playlists iTunes holds in part; the library holds
    // "Held" and the playlist "Kept" with it. No iTunes media folder: the copy queue takes
    // each job list in, names it in the log and refuses it there, so nothing is copied.
    fixtures::DeviceBuilder b;
    b.device->setDeviceName("Zoe's iPhone");
    auto held = b.item("Held", "Ann");
    auto song = b.item("Song", "Ann");
    auto tune = b.item("Tune", "Bob", "Other");
    auto clip = b.item("Clip", "Cid", "Album", "Pop", 32);
    auto film = b.item("Film", "Dee", "Album", "Drama", 2);
    // The song is listed twice on purpose. iTunes lacks this playlist, so all four entries are
    // wanted, the repeated one and the already held one included, and the job is expected with 4
    // entries and no media items.
    b.playlist("Road Trip", {song, held, clip, song});
    b.playlist("Top", {held, tune, film}, true);
    b.playlist("Kept", {held});
    b.playlist("Fresh", {});  // iTunes lacks it, but it has nothing to copy
    Defaults::remove("com.apple.iapps", "iTunesRecentDatabases");  // no library, so no media folder
    fixtures::LibraryBuilder library;
    library.playlist("Kept", {library.track("Held", "Ann")});
    library.publish();
    Globals::setITunes(library.bridge);
    ProcessTable::setCurrent(std::make_shared<FakeProcessTable>());  // iTunes not running: both re-read
    b.device->LibraryDifferences = std::make_shared<LibraryDifferences>(b.device.get());
    Globals::setSelectedDevice(b.device);
    // Sets the marks that the sidebar is built from. It needs the bridge and the device's
    // LibraryDifferences in place, so it comes last.
    b.device->LibraryDifferences->CompareWithLibrary();

    // "CQ add joblist from <from>:..." lines written since `mark`, without their source.
    auto queued = [this](qint64 mark, const QString& from) {
        QStringList out;
        const QRegularExpression line("(?m)^\\S+ \\S+ CQ add joblist from " + from + ":(.*)$");
        for (auto it = line.globalMatch(log().mid(mark)); it.hasNext();) out << it.next().captured(1);
        return out;
    };
    const QRegularExpression refusedForITunes("(?m)^\\S+ \\S+ Could not find the iTunes Media folder \\(14\\)\\.$");

    struct Case {
        const char* name;
        QString syncMode;  // where the main window stands when the wizard starts
        bool onlyMissing;
    };
    const Case cases[] = {
        {"main window on the same choices", "iTunes Library", true},
        {"main window on a folder, showing everything", "Folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logFile_ = TestEnv::freshFolder("wizardlog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        prefs->setSyncMode(c.syncMode);
        prefs->setShowOnlyMissingContent(c.onlyMissing);
        prefs->setShowSmartPlaylists(true);
        prefs->setTargetFolderPath(Paths::posixToColon(TestEnv::freshFolder("wizardtarget").posixPath(), true));
        MainWindow main;
        main.BuildSidebar(QString());
        ASSERT_GT(main.sidebarModel()->rowCount(), 0);

        // The wizard: "all missing", as it opens.
        TransferWizardWindow::setLinks(transferWizardLinks(&main));
        TransferWizardWindow w;
        ASSERT_TRUE(w.AllMissingItemsBox->isChecked());
        w.show();
        qint64 mark = log().size();
        w.StartTransfer();
        QTRY_VERIFY_WITH_TIMEOUT(!w.starting(), 10000);
        const QStringList wizard = queued(mark, "Wizard");
        // One refusal for each job taken in, which confirms that every job reached the queue and
        // none was copied.
        EXPECT_EQ(int(log().mid(mark).count(refusedForITunes)), wizard.size());

        // The main window with the same choices: every node, no row.
        ASSERT_EQ(prefs->syncMode(), "iTunes Library");
        // In the second case the main window began on a folder with everything shown. These two
        // checks confirm that the wizard has moved it to the same choices; without that the button
        // would queue something else and the comparison would mean nothing.
        ASSERT_TRUE(prefs->showOnlyMissingContent());
        auto* tree = main.CategoryView();
        const int last = main.sidebarModel()->rowCount() - 1;
        tree->selectionModel()->select(QItemSelection(main.sidebarModel()->index(0), main.sidebarModel()->index(last)),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Every row counts, the first to the last, so a row that could not be selected would be
        // noticed here and not as a puzzling difference in the job lists.
        ASSERT_EQ(int(main.SelectedSidebarPlaylists().size()), last + 1);
        mark = log().size();
        main.TransferButton_Action(main.TransferButton());
        QTRY_VERIFY_WITH_TIMEOUT(!main.LibraryWorkRunning(), 10000);  // the re-read, on a worker
        QStringList button = queued(mark, "Button");
        EXPECT_EQ(int(log().mid(mark).count(refusedForITunes)), button.size());

        // The same job lists in the same order (the sidebar's), but for the empty new
        // playlist only the main window hands over (iTunes gets it empty). "Kept" lacks
        // nothing; the smart playlist is shown and taken.
        EXPECT_TRUE(button.removeOne("Fresh(Media items: 0)(Playlist entries: 0)")) << button.join('\n').toStdString();
        // Two empty lists would be equal too, so the comparison needs at least one job to prove
        // anything.
        EXPECT_FALSE(wizard.isEmpty());
        EXPECT_EQ(wizard.join('\n').toStdString(), button.join('\n').toStdString());
        // "All Media" has 4 of the 5 items because iTunes already holds "Held"; the same four
        // split into 2, 1 and 1 over the categories below it. The two playlists count entries
        // instead, 3 and 4, as iTunes has neither of them.
        EXPECT_EQ(wizard.join('\n').toStdString(), QStringList({"All Media(Media items: 4)(Playlist entries: 0)",
                                                                "Music(Media items: 2)(Playlist entries: 0)",
                                                                "Music Videos(Media items: 1)(Playlist entries: 0)",
                                                                "Movies(Media items: 1)(Playlist entries: 0)",
                                                                "Top(Media items: 0)(Playlist entries: 3)",
                                                                "Road Trip(Media items: 0)(Playlist entries: 4)"})
                                                        .join('\n')
                                                        .toStdString());
    }
}
