#pragma once
// The whole program in this process, driven as a user drives it: the application object
// of main, the start function, the real windows found by object name, the real device
// layer and readers, and the real iTunes stand-in beside the program. Only the documented
// seams are set: HOME and XDG (the test program's own folders) and
// FERRYLARK_SIMULATED_DEVICES.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

#include "DemoDevice.h"
#include "E2ESupport.h"
#include "support/RunAllTests.h"
#include "support/TestEnv.h"
#include "app/Application.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes_standin/StandInLibrary.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "platform/defaults/Defaults.h"
#include "platform/instance/InstanceLock.h"
#include "support/TestEnv.h"
#include "ui/main/FormControls.h"
#include "settings/Prefs.h"
#include "ui/main/GridModel.h"
#include "ui/main/GridRow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaGrid.h"
#include "ui/widgets/MainMenuBar.h"

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace Road {

inline QString standInProgram() { return E2E::binaryDir() + QStringLiteral("/ferrylark-itunes"); }

// The stand-ins of the user whose runtime folder is `runtime` (found by it in their
// environment): the program starts one, and it goes on running after the program has
// quit, as iTunes does.
inline std::vector<pid_t> standInsOf(const QByteArray& runtime) {
    std::vector<pid_t> out;
    const QByteArray mine = "XDG_RUNTIME_DIR=" + runtime;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int id = pid.toInt(&number);
        if (!number) continue;
        const QByteArray cmd = E2E::readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmd.split('\0').value(0).endsWith("ferrylark-itunes")) continue;
        if (E2E::readAll(QStringLiteral("/proc/") + pid + QStringLiteral("/environ")).split('\0').contains(mine))
            out.push_back(static_cast<pid_t>(id));
    }
    return out;
}
// Those of this test's user.
inline std::vector<pid_t> standInsOfThisUser() { return standInsOf(qgetenv("XDG_RUNTIME_DIR")); }

// What the stand-ins still running are doing, for a failure's message: each one's state
// and where each of its threads waits in the kernel.
inline QString standInsState() {
    QString out;
    for (pid_t p : standInsOfThisUser()) {
        const QString proc = QStringLiteral("/proc/%1").arg(p);
        out += QStringLiteral("stand-in %1: %2\n").arg(p).arg(QString::fromLatin1(E2E::readAll(proc + "/stat")).trimmed());
        for (const QString& t : QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            out += QStringLiteral("  thread %1 %2 waits in %3\n")
                       .arg(t, QString::fromLatin1(E2E::readAll(proc + "/task/" + t + "/comm")).trimmed(),
                            QString::fromLatin1(E2E::readAll(proc + "/task/" + t + "/wchan")));
    }
    return out;
}

// Ends them: SIGTERM, then SIGKILL for any that did not go.
inline void stopStandInsOf(const QByteArray& runtime) {
    for (pid_t p : standInsOf(runtime)) ::kill(p, SIGTERM);
    if (!E2E::waitUntil([&] { return standInsOf(runtime).empty(); }, 15000))
        for (pid_t p : standInsOf(runtime)) ::kill(p, SIGKILL);
    E2E::waitUntil([&] { return standInsOf(runtime).empty(); }, 5000);
}
inline void stopStandIns() { stopStandInsOf(qgetenv("XDG_RUNTIME_DIR")); }

// Whether this process has a mount table of its own (made by the test program's main).
inline bool privateMountTable() { return TestEnv::mountsArePrivate(); }

// The mount points of /proc/self/mounts (octal escapes decoded).
inline QStringList mountPoints() {
    QStringList out;
    for (const QByteArray& line : E2E::readAll(QStringLiteral("/proc/self/mounts")).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2) continue;
        QByteArray mp = fields[1];
        mp.replace("\\040", " ").replace("\\011", "\t").replace("\\012", "\n").replace("\\134", "\\");
        out << QString::fromUtf8(mp);
    }
    return out;
}

// iPods other programs' tests had mounted when this process started leave its own mount
// table, so that its device scans see only what its tests attach. Others see no change.
inline void dropForeignIPods(const QString& ownRoot) {
    if (!privateMountTable()) return;
    for (const QString& mp : mountPoints()) {
        if (mp == QLatin1String("/") || mp.startsWith(ownRoot + '/')) continue;
        if (QFileInfo(mp + QStringLiteral("/iPod_Control")).isDir()) ::umount2(mp.toLocal8Bit().constData(), MNT_DETACH);
    }
}

inline QJsonObject standInDump() {
    QProcess dump;
    dump.start(standInProgram(), {QStringLiteral("--dump")});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0) return {};
    return QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
}

inline QString logText() {
    AppConstants* c = App::Constants();
    return c ? QString::fromUtf8(E2E::readAll(c->logFile.posixPath())) : QString();
}
inline qint64 logSize() {
    AppConstants* c = App::Constants();
    return c ? QFileInfo(c->logFile.posixPath()).size() : 0;
}
inline QString logSince(qint64 mark) { return logText().mid(static_cast<int>(mark)); }
// A log line that is exactly `message` after its time stamp.
inline bool hasLine(const QString& log, const QString& message) {
    return log.contains(QRegularExpression(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(message) + '$',
                                           QRegularExpression::MultilineOption));
}
// The message of the first log line that starts with `start`, or empty.
inline QString lineStarting(const QString& log, const QString& start) {
    const auto m = QRegularExpression(QStringLiteral("^\\S+ \\S+ (") + QRegularExpression::escape(start) + ".*)$",
                                      QRegularExpression::MultilineOption)
                       .match(log);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Polls with the event loop running (the program's timers keep their pace) until `done`
// answers true or `timeoutMs` has passed; answers the last result.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        QTest::qWait(20);
    }
    return true;
}
// A wait that fails the test (the toolkit's own waiting macros report to its test
// runner, not to this one, and would return without a failure).
#define ROAD_WAIT(condition, timeoutMs) \
    ASSERT_TRUE(Road::waitFor([&] { return static_cast<bool>(condition); }, timeoutMs)) << "waited for: " #condition

inline QWidget* topLevel(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible()) return w;
    return nullptr;
}

inline MainWindow* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<MainWindow*>(w); m && m->isVisible()) return m;
    return nullptr;
}

template <typename T>
T* control(const QString& name) {
    MainWindow* w = mainWindow();
    return w ? w->findChild<T*>(name) : nullptr;
}

inline QString fileBytesKey(const QString& path) { return QString::fromLatin1(E2E::readAll(path).toBase64()); }

inline int filesBelow(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

// One program road per test process: the application object is made once, and the start
// function and the quit run once. A second road in the same process runs the test again
// in a process of its own (ctest gives every test its own process anyway).
class ProgramRoad : public ::testing::Test {
protected:
    void TearDown() override {
        if (!begun_) return;
        // The program's records talk to the device layer: release them while it exists.
        Globals::setSelectedDevice(nullptr);
        stopStandIns();
        EXPECT_TRUE(standInsOfThisUser().empty());
    }

    // Prepares a road: the simulated devices' folder and the stand-in beside the program.
    // A second road in this process runs the test again in a process of its own and
    // answers false (the caller returns).
    bool beginRoad() {
        static bool roadRan = false;
        if (roadRan) {
            runInOwnProcess();
            return false;
        }
        roadRan = true;
        begun_ = true;
        root_ = TestEnv::root().posixPath();
        devices_ = root_ + QStringLiteral("/devices");
        EXPECT_TRUE(QDir().mkpath(devices_));
        qputenv("FERRYLARK_SIMULATED_DEVICES", devices_.toLocal8Bit());
        dropForeignIPods(root_);
        EXPECT_TRUE(QFileInfo(standInProgram()).isExecutable()) << "build the ferrylark-itunes target";
        EXPECT_NE(Application::instance(), nullptr);
        return !HasFailure();
    }

    void runInOwnProcess() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(info->test_suite_name()) + '.' +
                     QString::fromLatin1(info->name())});
        EXPECT_TRUE(child.waitForFinished(600000));
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(30000);
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        // A child whose test was skipped here says so by its exit code.
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == TestRun::kSkippedExitCode)
            GTEST_SKIP() << "skipped in its own process";
        EXPECT_EQ(child.exitCode(), 0);
    }

    // The demonstration phone with `songs` songs, each with a short media file.
    DemoDevice::Written writePhone(const QString& name, int songs) {
        return DemoDevice::write(devices_, QStringLiteral("road-phone"), name, songs, 300);
    }

    // The stand-in's first start (its preferences and an empty library), then its library
    // seeded with `songs`: tracks with the songs' texts and a copy of their files in the
    // media folder. Answers false with `why` set on failure.
    struct Seed {
        QString name, artist, album, genre, file;
    };
    bool seedStandIn(const std::vector<Seed>& songs, QString* why) {
        {
            QProcess standIn;
            standIn.start(standInProgram(), {});
            if (!standIn.waitForStarted(30000)) return *why = QStringLiteral("the stand-in did not start"), false;
            const QString socket = InstanceLock::runtimeFolder() + QStringLiteral("/ferrylark-itunes.socket");
            const bool up = E2E::waitUntil([&] { return QFileInfo::exists(socket); }, 30000);
            ::kill(static_cast<pid_t>(standIn.processId()), SIGTERM);
            if (!standIn.waitForFinished(30000)) standIn.kill();
            standIn.waitForFinished(10000);
            if (!up) return *why = QStringLiteral("the stand-in made no socket"), false;
        }
        QString error;
        auto library = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
        if (!library) return *why = error, false;
        QDir().mkpath(library->mediaFolder() + QStringLiteral("/Seeded"));
        library->begin();
        int n = 0;
        for (const Seed& song : songs) {
            const QString file = library->mediaFolder() + QStringLiteral("/Seeded/%1.mp3").arg(++n);
            if (!QFile::copy(song.file, file)) return *why = QStringLiteral("cannot copy ") + song.file, false;
            StandInLibrary::NewTrack t;
            t.filePath = file;
            t.values = {{QStringLiteral("name"), song.name},
                        {QStringLiteral("artist"), song.artist},
                        {QStringLiteral("album"), song.album},
                        {QStringLiteral("genre"), song.genre}};
            if (library->addTrack(t) <= 0) return *why = QStringLiteral("cannot add ") + song.name, false;
        }
        library->commit();
        mediaFolder_ = library->mediaFolder();
        return true;
    }

    // The stand-in's preferences as the user left them.
    static QString standInPreferences() {
        const auto record = Defaults::value(QStringLiteral("com.apple.iTunes"), QStringLiteral("pref:130:Preferences"));
        const auto sync = Defaults::value(QStringLiteral("com.apple.iTunes"), QStringLiteral("dontAutomaticallySyncIPods"));
        return (record ? QString::fromLatin1(record->toByteArray().toHex()) : QStringLiteral("none")) + '|' +
               (sync ? sync->toString() : QStringLiteral("absent"));
    }

    // main's start function; the licence, Agree; the startup help, "Understood!".
    // Skips while a ferrylark of another build runs: this one would be its second copy.
    void startProgram() {
        if (!E2E::waitUntil([] { return !E2E::otherCopiesRunning(); }, 60000))
            GTEST_SKIP() << "another ferrylark runs on this machine";
        startApplication(*Application::instance());
        QWidget* licence = nullptr;
        ROAD_WAIT((licence = topLevel(QStringLiteral("LicenseAgreementWindow"))) != nullptr, 60000);
        auto* agree = licence->findChild<QPushButton*>(QStringLiteral("AgreeButton"));
        ASSERT_NE(agree, nullptr);
        QTest::mouseClick(agree, Qt::LeftButton);
        ROAD_WAIT(!topLevel(QStringLiteral("LicenseAgreementWindow")), 10000);
        EXPECT_TRUE(App::Prefs()->licenseAgreementAccepted());
        QWidget* help = nullptr;
        ROAD_WAIT((help = topLevel(QStringLiteral("StartupHelpWindow"))) != nullptr, 60000);
        auto* understood = help->findChild<QPushButton*>(QStringLiteral("UnderstoodButton"));
        ASSERT_NE(understood, nullptr);
        EXPECT_EQ(understood->text(), QStringLiteral("Understood!"));
        QTest::mouseClick(understood, Qt::LeftButton);
        ROAD_WAIT(!topLevel(QStringLiteral("StartupHelpWindow")), 10000);
        ASSERT_NE(mainWindow(), nullptr);
    }

    // The device listed by name, chosen, read and compared with the stand-in's library.
    // Answers the device record (null on failure).
    std::shared_ptr<MediaDevice> pickDevice(const QString& name) {
        auto* popup = control<PopupMenu>(QStringLiteral("DevicePopup"));
        EXPECT_NE(popup, nullptr);
        if (!popup) return nullptr;
        qint64 mark = logSize();
        const bool listed = waitFor([&] { return popup->findText(name) >= 0; }, 60000);
        EXPECT_TRUE(listed) << qPrintable(name);
        if (!listed) return nullptr;
        if (popup->currentText() != name) {
            mark = logSize();
            popup->setListIndex(popup->findText(name));
        }
        std::shared_ptr<MediaDevice> device;
        const bool read = waitFor(
            [&] {
                device = Globals::SelectedDevice();
                auto* done = mainWindow()->DatabaseDoneTimer();
                return device && device->DeviceName() == name && !device->ReadingF.load() &&
                       done->mode() == AppTimer::ModeOff && !lineStarting(logSince(mark), "Missing in iTunes: ").isEmpty();
            },
            120000);
        EXPECT_TRUE(read) << qPrintable(logSince(mark));
        lastCompare_ = lineStarting(logSince(mark), QStringLiteral("Missing in iTunes: "));
        return read ? device : nullptr;
    }

    // Clicks the sidebar row shown as `text` once it is there; false when it never shows.
    bool clickSidebar(const QString& text) {
        auto* view = control<QTreeView>(QStringLiteral("CategoryView"));
        if (!view) return false;
        waitFor([&] { return sidebarTexts().contains(text); }, 30000);
        QAbstractItemModel* model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            if (index.data(Qt::DisplayRole).toString() != text) continue;
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            QCoreApplication::processEvents();
            return view->selectionModel()->isRowSelected(r, QModelIndex());
        }
        return false;
    }
    // The window's own work on iTunes (the read after a choice) has ended.
    static bool libraryIdle() { return mainWindow() && !mainWindow()->LibraryWorkRunning(); }
    // A click on a check box's box, where a user ticks it.
    static void clickCheckBox(QCheckBox* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QCoreApplication::processEvents();
    }
    QStringList sidebarTexts() {
        QStringList out;
        auto* view = control<QTreeView>(QStringLiteral("CategoryView"));
        if (!view) return out;
        for (int r = 0; r < view->model()->rowCount(); ++r) out << view->model()->index(r, 0).data().toString();
        return out;
    }

    // Presses Transfer and waits until the transfer has ended and the panel is back;
    // answers the log of the transfer.
    QString transfer() {
        auto* button = control<QPushButton>(QStringLiteral("TransferButton"));
        EXPECT_TRUE(waitFor(libraryIdle, 120000));
        EXPECT_TRUE(button && button->isEnabled());
        if (!button || !button->isEnabled()) return QString();
        const qint64 mark = logSize();
        QTest::mouseClick(button, Qt::LeftButton);
        const bool finished = waitFor(
            [&] {
                auto device = Globals::SelectedDevice();
                return hasLine(logSince(mark), QStringLiteral("Transfer finished")) && device &&
                       !device->TransferringF.load() && mainWindow()->TransferDoneTimer()->mode() == AppTimer::ModeOff;
            },
            180000);
        EXPECT_TRUE(finished) << qPrintable(logSince(mark));
        return logSince(mark);
    }

    // The target popup at the row shown as `text`.
    void chooseTarget(const QString& text) {
        auto* target = control<PopupMenu>(QStringLiteral("TransferTarget"));
        ASSERT_NE(target, nullptr);
        const int row = target->findText(text);
        ASSERT_GE(row, 0) << qPrintable(text);
        target->setListIndex(row);
        QCoreApplication::processEvents();
        ROAD_WAIT(libraryIdle(), 120000);
    }

    // "Choose Folder…" in the target popup, answered in the folder dialog with `folder`.
    void chooseFolder(const QString& folder) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered) return;
            answered = true;
            dialog->setDirectory(folder);
            dialog->selectFile(folder);
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(folder);
            static_cast<QDialog*>(dialog)->accept();
        });
        poll.start(100);
        auto* target = control<PopupMenu>(QStringLiteral("TransferTarget"));
        ASSERT_NE(target, nullptr);
        int choose = -1;
        for (int r = 0; r < target->count(); ++r)
            if (target->itemText(r) != UIText::TargetITunesLibrary() && target->itemText(r) != UIText::TargetFolder())
                choose = r;
        ASSERT_GE(choose, 0);
        target->setListIndex(choose);
        ROAD_WAIT(answered, 30000);
        ROAD_WAIT(target->Text() == UIText::TargetFolder(), 30000);
    }

    // The menu's Quit, inside the event loop as a user meets it; answers the loop's result.
    int quitFromMenu() {
        QAction* quit = MainMenuBar::Instance().item(QStringLiteral("QuitItem"));
        EXPECT_NE(quit, nullptr);
        if (!quit) return -1;
        QTimer::singleShot(0, quit, [quit] { quit->trigger(); });
        // A quit that never ends the loop fails the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(120000);
        const int rc = QCoreApplication::exec();
        // What main does after the loop.
        Globals::Controller = nullptr;
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        return rc;
    }

    // ---- the checks a road makes for any device ----

    // A device file as a local path.
    using SourceOf = std::function<QString(const MediaItem&)>;

    // After the compare: the items the library holds are marked, and the list of all
    // media greys or hides them (as the setting says).
    void checkComparedRows(const MediaDevice& device, const QSet<QString>& inLibrary) {
        const int total = static_cast<int>(device.MediaItemsCount());
        int held = 0;
        for (const auto& item : device.MediaItemsSnapshot()) {
            EXPECT_EQ(item->inITunes.load(), inLibrary.contains(item->name)) << qPrintable(item->name);
            if (inLibrary.contains(item->name)) ++held;
        }
        ASSERT_TRUE(clickSidebar(QStringLiteral("All Media"))) << qPrintable(sidebarTexts().join(", "));
        auto* grid = control<MediaGrid>(QStringLiteral("ContentView"));
        ASSERT_NE(grid, nullptr);
        const bool grey = App::Prefs()->showExistingItemsInGreyF();
        const int shown = grey ? total : total - held;
        EXPECT_TRUE(waitFor([&] { return grid->gridModel().rows() == shown; }, 20000)) << grid->gridModel().rows();
        int rows = 0, greyRows = 0;
        for (int r = 0; r < grid->gridModel().rows(); ++r) {
            const GridRow* row = grid->gridModel().row(r);
            if (!row || !row->item) continue;
            ++rows;
            if (row->style == RowStyle::Grey) ++greyRows;
            EXPECT_EQ(row->style == RowStyle::Grey, inLibrary.contains(row->item->name)) << qPrintable(row->item->name);
        }
        EXPECT_EQ(rows, shown);
        EXPECT_EQ(greyRows, grey ? held : 0);
    }

    // Target "iTunes Library", only missing: all media, then each playlist.
    void transferMissingToITunes(const QStringList& playlists, int missing) {
        auto* onlyMissing = control<QCheckBox>(QStringLiteral("TransferOnlyMissingItems"));
        ASSERT_NE(onlyMissing, nullptr);
        ASSERT_TRUE(onlyMissing->isChecked());
        ASSERT_NO_FATAL_FAILURE(chooseTarget(UIText::TargetITunesLibrary()));
        ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
        QString log = transfer();
        EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files copied: %1").arg(missing))) << qPrintable(log);
        EXPECT_FALSE(log.contains(QStringLiteral("failed"), Qt::CaseInsensitive)) << qPrintable(log);
        for (const QString& name : playlists) {
            ASSERT_TRUE(clickSidebar(name)) << qPrintable(name);
            log = transfer();
            EXPECT_FALSE(log.contains(QStringLiteral("failed"), Qt::CaseInsensitive)) << qPrintable(log);
        }
    }

    // Every item once in the stand-in's library with the bridge's metadata and its file,
    // byte for byte, in the stand-in's media folder; each playlist in the device's order.
    void checkStandInHolds(const MediaDevice& device, const QSet<QString>& seeded, const QStringList& playlists,
                           const SourceOf& sourceOf, int tracks) {
        QHash<QString, QJsonObject> byName;
        QHash<QString, QString> nameByPid;
        QHash<QString, QJsonObject> playlistByName;
        const QJsonObject dump = standInDump();
        const QJsonArray dumped = dump.value(QStringLiteral("tracks")).toArray();
        EXPECT_EQ(dumped.size(), tracks);
        for (const QJsonValue& v : dumped) {
            const QJsonObject t = v.toObject();
            byName.insert(t.value(QStringLiteral("name")).toString(), t);
            nameByPid.insert(t.value(QStringLiteral("persistentId")).toString(), t.value(QStringLiteral("name")).toString());
        }
        for (const QJsonValue& v : dump.value(QStringLiteral("playlists")).toArray())
            playlistByName.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
        for (const auto& item : device.MediaItemsSnapshot()) {
            SCOPED_TRACE(item->name.toStdString());
            ASSERT_TRUE(byName.contains(item->name));
            const QJsonObject t = byName.value(item->name);
            EXPECT_EQ(t.value(QStringLiteral("artist")).toString(), item->artist);
            EXPECT_EQ(t.value(QStringLiteral("album")).toString(), item->album);
            EXPECT_EQ(t.value(QStringLiteral("genre")).toString(), item->genre);
            const QString location = t.value(QStringLiteral("location")).toString();
            EXPECT_TRUE(location.startsWith(mediaFolder_ + '/')) << qPrintable(location);
            EXPECT_EQ(fileBytesKey(location), fileBytesKey(sourceOf(*item)));
            if (seeded.contains(item->name)) continue;
            EXPECT_EQ(item->transferStatus.get(), QStringLiteral("copied"));
            if (item->rating > 0) {
                EXPECT_EQ(t.value(QStringLiteral("rating")).toInt(), static_cast<int>(item->rating));
            }
            if (item->playCount > 0) {
                EXPECT_EQ(t.value(QStringLiteral("played count")).toInt(),
                          static_cast<int>(item->playCount + item->playCountRecent));
            }
            if (!item->datePlayed.isEmpty()) {
                EXPECT_FALSE(t.value(QStringLiteral("played date")).isNull());
            }
            if (item->year > 0) {
                EXPECT_EQ(t.value(QStringLiteral("year")).toInt(), static_cast<int>(item->year));
            }
        }
        int checked = 0;
        for (const auto& playlist : device.PlaylistsSnapshot()) {
            const QString name = playlist->name.get();
            if (!playlists.contains(name)) continue;
            ++checked;
            SCOPED_TRACE(name.toStdString());
            ASSERT_TRUE(playlistByName.contains(name));
            QStringList want, got;
            for (const auto& entry : playlist->entries) want << entry->item->name;
            for (const QJsonValue& v : playlistByName.value(name).value(QStringLiteral("trackIds")).toArray())
                got << nameByPid.value(v.toString());
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(checked, playlists.size());
    }

    // A fresh compare (the only-missing box off and on again) finds nothing missing.
    void checkNothingMissing() {
        auto* onlyMissing = control<QCheckBox>(QStringLiteral("TransferOnlyMissingItems"));
        ASSERT_NE(onlyMissing, nullptr);
        const qint64 mark = logSize();
        clickCheckBox(onlyMissing);
        ROAD_WAIT(libraryIdle(), 120000);  // the box is back once its compare has run
        clickCheckBox(onlyMissing);
        ROAD_WAIT(!lineStarting(logSince(mark), QStringLiteral("Missing in iTunes: ")).isEmpty(), 60000);
        EXPECT_EQ(lineStarting(logSince(mark), QStringLiteral("Missing in iTunes: ")),
                  QStringLiteral("Missing in iTunes: 0 media items, 0 playlists, 0 playlist entries."));
    }

    // Target a new folder, all media: the kind, artist and album tree holds a
    // byte-identical copy of every item and nothing else; the summary counts the files.
    void transferAllToFolder(const MediaDevice& device, const SourceOf& sourceOf) {
        QTemporaryDir target(root_ + QStringLiteral("/target-XXXXXX"));
        ASSERT_TRUE(target.isValid());
        const QString targetDir = QFileInfo(target.path()).canonicalFilePath();
        ASSERT_NO_FATAL_FAILURE(chooseFolder(targetDir));
        ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
        const QString log = transfer();
        const int total = static_cast<int>(device.MediaItemsCount());
        EXPECT_TRUE(hasLine(log, QStringLiteral("Media Files copied: %1").arg(total))) << qPrintable(log);
        QSet<QString> copies;
        for (const auto& item : device.MediaItemsSnapshot()) {
            const QString copy = Paths::colonToPosix(item->targetPath.get());
            SCOPED_TRACE((item->name + QStringLiteral(" -> ") + copy).toStdString());
            ASSERT_TRUE(copy.startsWith(targetDir + '/'));
            const QStringList parts = copy.mid(targetDir.size() + 1).split('/');
            ASSERT_EQ(parts.size(), 4);
            EXPECT_EQ(parts[0], QStringLiteral("Music"));
            EXPECT_EQ(parts[1], item->artist);
            EXPECT_EQ(parts[2], item->album);
            EXPECT_EQ(fileBytesKey(copy), fileBytesKey(sourceOf(*item)));
            copies.insert(copy);
        }
        EXPECT_EQ(copies.size(), total);
        QStringList others;
        for (QDirIterator it(targetDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
             it.hasNext();)
            if (const QString f = it.next(); !copies.contains(f)) others << f;
        EXPECT_TRUE(others.isEmpty()) << qPrintable(others.join('\n'));
    }

    // Quit from the menu: the farewell is the log's last line, the temporary folder is
    // gone and the stand-in's preferences are as they were.
    void quitAndCheck(const QString& tempFolder, const QString& preferencesBefore) {
        EXPECT_EQ(quitFromMenu(), 0);
        const QString log = logText();
        EXPECT_EQ(lastLogLine(log), QStringLiteral("Famous last words")) << qPrintable(log.right(3000));
        EXPECT_FALSE(QFileInfo::exists(tempFolder));
        EXPECT_EQ(standInPreferences(), preferencesBefore);
    }

    // The last log line that holds more than a time stamp.
    static QString lastLogLine(const QString& log) {
        const QStringList lines = log.split(QLatin1Char('\n'));
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString text = it->section(QLatin1Char(' '), 2).trimmed();
            if (!text.isEmpty()) return text;
        }
        return QString();
    }

    QString root_, devices_, mediaFolder_;
    QString lastCompare_;  // the compare line of the last device picked
    bool begun_ = false;
};

}  // namespace Road

// The suite of the end-to-end tests; the roads use its helpers.
class EndToEnd : public Road::ProgramRoad {};
