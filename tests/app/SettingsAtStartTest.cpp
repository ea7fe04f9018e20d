// A settings file the program cannot use as it is (damaged, another owner's, a link that
// leads nowhere, in a folder that cannot be written or on a full disk), or a cache folder
// that cannot hold the temporary folder, never stops the start: the real Open event and
// launch reach the main window, the user's file is kept byte for byte, and the log pane
// names the file or folder once, in red.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QColor>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/NotPassingOverPermissions.h"
#include "support/QtTestInGTest.h"
#include "support/SkippedRows.h"

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "app/OpenEvent.h"
#include "app/ShellController.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "devices/DeviceLayer.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/ModelBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "itunes/ITunesBridge.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "readers/DeviceFolderSetup.h"
#include "settings/Prefs.h"
#include "ui/main/FormControls.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/MessageGridView.h"
#include "update/VersionCheckThread.h"

namespace {

const QString kName = QStringLiteral("com.ferrylark.Ferrylark.pref");

using TestEnv::bytesOf;

void put(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(TestEnv::putFile(path, bytes)) << path.toStdString(); }

// Where a link points, as it is written.
QByteArray linkText(const QString& path) {
    std::error_code ec;
    return QByteArray::fromStdString(std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), ec).string());
}

// What the settings folder holds: each entry's name with its bytes (a folder's with its
// files', a link's with where it points).
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> out;
    const auto all = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden;  // System: broken links
    for (const QFileInfo& e : QDir(folder).entryInfoList(all)) {
        if (e.isSymLink()) {
            out[e.fileName()] = "-> " + linkText(e.filePath());
        } else if (e.isDir()) {
            for (const QFileInfo& inner : QDir(e.filePath()).entryInfoList(QDir::Files | QDir::Hidden))
                out[e.fileName() + "/" + inner.fileName()] = bytesOf(inner.filePath());
        } else {
            out[e.fileName()] = bytesOf(e.filePath());
        }
    }
    return out;
}

class StartFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        App::FastQuit = true;
        App::Quitting.resetForTests();
        savedConfig_ = qgetenv("XDG_CONFIG_HOME");
        savedCache_ = qgetenv("XDG_CACHE_HOME");
    }
    void TearDown() override {
        restoreFolders();
        endStart();
    }
    // The process's own settings and cache folders again (the constants made next use them).
    void restoreFolders() {
        qputenv("XDG_CONFIG_HOME", savedConfig_);
        qputenv("XDG_CACHE_HOME", savedCache_);
    }

    // A settings folder of its own, holding a settings file the program wrote, with one
    // setting away from its default.
    void makeSettingsFile() {
        static int n = 0;
        const QString config = TestEnv::freshFolder(QStringLiteral("config%1").arg(++n)).posixPath();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        folder = config + "/Ferrylark";
        ASSERT_TRUE(QDir().mkpath(folder));
        path = folder + "/" + kName;
        AppConstants& c = TestEnv::constants();
        const FolderItem saved = c.prefsFile;
        c.prefsFile = FolderItem(path);
        {
            Prefs prefs;
            ASSERT_TRUE(prefs.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
            prefs.setShowSmartPlaylists(true);
        }
        c.prefsFile = saved;
        ASSERT_GT(QFileInfo(path).size(), 4096);
    }

    // The Open event as the program runs it, with the launch's outside world answered here.
    bool start() {
        open = std::make_unique<OpenEvent>();
        open->hooks().fatal = [this](const QString& step, const QString&) { fatalStep = step; };
        if (makeITunes) open->hooks().makeITunes = makeITunes;
        open->hooks().launch = [](AppLauncher& launcher) {
            auto& h = launcher.hooks();
            h.anotherInstanceRunning = [] { return false; };
            h.osVersion = [] { return QStringLiteral("10.10.3"); };
            h.iTunesVersion = [] { return QStringLiteral("12.1.3"); };
            h.isOnline = [](int) { return false; };
            h.loadMobileDevice = [] { return true; };
            h.growlRegister = [](const QString&) { return QStringLiteral("true"); };
            h.licenseAccepted = [] { return true; };
            h.startPolling = [] {};
            launcher.AppLaunch();
        };
        return open->Event_Open();
    }

    void endStart() {
        apptest::undoOpenEvent();
        open.reset();
    }

    // The log pane's rows that contain `part`, once every queued line is drawn and faded.
    QList<MessageGridModel::Row> paneRows(const QString& part) {
        auto* grid = dynamic_cast<MessageGridView*>(ShellController::current()->MainWindow()->LogView());
        if (!grid) {
            ADD_FAILURE() << "the main window has no log pane";
            return {};
        }
        QElapsedTimer waited;
        waited.start();
        const auto rows = [&] {
            QList<MessageGridModel::Row> out;
            for (int i = 0; i < grid->gridModel()->rowCount(); ++i)
                if (grid->gridModel()->row(i).text.contains(part)) out << grid->gridModel()->row(i);
            return out;
        };
        while ((rows().isEmpty() || grid->fading()) && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return rows();
    }

    // Phones appear in a folder of the test's own once plugged (before the start).
    void usePhonesOfTheTest() {
        phones_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(phones_->isValid());
        sim_ = std::make_shared<MobileDevice::SimulatedDeviceProvider>(phones_->path());
        MobileDevice::setCurrentProvider(sim_);
        ASSERT_TRUE(MobileDeviceLink::Load_DLL_Functions());
    }

    // A phone of 12 items and two playlists, plugged once the window is up: the scan finds
    // it, the window chooses and reads it. Null when a step failed.
    std::shared_ptr<MediaDevice> plugAndReadPhone(const QString& uid) {
        if (!sim_) return nullptr;
        phoneFolder = MediaLibraryFixture::writeDevice(phones_->path(), QStringLiteral("phone"), uid, QStringLiteral("8.4"), {});
        MediaLibraryFixture::GenOptions options;
        options.items = 12;
        options.playlists = 2;
        MediaLibraryFixture::generate(phoneFolder + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath, options);
        sim_->rescan();
        auto* window = dynamic_cast<MainWindow*>(ShellController::current()->MainWindow());
        if (!window || !QTest::qWaitFor([] { return Globals::SelectedDevice() != nullptr; }, 20000)) return nullptr;
        const auto device = Globals::SelectedDevice();
        if (!QTest::qWaitFor([&] { return !device->ReadingF.load() && window->SidebarRootCount() > 0; }, 30000))
            return nullptr;
        return device;
    }

    // The user chooses `target` as the transfer's folder, selects every row of All Media and
    // presses Transfer; answers the files the phone has, once the panel is back.
    int transferAllInto(const std::shared_ptr<MediaDevice>& device, const QString& target) {
        auto* w = dynamic_cast<MainWindow*>(ShellController::current()->MainWindow());
        int withFile = 0;
        for (const auto& item : device->MediaItemsSnapshot()) {
            if (item->sourcePath.isEmpty()) continue;
            const QString file = QDir::cleanPath(phoneFolder + QStringLiteral("/afc/") + item->sourcePath);
            if (!QDir().mkpath(QFileInfo(file).path()) || !TestEnv::putFile(file, QByteArray(4000 + ++withFile, 'm'))) {
                ADD_FAILURE() << "cannot write " << file.toStdString();
                return -1;
            }
        }
        MainWindow::setFolderChooser([target] { return Paths::posixToColon(target, true); });
        w->TransferTarget()->setListIndex(2);
        MainWindow::setFolderChooser([] { return QString(); });
        SidebarModel* model = w->sidebarModel();
        for (int r = 0; r < model->rowCount(); ++r)
            if (const SidebarRow* row = model->rowAt(r); row->playlist && row->playlist->itemKey.endsWith("All Media"))
                w->CategoryView()->selectionModel()->select(model->index(r),
                                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        const auto shown = w->SelectedSidebarPlaylists();
        if (shown.size() != 1) {
            ADD_FAILURE() << "All Media is not chosen";
            return -1;
        }
        const int rows = int(shown.front()->items.size());
        if (!QTest::qWaitFor([&] { return w->ContentView()->gridModel().rows() == rows; }, 10000)) return -1;
        w->ContentView()->selectAll();
        // Transfer waits for the look at the folder's copy marks the choice started.
        if (!QTest::qWaitFor([&] { return w->TransferButton()->isEnabled(); }, 10000)) {
            ADD_FAILURE() << "Transfer is not enabled";
            return -1;
        }
        QTest::mouseClick(w->TransferButton(), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return !w->TransferStatusGroup()->isHidden(); }, 10000)) return -1;
        if (!QTest::qWaitFor([&] { return w->TransferStatusGroup()->isHidden() && !device->TransferringF.load(); }, 120000))
            return -1;
        return withFile;
    }

    // Unplugs what plugAndReadPhone plugged.
    void unplugPhones() {
        if (const auto device = Globals::SelectedDevice()) device->Cancel();
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        MobileDeviceLink::resetForTests();
        MobileDevice::setCurrentProvider(nullptr);
        sim_.reset();
        phones_.reset();
    }

    std::unique_ptr<OpenEvent> open;
    QString folder, path, fatalStep;
    QString phoneFolder;  // the last phone plugged
    std::function<std::shared_ptr<ITunesBridge>()> makeITunes;  // empty: the program's

private:
    QByteArray savedConfig_, savedCache_;
    std::unique_ptr<QTemporaryDir> phones_;  // phones appear here once plugged
    std::shared_ptr<MobileDevice::SimulatedDeviceProvider> sim_;
};

class SettingsAtStart : public StartFixture {};
class TempFolderAtStart : public StartFixture {};
class LogFolderAtStart : public StartFixture {};
class SettingsFolderAtStart : public StartFixture {};

// Whoever this process is, the file's owner is another user.
constexpr uid_t kOtherUser = 65534;

TEST_F(SettingsAtStart, AnUnusableSettingsFileNeverStopsTheStartAndIsKept) {
    enum class Place { Writable, ReadOnly, Full };
    enum class Outcome { SetAside, FileInMemory, DefaultsInMemory };
    struct Case {
        const char* what;
        std::function<void(const QString& path)> spoil;  // done to the program's own file
        Place place;
        Outcome outcome;
        const char* reason;  // named in the line; empty: the database's own words
        bool otherOwner = false;  // the start runs as a user who may not read it
    };
    const auto replaceByLink = [](const QString& p, const QString& target) {
        ASSERT_TRUE(QFile::remove(p));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()), 0);
    };
    const Case cases[] = {
        {"cut in half", [](const QString& p) { put(p, bytesOf(p).left(QFileInfo(p).size() / 2)); }, Place::Writable,
         Outcome::SetAside, ""},
        {"cut to 100 bytes", [](const QString& p) { put(p, bytesOf(p).left(100)); }, Place::Writable, Outcome::SetAside,
         ""},
        {"random bytes",
         [](const QString& p) {
             QByteArray noise(int(QFileInfo(p).size()), '\0');
             QRandomGenerator random(46);
             for (char& b : noise) b = char(random.bounded(256));
             put(p, noise);
         },
         Place::Writable, Outcome::SetAside, ""},
        {"zeroed first page",
         [](const QString& p) {
             QByteArray bytes = bytesOf(p);
             bytes.replace(0, 4096, QByteArray(4096, '\0'));
             put(p, bytes);
         },
         Place::Writable, Outcome::SetAside, ""},
        {"a folder in its place",
         [](const QString& p) {
             ASSERT_TRUE(QFile::remove(p));
             ASSERT_TRUE(QDir().mkpath(p));
             put(p + "/notes.txt", "the user's own");
         },
         Place::Writable, Outcome::SetAside, "a folder has its name"},
        // Left by a run under sudo.
        {"another owner's private file",
         [](const QString& p) {
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0600), 0);
         },
         Place::Writable, Outcome::SetAside, "Permission denied", true},
        {"a link into a folder that does not exist",
         [&](const QString& p) { replaceByLink(p, QFileInfo(p).path() + "/gone/" + kName); }, Place::Writable,
         Outcome::SetAside, "No such file or directory"},
        {"a link to itself", [&](const QString& p) { replaceByLink(p, kName); }, Place::Writable, Outcome::SetAside,
         "Too many levels of symbolic links"},
        {"a read-only folder", [](const QString&) {}, Place::ReadOnly, Outcome::FileInMemory, "Read-only file system"},
        // A file closed cleanly has no log nor its index beside it.
        {"a full disk", [](const QString&) {}, Place::Full, Outcome::FileInMemory, "No space left on device"},
        {"a full disk and no file yet", [](const QString& p) { ASSERT_TRUE(QFile::remove(p)); }, Place::Full,
         Outcome::DefaultsInMemory, "No space left on device"},
    };
    SkippedRows skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherOwner && ::geteuid() != 0) {
            skipped.add(c.what, QStringLiteral("only root can give a file to another user"));
            continue;
        }
        makeSettingsFile();
        c.spoil(path);
        ASSERT_FALSE(HasFatalFailure());
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        std::unique_ptr<TestEnv::FullVolume> full;
        if (c.place == Place::ReadOnly) readOnly = std::make_unique<TestEnv::ReadOnlyMount>(folder);
        if (c.place == Place::Full) full = std::make_unique<TestEnv::FullVolume>(folder);
        if ((readOnly && !readOnly->ok()) || (full && !full->ok())) {
            skipped.add(c.what, TestEnv::kNoPrivateMounts);
            continue;
        }
        const QMap<QString, QByteArray> before = contentsOf(folder);
        ASSERT_EQ(before.contains(kName) || before.contains(kName + "/notes.txt"), c.outcome != Outcome::DefaultsInMemory);
        apptest::LogTail log;

        {
            std::unique_ptr<NotPassingOverPermissions> asUser;
            if (c.otherOwner) {
                asUser = std::make_unique<NotPassingOverPermissions>();
                ASSERT_TRUE(asUser->ok()) << "root may not lower its capabilities here";
                ASSERT_NE(::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK, AT_EACCESS), 0) << "the file is still readable";
            }
            ASSERT_TRUE(start()) << "the start stopped at " << fatalStep.toStdString() << "\n" << log.text().toStdString();
        }
        EXPECT_TRUE(fatalStep.isEmpty());
        ASSERT_TRUE(ShellController::current());
        EXPECT_TRUE(ShellController::current()->MainWindowWidget()->isVisible());

        const QList<MessageGridModel::Row> told = paneRows(path);
        ASSERT_EQ(told.size(), 1) << log.text().toStdString();
        EXPECT_EQ(told.first().colour, QColor(0xFF0000));
        const QString notice = told.first().text;
        EXPECT_EQ(log.count(notice), 1) << log.text().toStdString();
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.reason))) << notice.toStdString();
        EXPECT_FALSE(log.has("Database Error")) << log.text().toStdString();

        if (c.outcome != Outcome::SetAside) {
            // What the file holds is used (or the defaults); a change is taken without a
            // word, and not kept.
            EXPECT_TRUE(notice.contains("will not be kept")) << notice.toStdString();
            ASSERT_TRUE(App::Prefs());
            EXPECT_EQ(App::Prefs()->showSmartPlaylists(), c.outcome == Outcome::FileInMemory);
            App::Prefs()->setShowSmartPlaylists(false);
            App::Prefs()->setShowSmartPlaylists(true);
            EXPECT_TRUE(App::Prefs()->showSmartPlaylists());
            EXPECT_EQ(paneRows(path).size(), 1);
            EXPECT_FALSE(log.has("DB set")) << log.text().toStdString();
            EXPECT_EQ(contentsOf(folder), before);
        } else {
            // Moved aside under a name that says so, whole (a link as the link it was); the
            // defaults are used and kept in a new file.
            static const QRegularExpression moved(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(kName) + QStringLiteral("\\.damaged-\\d{8}-\\d{6}")));
            QString aside;
            for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                if (moved.match(entry).hasMatch()) aside = entry;
            ASSERT_FALSE(aside.isEmpty()) << QDir(folder).entryList().join(", ").toStdString();
            QMap<QString, QByteArray> kept;
            const QMap<QString, QByteArray> now = contentsOf(folder);
            for (auto it = now.cbegin(); it != now.cend(); ++it)
                if (it.key().startsWith(aside)) kept[kName + it.key().mid(aside.size())] = it.value();
            EXPECT_EQ(kept, before);
            aside = folder + "/" + aside;
            EXPECT_TRUE(notice.contains(aside)) << notice.toStdString();
            ASSERT_TRUE(App::Prefs());
            EXPECT_FALSE(App::Prefs()->showSmartPlaylists());
            EXPECT_TRUE(QFileInfo(path).isFile());
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_FALSE(QFileInfo::exists(folder + "/gone"));  // a link's target is left as it was
        }
        endStart();
        full.reset();
        readOnly.reset();
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// The cache folder cannot hold the temporary folder (root writes through permissions, not
// through a file in a folder's place or a read-only mount): the launch says so once, takes a
// private folder of its own, and goes on to the startup help, the scan, and a read whose
// copy of the phone's library lies in that folder.
TEST_F(TempFolderAtStart, ACacheFolderThatCannotHoldItGivesAPrivateOneAndTheStartGoesOn) {
    struct Case {
        const char* what;
        bool fileInPlace;  // else a read-only folder
        const char* reason;
    };
    const Case cases[] = {
        {"a file in the cache folder's place", true, "Not a directory"},
        {"a read-only cache folder", false, "Read-only file system"},
    };
    ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program()));
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString cache = TestEnv::freshFolder(QStringLiteral("cache")).posixPath();
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        if (c.fileInPlace) {
            ASSERT_TRUE(QDir(cache).removeRecursively());
            put(cache, "not a folder");
        } else {
            readOnly = std::make_unique<TestEnv::ReadOnlyMount>(cache);
            if (!readOnly->ok()) {
                skipped.add(c.what, TestEnv::kNoPrivateMounts);
                continue;
            }
        }
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        makeSettingsFile();  // a settings folder of its own: the licence is accepted below
        usePhonesOfTheTest();
        makeITunes = [] { return std::make_shared<fixtures::FakeBridge>(); };
        apptest::LogTail log;

        ASSERT_TRUE(start()) << "the start stopped at " << fatalStep.toStdString() << "\n" << log.text().toStdString();
        EXPECT_TRUE(fatalStep.isEmpty());
        const QList<MessageGridModel::Row> told = paneRows(cache + QStringLiteral("/Ferrylark"));
        ASSERT_EQ(told.size(), 1) << log.text().toStdString();
        EXPECT_EQ(told.first().colour, QColor(0xFF0000));
        const QString notice = told.first().text;
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.reason))) << notice.toStdString();
        EXPECT_EQ(log.count(notice), 1) << log.text().toStdString();
        EXPECT_FALSE(log.has("exc:")) << log.text().toStdString();

        // Used instead: a new folder of this user only, below the runtime folder.
        const QString temp = App::requireConstants().tempFolder.posixPath();
        EXPECT_TRUE(notice.contains(temp)) << notice.toStdString();
        EXPECT_TRUE(temp.startsWith(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")) + "/")) << temp.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(temp).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        ShellController* controller = ShellController::current();
        ASSERT_TRUE(controller);
        EXPECT_TRUE(controller->Launched());
        EXPECT_TRUE(controller->StartupHelpWindowVisible());
        auto* window = dynamic_cast<MainWindow*>(controller->MainWindow());
        ASSERT_TRUE(window);
        // The user agrees, closes the help and plugs a phone: the scan finds it, and it is read.
        App::Prefs()->setLicenseAgreementAccepted(true);
        controller->StartupHelpWindow->hide();
        const QString uid = QStringLiteral("SIM-TEMP-%1").arg(++n);
        const auto device = plugAndReadPhone(uid);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->UniqueDeviceID(), uid);
        EXPECT_GE(window->SidebarRootCount(), 9 + 2);  // categories, a separator, the two playlists
        EXPECT_TRUE(QFileInfo(temp + "/" + uid + "/MediaLibrary.sqlitedb").isFile());
        EXPECT_FALSE(log.has("Could not make the temporary folder")) << log.text().toStdString();

        unplugPhones();
        restoreFolders();
        endStart();
        makeITunes = nullptr;
        QDir(temp).removeRecursively();
        readOnly.reset();
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A home where the log cannot be kept (one that cannot be written, a state home that is a
// file, a log file another user left behind, a full disk) stops nothing: the log goes to this user's
// runtime folder, the window opens, and the pane says once, in red, where the log is.
TEST_F(LogFolderAtStart, AHomeThatCannotHoldTheLogStopsNothingAndSaysWhereTheLogIs) {
    enum class Spoil { ReadOnlyHome, StateHomeIsAFile, AnotherUsersLog, FullHome };
    struct Case {
        const char* what;
        Spoil spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"a home that cannot be written", Spoil::ReadOnlyHome, "Read-only file system"},
        {"a state home that is a file", Spoil::StateHomeIsAFile, "Not a directory"},
        {"a log file another user left behind", Spoil::AnotherUsersLog, "Permission denied"},
        // Folders are made there, but no byte is written.
        {"a home on a full disk", Spoil::FullHome, "No space left on device"},
    };
    const QByteArray savedHome = qgetenv("HOME"), savedState = qgetenv("XDG_STATE_HOME");
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    const QString fallback = runtime + "/Ferrylark/Logs/Ferrylark5.log";
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.spoil == Spoil::AnotherUsersLog && ::geteuid() != 0) {
            skipped.add(c.what, QStringLiteral("only root can give a file to another user"));
            continue;
        }
        const QString home = TestEnv::freshFolder(QStringLiteral("home%1").arg(++n)).posixPath();
        qputenv("HOME", QFile::encodeName(home));
        QString logs = home + "/.local/state/Ferrylark/Logs";
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        std::unique_ptr<TestEnv::FullVolume> full;
        if (c.spoil == Spoil::ReadOnlyHome || c.spoil == Spoil::FullHome) {
            qunsetenv("XDG_STATE_HOME");
            if (c.spoil == Spoil::ReadOnlyHome) readOnly = std::make_unique<TestEnv::ReadOnlyMount>(home);
            else full = std::make_unique<TestEnv::FullVolume>(home);
            if ((readOnly && !readOnly->ok()) || (full && !full->ok())) {
                skipped.add(c.what, TestEnv::kNoPrivateMounts);
                continue;
            }
        } else if (c.spoil == Spoil::StateHomeIsAFile) {
            put(home + "/state", "not a folder");
            qputenv("XDG_STATE_HOME", QFile::encodeName(home + "/state"));
            logs = home + "/state/Ferrylark/Logs";
        } else {
            qputenv("XDG_STATE_HOME", QFile::encodeName(home + "/state"));
            logs = home + "/state/Ferrylark/Logs";
            ASSERT_TRUE(QDir().mkpath(logs));
            put(logs + "/Ferrylark5.log", "a root's run\n");
            ASSERT_EQ(::chown(QFile::encodeName(logs + "/Ferrylark5.log").constData(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(logs + "/Ferrylark5.log").constData(), 0600), 0);
        }
        makeSettingsFile();
        QFile::remove(fallback);
        {
            std::unique_ptr<NotPassingOverPermissions> asUser;
            if (c.spoil == Spoil::AnotherUsersLog) {
                asUser = std::make_unique<NotPassingOverPermissions>();
                ASSERT_TRUE(asUser->ok()) << "root may not lower its capabilities here";
            }
            ASSERT_TRUE(start()) << "the start stopped at " << fatalStep.toStdString();
        }
        EXPECT_TRUE(fatalStep.isEmpty());
        ASSERT_TRUE(ShellController::current());
        EXPECT_TRUE(ShellController::current()->MainWindowWidget()->isVisible());
        EXPECT_EQ(App::requireConstants().logFile.posixPath(), fallback);

        const QList<MessageGridModel::Row> told = paneRows(fallback);
        ASSERT_EQ(told.size(), 1);
        EXPECT_EQ(told.first().colour, QColor(0xFF0000));
        EXPECT_EQ(told.first().text, "The log folder " + logs + " cannot be used (" + QString::fromUtf8(c.reason) +
                                         "): the log is kept in " + fallback + " instead.");
        const QString kept = QString::fromUtf8(bytesOf(fallback));
        EXPECT_TRUE(kept.contains("I launch, therefore I am!")) << kept.toStdString();
        EXPECT_TRUE(kept.contains("Welcome to Ferrylark")) << kept.toStdString();
        EXPECT_EQ(kept.count(told.first().text), 1);
        if (c.spoil == Spoil::AnotherUsersLog) {
            EXPECT_EQ(bytesOf(logs + "/Ferrylark5.log"), "a root's run\n");
        }

        qputenv("HOME", savedHome);
        qputenv("XDG_STATE_HOME", savedState);
        restoreFolders();
        endStart();
        readOnly.reset();
        full.reset();
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A home where the settings folder cannot be made, at whatever level (nothing of the program's
// below it yet): the start goes on with the defaults in memory, the pane says once, in red,
// that changes are not kept, and a phone is still copied into a folder the user chooses.
TEST_F(SettingsFolderAtStart, AHomeWhereTheSettingsFolderCannotBeMadeStopsNothing) {
    enum class Home { ReadOnly, MissingInALockedFolder, AnotherUsers, FullDisk };
    struct Case {
        const char* what;
        Home home;
        const char* reason;
    };
    const Case cases[] = {
        {"a home that cannot be written (0555)", Home::ReadOnly, "Permission denied"},
        {"a home that does not exist, in a folder that cannot be written", Home::MissingInALockedFolder,
         "Permission denied"},
        {"another user's home (su -m, sudo -E -u)", Home::AnotherUsers, "Permission denied"},
        {"a new user's home on a full disk", Home::FullDisk, "No space left on device"},
    };
    const char* const homeFolders[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"};
    QMap<QByteArray, QByteArray> saved;
    for (const char* name : homeFolders) saved[name] = qgetenv(name);
    ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program()));
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool permissions = c.home != Home::FullDisk;
        if (permissions && ::geteuid() == 0 && !NotPassingOverPermissions().ok()) {
            skipped.add(c.what, QStringLiteral("root may not lower its capabilities here"));
            continue;
        }
        const QString outer = TestEnv::freshFolder(QStringLiteral("homes%1").arg(++n)).posixPath();
        QString home = outer + "/user";
        ASSERT_TRUE(QDir().mkpath(home));
        std::unique_ptr<TestEnv::FullVolume> full;
        switch (c.home) {
        case Home::ReadOnly: ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0555), 0); break;
        case Home::MissingInALockedFolder:
            ASSERT_TRUE(QDir(home).removeRecursively());
            home = outer + "/locked/user";
            ASSERT_TRUE(QDir().mkpath(outer + "/locked"));
            ASSERT_EQ(::chmod(QFile::encodeName(outer + "/locked").constData(), 0555), 0);
            break;
        case Home::AnotherUsers: ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOtherUser, kOtherUser), 0); break;
        case Home::FullDisk:
            full = std::make_unique<TestEnv::FullVolume>(home);
            if (!full->ok()) {
                skipped.add(c.what, TestEnv::kNoPrivateMounts);
                continue;
            }
            break;
        }
        // Everything below this home, as for a user who set none of the folders.
        qputenv("HOME", QFile::encodeName(home));
        for (const char* name : homeFolders)
            if (qstrcmp(name, "HOME") != 0) qunsetenv(name);
        const QString settings = home + "/.config/Ferrylark/" + kName;
        const QString target = TestEnv::freshFolder(QStringLiteral("target%1").arg(n)).posixPath();
        usePhonesOfTheTest();
        makeITunes = [] { return std::make_shared<fixtures::FakeBridge>(); };
        {
            // This whole case as a user the permissions hold for (the main thread's rights).
            std::unique_ptr<NotPassingOverPermissions> asUser;
            if (permissions && ::geteuid() == 0) asUser = std::make_unique<NotPassingOverPermissions>();
            const QString lowest = c.home == Home::MissingInALockedFolder ? outer + "/locked" : home;
            if (permissions) {
                ASSERT_NE(::faccessat(AT_FDCWD, QFile::encodeName(lowest).constData(), W_OK, AT_EACCESS), 0)
                    << "the home can still be written";
            }

            ASSERT_TRUE(start()) << "the start stopped at " << fatalStep.toStdString();
            EXPECT_TRUE(fatalStep.isEmpty());
            ShellController* controller = ShellController::current();
            ASSERT_TRUE(controller);
            EXPECT_TRUE(controller->Launched());
            EXPECT_TRUE(controller->MainWindowWidget()->isVisible());

            const QList<MessageGridModel::Row> told = paneRows(settings);
            ASSERT_EQ(told.size(), 1);
            EXPECT_EQ(told.first().colour, QColor(0xFF0000));
            EXPECT_EQ(told.first().text, "The settings file " + settings + " cannot be created (" +
                                             QString::fromUtf8(c.reason) +
                                             "): the default settings are used and changes to the settings will not "
                                             "be kept.");
            // The defaults, and this run's changes, in memory.
            ASSERT_TRUE(App::Prefs());
            EXPECT_FALSE(App::Prefs()->showSmartPlaylists());
            App::Prefs()->setShowSmartPlaylists(true);
            EXPECT_TRUE(App::Prefs()->showSmartPlaylists());
            EXPECT_FALSE(QFileInfo::exists(settings));

            App::Prefs()->setLicenseAgreementAccepted(true);
            controller->StartupHelpWindow->hide();
            const auto device = plugAndReadPhone(QStringLiteral("SIM-HOME-%1").arg(n));
            ASSERT_TRUE(device);
            const int files = transferAllInto(device, target);
            ASSERT_GT(files, 0);
            int copied = 0;
            for (const auto& item : device->MediaItemsSnapshot()) {
                const QString file = Paths::colonToPosix(item->targetPath.get());
                if (!file.isEmpty() && QFileInfo(file).isFile() && file.startsWith(target + "/")) ++copied;
            }
            EXPECT_EQ(copied, files);
            EXPECT_FALSE(QFileInfo::exists(settings));
            unplugPhones();
            endStart();
        }
        makeITunes = nullptr;
        for (auto it = saved.cbegin(); it != saved.cend(); ++it) qputenv(it.key().constData(), it.value());
        restoreFolders();
        full.reset();
        ::chmod(QFile::encodeName(outer + "/locked").constData(), 0755);
        ::chmod(QFile::encodeName(outer + "/user").constData(), 0755);
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

}  // namespace
