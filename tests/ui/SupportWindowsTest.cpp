// The licence, About, preferences, diagnostics, metadata and problem-report windows,
// offscreen.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "core/App.h"
#include "core/AppController.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "support/LateAnswer.h"
#include "support/TestEnv.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/DiagnosticsWindow.h"
#include "ui/windows/LicenseAgreementWindow.h"
#include "ui/windows/MetadataOptionsWindow.h"
#include "ui/windows/PreferencesWindow.h"
#include "ui/windows/Support/ReportFilesWindow.h"
#include "ui/windows/SupportWindows.h"

namespace {

// Tests the condition before looking at the deadline, so one that already holds returns true
// without running any events. When `ms` run out it only returns false; the caller has to assert on
// the result, or the test goes on with the work unfinished.
bool waitFor(const std::function<bool()>& pred, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        // The windows under test live on this thread, so what is queued for them arrives only
        // while events are processed here; a plain sleep would hold back the very change `pred`
        // looks for. The 20 caps one round in milliseconds and does not make it wait for events.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Made at the first call and then shared by the whole test process. Settings therefore carry over
// from one test to the next, and each test writes the values it depends on before it opens a
// window.
std::shared_ptr<Prefs> prefs() {
    AppConstants& c = TestEnv::constants();
    if (!App::Prefs()) {
        auto p = std::make_shared<Prefs>();
        // The licence hook goes in before the file is read and before the object is published
        // through App, so whoever gets it from App has it with the hook in place.
        p->onLicenseAccepted(scanOnLicenseSave(Globals::Controller));
        p->PrefsRead(c.prefsFile, c.prefsVersion);
        App::setPrefs(p);
    }
    return App::Prefs();
}

// Stands in for the program's controller: a request is only noted with its reason and no scan is
// started, so a test can compare both the number and the wording of the requests.
struct ScanCounter : AppController {
    QStringList reasons;
    void RequestScan(const QString& reason) override { reasons << reason; }
};

// Runs each way out of the licence window against a fresh window and a fresh counter, then checks
// the stored answer, the quit requests and the scan requests together.
TEST(LicenseWindow, ButtonsAndCloseTable) {
    enum Action { Agree, Disagree, Close };
    struct Case {
        const char* name;
        Action action;
        bool acceptedBefore;
        bool acceptedAfter;
        int quits;
        QStringList scans;
    };
    // Disagree starts from an accepted licence so that its write of false can be seen. It expects
    // the same reason text as Agree, because the text goes with the write and not with the value.
    // Close runs from both values, to show that it keeps either one and writes nothing.
    const Case cases[] = {
        {"agree", Agree, false, true, 0, {"Prefs: License was accepted"}},
        {"disagree", Disagree, true, false, 1, {"Prefs: License was accepted"}},
        {"close", Close, true, true, 0, {}},
        {"close unaccepted", Close, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = prefs();
        // The starting value is written before the counter becomes the controller. The other way
        // round this write would be counted too, and the "agree" row would see two reasons instead
        // of one.
        p->setLicenseAgreementAccepted(c.acceptedBefore);
        ScanCounter controller;
        Globals::Controller = &controller;
        int quits = 0;
        // The handler refers to this round's `quits`, so it has to be taken out again before the
        // round ends. It also keeps Disagree from ending the test program.
        LicenseAgreementWindow::setQuitRequest([&] { ++quits; });
        // The QPointer turns null when the window is destroyed, which is how the deletion is
        // checked further down without touching a dead object.
        QPointer<LicenseAgreementWindow> w = new LicenseAgreementWindow;
        App::setLicenseAgreementWindow(w);
        w->show();
        // The shipped licence text, as plain text, with the program's name filled in.
        EXPECT_TRUE(w->TextArea()->toPlainText().startsWith(QStringLiteral("Ferrylark End-User License Agreement")));
        EXPECT_FALSE(w->TextArea()->toPlainText().contains(QStringLiteral("#AppName#")));
        switch (c.action) {
        case Agree: QTest::mouseClick(w->AgreeButton(), Qt::LeftButton); break;
        case Disagree: QTest::mouseClick(w->DisagreeButton(), Qt::LeftButton); break;
        case Close: w->close(); break;
        }
        EXPECT_EQ(p->licenseAgreementAccepted(), c.acceptedAfter);
        EXPECT_EQ(quits, c.quits);
        // Every write of the setting asks for a scan (the scan checks the acceptance).
        EXPECT_EQ(controller.reasons, c.scans);
        // App must have let go of the window by the time the click or close returns, before the
        // deletion is delivered below; otherwise it could hand out a window that is about to go.
        EXPECT_EQ(App::LicenseAgreementWindow(), nullptr);
        // A deletion asked for with deleteLater waits for an event loop, and this test body runs
        // none, so the pending ones are delivered by hand.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());  // closed windows go
        // `controller` lives on this round's stack; left in the global, the pointer would dangle,
        // and the next round's first write of the setting happens before a new counter is put in.
        Globals::Controller = nullptr;
        LicenseAgreementWindow::setQuitRequest(nullptr);
    }
}

// Return and Enter must reach the default button even from the text area, which has the focus in
// the first two rows. With the focus on Disagree the focused button wins over the default one.
TEST(LicenseWindow, ReturnPressesTheDefaultButton) {
    enum Focus { Text, AgreeFocus, DisagreeFocus };
    struct Case {
        const char* name;
        Focus focus;
        Qt::Key key;
        bool acceptedAfter;
        int quits;
    };
    const Case cases[] = {
        {"Return in the text", Text, Qt::Key_Return, true, 0},
        {"Enter in the text", Text, Qt::Key_Enter, true, 0},
        {"Return on Agree", AgreeFocus, Qt::Key_Return, true, 0},
        {"Return on Disagree", DisagreeFocus, Qt::Key_Return, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = prefs();
        // Starts from the opposite of the expected answer, so a key that does nothing cannot pass:
        // the Disagree row starts accepted and must end refused with one quit.
        p->setLicenseAgreementAccepted(!c.acceptedAfter);
        int quits = 0;
        LicenseAgreementWindow::setQuitRequest([&] { ++quits; });
        QPointer<LicenseAgreementWindow> w = new LicenseAgreementWindow;
        App::setLicenseAgreementWindow(w);
        w->show();
        // The casts give the branches one common type; the text area and the buttons are different
        // classes, which a conditional expression would not bring together by itself.
        QWidget* target = c.focus == Text ? static_cast<QWidget*>(w->TextArea())
                          : c.focus == AgreeFocus ? static_cast<QWidget*>(w->AgreeButton())
                                                  : static_cast<QWidget*>(w->DisagreeButton());
        target->setFocus();
        QTest::keyClick(target, c.key);
        EXPECT_EQ(p->licenseAgreementAccepted(), c.acceptedAfter);
        EXPECT_EQ(quits, c.quits);
        EXPECT_EQ(App::LicenseAgreementWindow(), nullptr);  // closed
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w.isNull());
        LicenseAgreementWindow::setQuitRequest(nullptr);
    }
}

// Follows one About window from the registry through show, close and deletion. The registry's open
// flag goes with showing and closing: it is false for a window that exists but has not been shown
// yet.
TEST(AboutWindowTest, TextsLinksAndOpenFlag) {
    AppConstants& c = TestEnv::constants();
    registerSupportWindows();
    QPointer<QWidget> w = WindowRegistry::create(WindowRegistry::AboutWindow);
    // The registry hands back a plain QWidget. The cast gives null both for no window and for one
    // of another class, and the assertion stops the test before that null is used.
    auto* about = qobject_cast<AboutWindow*>(w.data());
    ASSERT_TRUE(about);
    EXPECT_FALSE(about->isVisible());  // made hidden; the caller shows it
    EXPECT_FALSE(WindowRegistry::IsOpen(WindowRegistry::AboutWindow));
    about->show();
    EXPECT_TRUE(WindowRegistry::IsOpen(WindowRegistry::AboutWindow));
    EXPECT_EQ(about->VersionLabel()->text(),
              QStringLiteral("Version ") + c.version + QStringLiteral(" Preview (build ") + c.build + QStringLiteral(")"));
    EXPECT_EQ(about->NoticeLabel()->text(), c.aboutNotice);
    EXPECT_EQ(about->NoticeLabel()->textFormat(), Qt::PlainText);
    // The homepage is shown without "http://" and links to the full address.
    EXPECT_EQ(AboutWindow::homepageText(), QStringLiteral("ferrylark.invalid"));
    EXPECT_TRUE(about->HomepageLink()->text().contains(QStringLiteral(">ferrylark.invalid</a>")));
    EXPECT_TRUE(about->HomepageLink()->text().contains(QStringLiteral("href=\"http://ferrylark.invalid\"")));
    EXPECT_TRUE(about->EmailLink()->text().contains(QStringLiteral("mailto:") + c.supportEmail));
    about->close();
    EXPECT_FALSE(WindowRegistry::IsOpen(WindowRegistry::AboutWindow));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
    // Without the preview switch the word goes.
    c.isPreview = false;
    // The text is worked out at each call, so the changed switch shows without a new window. The
    // constants are shared by the tests of this process, which is why the switch is set back right
    // after.
    EXPECT_EQ(AboutWindow::versionText(), QStringLiteral("Version ") + c.version + QStringLiteral(" (build ") + c.build + QStringLiteral(")"));
    c.isPreview = true;
    WindowRegistry::resetForTests();
}

// A radio button or check box reacts to clicks on its indicator and label, not on the
// empty rest of its row.
void clickIndicator(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2)); }

// Goes through both starting choices, so that each radio button is once the one already chosen and
// once the one to change to.
TEST(PreferencesWindowTest, RebuildCountsAndStoredSettings) {
    auto p = prefs();
    int rebuilds = 0;
    PreferencesWindow::setSidebarRebuilder([&] { ++rebuilds; });
    for (bool greyAtStart : {false, true}) {
        SCOPED_TRACE(greyAtStart);
        // The settings are stored before the window is built, since it shows them on opening. The
        // count goes back to zero after these writes, because the round before left it at two.
        p->setShowExistingItemsInGreyF(greyAtStart);
        p->setAppToForegroundAfterCopyF(false);
        p->setAllowContentViewToGrowF(true);
        rebuilds = 0;
        auto* w = new PreferencesWindow;
        w->show();
        // The state shown on opening rebuilds nothing.
        EXPECT_EQ(w->GreyExistingRadio()->isChecked(), greyAtStart);
        EXPECT_EQ(w->HideExistingRadio()->isChecked(), !greyAtStart);
        EXPECT_FALSE(w->ForegroundCheckBox()->isChecked());
        EXPECT_TRUE(w->GrowCheckBox()->isChecked());
        EXPECT_TRUE(WindowRegistry::IsOpen(WindowRegistry::PreferencesWindow));
        EXPECT_FALSE(w->findChild<QMenuBar*>());  // the program's menus live in the main window
        // Lets anything queued by building and showing the window run first, so a late rebuild
        // would still be counted before the check for zero.
        QApplication::processEvents();
        EXPECT_EQ(rebuilds, 0);
        // Each change of the choice stores it and rebuilds once; the chosen one again does nothing.
        QRadioButton* other = greyAtStart ? w->HideExistingRadio() : w->GreyExistingRadio();
        // Starting from hidden, `other` is the grey button and `same` the hide button. The clicks
        // then run grey, grey, hide, and the count goes 1, 1, 2, ending with the stored value back
        // where it began.
        QRadioButton* same = greyAtStart ? w->GreyExistingRadio() : w->HideExistingRadio();
        clickIndicator(other);
        EXPECT_EQ(p->showExistingItemsInGreyF(), !greyAtStart);
        EXPECT_EQ(rebuilds, 1);
        clickIndicator(other);
        EXPECT_EQ(rebuilds, 1);
        clickIndicator(same);
        EXPECT_EQ(p->showExistingItemsInGreyF(), greyAtStart);
        EXPECT_EQ(rebuilds, 2);
        // The check boxes store at once and rebuild nothing.
        clickIndicator(w->ForegroundCheckBox());
        EXPECT_TRUE(p->appToForegroundAfterCopyF());
        clickIndicator(w->GrowCheckBox());
        EXPECT_FALSE(p->allowContentViewToGrowF());
        EXPECT_EQ(rebuilds, 2);
        w->close();
        EXPECT_FALSE(WindowRegistry::IsOpen(WindowRegistry::PreferencesWindow));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The rebuilder refers to the local `rebuilds`, so it must not stay installed once this test
    // returns.
    PreferencesWindow::setSidebarRebuilder(nullptr);
}

// Unlike the licence and About windows, this one outlives its closing, so the test can go on using
// it and has to delete it itself at the end.
TEST(DiagnosticsWindowTest, CloseHidesAndOnlineTestAnswers) {
    TestEnv::constants();
    QPointer<DiagnosticsWindow> w = new DiagnosticsWindow;
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tests"));
    w->show();
    w->close();
    // Delivering pending deletions here gives the next check its meaning: had closing asked for a
    // deletion, the pointer would be null by now.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(w.isNull());  // only hidden
    EXPECT_FALSE(w->isVisible());
    // The shipped server name never resolves: the answer comes at once.
    QTest::mouseClick(w->OnlineButton(), Qt::LeftButton);
    // The button is disabled from the click until the answer is in, so its state serves as the
    // sign that the test is running, and its coming back as the sign that the result text can be
    // read.
    EXPECT_FALSE(w->OnlineButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return w->OnlineButton()->isEnabled(); }));
    EXPECT_EQ(w->OnlineResult()->text(), DiagnosticsWindow::answerText(false));
    delete w;
}

// Both ways of showing are tried, since either one could be called by code that treats this like
// an ordinary window.
TEST(MetadataOptionsWindowTest, NeverShown) {
    MetadataOptionsWindow w;
    w.show();
    w.setVisible(true);
    EXPECT_FALSE(w.isVisible());
}

// --- the problem report ---

QStringList zipEntries(const QString& path) {
    // Returns the names in the order they are stored, which the report test relies on. A file that
    // cannot be opened gives an empty list, just as an empty archive does, so a check that a name
    // is absent needs a check of the size beside it.
    QStringList out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 16384) == ARCHIVE_OK) {
        // The entry belongs to the reader and is used again for the next header, so its name is
        // copied out at once. The loop stops at the end of the archive and equally at any status
        // other than ARCHIVE_OK, so a damaged zip gives a shorter list.
        archive_entry* e;
        while (archive_read_next_header(a, &e) == ARCHIVE_OK) out << QString::fromUtf8(archive_entry_pathname(e));
    }
    archive_read_free(a);
    return out;
}

// Lays out a small set of files to report on and puts its own source provider and mail composer
// into ReportFiles. Both hooks are shared by all report windows and point back into this object,
// so only one scene may exist at a time and it must outlive any work that still uses them.
struct ReportScene {
    ReportScene() {
        TestEnv::constants();
        const FolderItem root = TestEnv::freshFolder(QStringLiteral("report"));
        // Creates the folders above the file as needed. The QFile closes when the lambda returns,
        // so the contents are on disk before anything packs them.
        auto write = [&](const QString& rel, const QByteArray& data) {
            const QString p = root.posixPath() + u'/' + rel;
            QDir().mkpath(QFileInfo(p).path());
            QFile f(p);
            f.open(QIODevice::WriteOnly);
            f.write(data);
            return FolderItem(p);
        };
        sources.appName = QStringLiteral("Ferrylark");
        sources.logFile = write(QStringLiteral("Logs/Ferrylark5.log"), "log line\n");
        write(QStringLiteral("cache/Ferrylark/iPod_Control/iTunes/iTunesDB"), QByteArray(4096, 'd'));
        write(QStringLiteral("cache/Ferrylark/MediaLibrary.sqlitedb"), QByteArray(8192, 's'));
        // Lies among the device databases but is none of them: the expected list of entries in the
        // report test has no place for it.
        write(QStringLiteral("cache/Ferrylark/ferrylark_update.tar.gz.part"), "partial download");
        sources.tempFolder = FolderItem(root.posixPath() + QStringLiteral("/cache/Ferrylark"));
        write(QStringLiteral("library/Library.db"), "library");
        sources.libraryFolder = FolderItem(root.posixPath() + QStringLiteral("/library"));
        sources.systemInformation = QStringLiteral("*App Name*: Ferrylark\n");
        // Only the path is set; the folder is not made here. Listing a folder that does not exist
        // gives an empty list, so desktopFiles() works before any report is written.
        sources.desktop = FolderItem(root.posixPath() + QStringLiteral("/Desktop"));
        zip = sources.desktop.posixPath() + QStringLiteral("/Ferrylark Report.zip");
        // Hands out a copy of `sources` as it stands at the moment of the call, so a test may
        // still change the scene before it opens a window.
        ReportFiles::setSourcesProvider([this] { return sources; });
        // Takes the place of the mail program: it keeps what would have been sent and answers with
        // `reply`, read at each call, so a test can change the outcome between two windows.
        // `usedMailto` is optional and may be null.
        ReportFiles::setComposer([this](const Mail::Message& m, const QString& hintText, bool* usedMailto) {
            ++composed;
            message = m;
            hint = hintText;
            if (usedMailto) *usedMailto = false;
            return reply;
        });
    }
    ~ReportScene() {
        // Both lambdas hold this object's address, so they are removed before its members go.
        ReportFiles::setSourcesProvider(nullptr);
        ReportFiles::setComposer(nullptr);
        WindowRegistry::resetForTests();
    }
    // Hidden files are listed too, so a partial zip left under a dot name would also be noticed.
    QStringList desktopFiles() const { return QDir(sources.desktop.posixPath()).entryList(QDir::Files | QDir::Hidden); }

    ReportFilesBuilder::Sources sources;
    QString zip;
    int composed = 0;
    Mail::Message message;
    QString hint;
    QString reply = QStringLiteral("true");
};

// Runs the whole way twice: sources gathered, zip written, message composed. The first time the
// composer accepts the message, the second time it reports that there is no mail program.
TEST(ReportFilesTest, ReportEntriesAndTheEmail) {
    ReportScene scene;
    QPointer<ReportFiles> w = new ReportFiles(UIText::SupportEmailBody());
    // Starts false, so the later check also fails if the window stops running without having sent
    // its finished signal.
    bool ok = false;
    QObject::connect(w, &ReportFiles::finished, [&](bool good, const QString&) { ok = good; });
    w->show();
    EXPECT_TRUE(WindowRegistry::IsOpen(WindowRegistry::ReportFiles));
    EXPECT_EQ(w->Status()->text(), CommonText::CreatingEmail());
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    EXPECT_TRUE(ok);
    // The comparison is strict about order as well as content: system information, log, device
    // databases, then the library.
    EXPECT_EQ(zipEntries(scene.zip),
              (QStringList{"System Information.txt", "Ferrylark5.log", "Device Databases/MediaLibrary.sqlitedb",
                           "Device Databases/iPod_Control/iTunes/iTunesDB", "Library/Library.db"}));
    EXPECT_EQ(scene.desktopFiles(), QStringList{QStringLiteral("Ferrylark Report.zip")});
    ASSERT_EQ(scene.composed, 1);
    const AppConstants& c = *App::Constants();
    EXPECT_EQ(scene.message.recipient, c.supportEmail);
    EXPECT_EQ(scene.message.attachment, scene.zip);
    EXPECT_EQ(scene.message.subject, QStringLiteral("Ferrylark ") + c.version + QStringLiteral(" (build ") + c.build + QStringLiteral(") Support"));
    EXPECT_TRUE(scene.message.body.contains(c.supportEmail));
    // Placeholders are written between # signs, so a body without that sign has had them all
    // filled in.
    EXPECT_FALSE(scene.message.body.contains(u'#'));
    EXPECT_EQ(scene.hint, Globals::ExpandPlaceholders(CommonText::ReportFileHint()));
    EXPECT_EQ(w->Status()->text(), CommonText::EmailCreated());
    EXPECT_EQ(w->ActionButton()->text(), CommonText::Close());
    QTest::mouseClick(w->ActionButton(), Qt::LeftButton);
    EXPECT_FALSE(WindowRegistry::IsOpen(WindowRegistry::ReportFiles));
    // No mail program: the zip stays for the user and the window says where it is.
    scene.reply = QStringLiteral("app not found");
    ReportFiles second(UIText::SupportEmailBody());
    second.show();
    ASSERT_TRUE(waitFor([&] { return !second.running(); }));
    EXPECT_TRUE(second.Status()->text().contains(scene.zip));
    EXPECT_TRUE(QFileInfo::exists(scene.zip));
    second.close();
}

TEST(ReportFilesTest, GatheringWhatToSendRunsOffTheMainThread) {
    // Asking for the mail program and the library's place may take seconds: the window goes
    // on meanwhile, and a gathering that fails ends the window's wait with its reason.
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"slow", false}, Case{"slow, then failing", true}}) {
        SCOPED_TRACE(c.name);
        ReportScene scene;
        LateAnswer late;
        // A copy taken on this thread before the window starts. The provider runs on another
        // thread and should not read the scene's own object from there.
        const ReportFilesBuilder::Sources sources = scene.sources;
        // Replaces the provider the scene put in. It refers to `late`, which is declared before
        // the window and so is destroyed after it.
        ReportFiles::setSourcesProvider([&late, sources, fails = c.fails] {
            late.wait();
            if (fails) throw RuntimeException(QStringLiteral("no mail program answer"));
            return sources;
        });
        ReportFiles w(UIText::SupportEmailBody());
        w.show();
        // The worker is held inside the provider until answer() is called, so the checks up to
        // that point see the window in the middle of gathering.
        EXPECT_TRUE(ticksWhileWaiting(late));
        ASSERT_TRUE(late.entered());
        EXPECT_FALSE(late.calledOnMain());
        EXPECT_TRUE(w.running());
        EXPECT_EQ(w.Status()->text(), CommonText::CreatingEmail());
        late.answer();
        ASSERT_TRUE(waitFor([&] { return !w.running(); }));
        if (c.fails) {
            EXPECT_EQ(w.Status()->text(), QStringLiteral("no mail program answer"));
            // The failure ends the run before the mail step: the exception's text becomes the
            // status and the composer is not called.
            EXPECT_EQ(scene.composed, 0);
        } else {
            EXPECT_EQ(w.Status()->text(), CommonText::EmailCreated());
            EXPECT_EQ(scene.composed, 1);
        }
        w.close();
    }
}

// Calls the builder directly, without a window. A missing library is no failure: the result stays
// ok, a note names what is absent, and four of the scene's five entries are packed.
TEST(ReportFilesTest, MissingLibraryIsNamedAndTheRestGoes) {
    ReportScene scene;
    scene.sources.libraryFolder = FolderItem();
    std::atomic<bool> cancel{false};
    const auto r = ReportFilesBuilder::build(scene.sources, cancel);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.notes.contains(QStringLiteral("Could not find the iTunes Library folder.")));
    EXPECT_FALSE(zipEntries(r.zipPath).contains(QStringLiteral("Library/Library.db")));
    // Also backs up the line above: an unreadable zip would list nothing and so would pass the
    // check for the absent name.
    EXPECT_EQ(zipEntries(r.zipPath).size(), 4);
}

TEST(ReportFilesTest, CancelLeavesNoFile) {
    ReportScene scene;
    // Cancelled while each entry is being added: neither the zip nor its part is left.
    for (int at = 0; at < 5; ++at) {
        SCOPED_TRACE(at);
        std::atomic<bool> cancel{false};
        int seen = 0;
        const auto r = ReportFilesBuilder::build(scene.sources, cancel, [&](const QString&) {
            if (seen++ == at) cancel = true;
        });
        EXPECT_FALSE(r.ok);
        // Cancelling is reported apart from failing: ok is false, but the error text stays empty.
        EXPECT_TRUE(r.cancelled);
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_EQ(scene.desktopFiles(), QStringList());
    }
    // In the window: Cancel while it packs a large (sparse) database copy; no e-mail, no
    // file, and the button then closes.
    QFile big(scene.sources.tempFolder.posixPath() + QStringLiteral("/big.sqlitedb"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The size is 2048 times 2^20, that is 2^31 bytes or 2 GiB. This is one more than a 32-bit int
    // can hold, hence the qint64 before the shift. It gives the packing enough to do for the click
    // below to land in the middle of it.
    ASSERT_TRUE(big.resize(qint64(2048) << 20));
    big.close();
    QPointer<ReportFiles> w = new ReportFiles(UIText::SupportEmailBody());
    w->show();
    // The file's name among the lines shows that the packing has reached it; a click before that
    // would not test a cancel in the middle of a file.
    ASSERT_TRUE(waitFor([&] { return w->Lines()->toPlainText().contains(QStringLiteral("big.sqlitedb")); }));
    QTest::mouseClick(w->ActionButton(), Qt::LeftButton);
    // The status changes with the click itself, while the worker may still be stopping. It is
    // checked again after the worker has ended, so that the worker's last report cannot replace it
    // unnoticed.
    EXPECT_EQ(w->Status()->text(), CommonText::Cancelled());
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    big.remove();
    EXPECT_EQ(w->Status()->text(), CommonText::Cancelled());
    EXPECT_EQ(scene.composed, 0);
    EXPECT_EQ(scene.desktopFiles(), QStringList());
    EXPECT_EQ(w->ActionButton()->text(), CommonText::Close());
    // The same button cancels while the work runs and closes the window afterwards, which is why
    // its text is checked first.
    QTest::mouseClick(w->ActionButton(), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());
}

// The second call must come back to the window the first one opened, so exactly one is visible
// afterwards.
TEST(ReportFilesTest, SupportEmailOpensOneWindow) {
    ReportScene scene;
    ReportFiles::SupportEmail_open();
    ReportFiles::SupportEmail_open();
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ReportFiles*>(w) && w->isVisible()) ++windows;
    EXPECT_EQ(windows, 1);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = qobject_cast<ReportFiles*>(w)) {
            // The gathering uses hooks that point into `scene`, so each window is left to finish
            // before it is closed and the scene goes.
            waitFor([&] { return !r->running(); });
            r->close();
        }
    // The deletions are delivered only after the loop, which walks over plain pointers to these
    // windows.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
