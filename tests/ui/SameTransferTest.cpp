// The wizard's "all missing" Transfer and the main window's Transfer of every node, each
// from the demonstration phone into a fresh iTunes library (the stand-in, in-process), by
// the real window, copy queue and bridge: they leave the same library.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QTreeView>

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "itunes_standin/StandInServer.h"
#include "itunes_standin/StandInService.h"
#include "compare/LibraryDifferences.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"
#include "readers/SqliteDb.h"
#include "transfer/CopyQueue.h"
#include "core/TransferPause.h"
#include "ui/main/GridModel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferWizardLinks.h"
#include "ui/windows/TransferWizardWindow.h"

using namespace mainwindowtest;

namespace {

// Sends a demonstration phone's songs into a fresh library by two routes, the wizard and the main
// window, and compares the outcomes as lists of text; a second test makes the library refuse
// inserts and checks the row colours. SetUp writes the phone's folder once, then
// readAgainstFreshLibrary opens and reads it, prepares a library and compares the two before a
// window is built. The selected device, the iTunes bridge, the script engine and the wizard's
// links are global state, so each run replaces them and TearDown clears the device, the bridge and
// the links.
class SameTransfer : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QString error;
        // A fatal failure here makes gtest skip the test body but still call TearDown, which must
        // therefore cope with a half-built fixture; resetting an unset standIn_ does nothing.
        ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) << error.toStdString();
        root_ = TestEnv::freshFolder(QStringLiteral("sametransfer")).posixPath();
        phone_ = DemoDevice::write(root_ + QStringLiteral("/devices"), QStringLiteral("demo-iphone"),
                                   QStringLiteral("Demo iPhone"), 12, 200)
                     .folder;
        // iTunes runs: the stand-in's program, listed as this user's process.
        standIn_ = std::make_unique<mainwindowtest::StandInAsITunes>(root_);
        // The same preferences hold for both routes, so a difference between the two libraries
        // cannot come from them.
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        prefs->setShowSmartPlaylists(true);
    }
    void TearDown() override {
        // Runs after early returns and failed assertions too, so it repeats the clearing that a
        // finished transfer has already done. The globals let go of the device before its folder
        // set-up is released.
        TransferWizardWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        DeviceFolderSetup::release();
        standIn_.reset();
        WindowFixture::TearDown();
    }

    // The phone read and compared with a fresh library (which holds one of its songs
    // already); the library's service, or null with `failure` set.
    std::shared_ptr<StandInService> readAgainstFreshLibrary(int run, std::shared_ptr<MediaDevice>* deviceOut,
                                                            QString* failure) {
        QString error;
        std::shared_ptr<MediaDevice> device = DeviceFolderSetup::open(DeviceLayer::program(), phone_, &error);
        // The comma operator stores the message and then returns null; the other failures below
        // use the same form.
        if (!device) return *failure = QStringLiteral("no device: ") + error, nullptr;
        const auto read = DeviceFolderSetup::read(device, FolderItem(root_ + QStringLiteral("/readtemp")));
        if (!read.ok) return *failure = QStringLiteral("not read: ") + read.failure, nullptr;
        QString genre;  // the phone's, so the song matches
        for (const auto& item : device->MediaItemsSnapshot())
            if (item->name == QLatin1String("Low Tide")) genre = item->genre;
        // The run number gives each transfer its own folder, so the second does not find the
        // tracks of the first.
        auto lib = StandInLibrary::open(root_ + QStringLiteral("/library%1").arg(run), &error);
        if (!lib) return *failure = QStringLiteral("no library: ") + error, nullptr;
        // iTunes holds one of the songs already: neither copies it again.
        const QString held = lib->mediaFolder() + QStringLiteral("/held.mp3");
        QFile heldFile(held);
        // The 100 bytes serve as a mark: the test later looks for a "Low Tide" of exactly this
        // size to see that the held file was kept.
        if (!heldFile.open(QIODevice::WriteOnly) || heldFile.write(QByteArray(100, '\0')) != 100)
            return *failure = QStringLiteral("no file"), nullptr;
        // Closing flushes the bytes, so the size taken from the file later is the full 100.
        heldFile.close();
        // Name, artist, album and genre agree with the phone's song, so the comparison can
        // recognise it as already held.
        lib->addTrack({held,
                       {{"name", QStringLiteral("Low Tide")},
                        {"artist", QStringLiteral("The Ferrymen")},
                        {"album", QStringLiteral("Crossing")},
                        {"genre", genre}}});
        // Has to come before lib is moved into the service below, and before the bridge is asked
        // for the library's data.
        Defaults::setValue(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(lib->xmlPath(), false)});
        auto service = std::make_shared<StandInService>(std::move(lib));
        AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));
        auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        // An empty sleeper returns at once, so a pause the bridge asks for costs the test no time.
        bridge->setSleeper([](int, bool) {});
        Globals::setITunes(bridge);

        Globals::setSelectedDevice(device);
        // The library's data is fetched first, because the comparison that follows needs both
        // sides.
        bridge->LibraryData_get();
        device->LibraryDifferences->CompareWithLibrary();
        *deviceOut = device;
        return service;
    }

    // Waits for the transfer to end: false when it did not within a minute.
    static bool transferEnded(const MediaDevice& device) {
        const auto queue = device.LibraryDifferences->CopyQueue;
        const QDeadlineTimer deadline(60000);
        // Ended means three things at once: the device's flag is cleared, the worker has stopped,
        // and the monitor timer is absent or off. The flag alone could change while the other two
        // are still busy.
        auto finished = [&] {
            return !device.TransferringF.load() && !queue->workerRunning() &&
                   (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff);
        };
        while (!finished() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Asked once more, so a transfer that ends just as the time runs out still counts as
        // ended.
        return finished();
    }

    // Selects the sidebar rows [first, last].
    static void selectNodes(MainWindow& main, int first, int last) {
        SidebarModel* model = main.sidebarModel();
        // ClearAndSelect drops any earlier selection, so exactly the given range is selected
        // afterwards.
        main.CategoryView()->selectionModel()->select(QItemSelection(model->index(first), model->index(last)),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // One transfer into a fresh library; the library as tracks "name|artist|album|bytes"
    // (sorted) and user playlists "name: entry names in order" (in library order).
    QStringList transfer(bool viaWizard, int run) {
        QString failure;
        std::shared_ptr<MediaDevice> device;
        const auto service = readAgainstFreshLibrary(run, &device, &failure);
        // A failure comes back as a list of one message. Should both routes fail alike, their
        // lists are equal, but the test's count of 12 songs still fails.
        if (!service) return {failure};
        {
            // The inner block destroys the window before the links, the device and its folder
            // set-up are released below.
            MainWindow main;
            main.BuildSidebar(QString());
            if (viaWizard) {
                TransferWizardWindow::setLinks(transferWizardLinks(&main));
                // The wizard is destroyed as soon as the transfer has started; the main window
                // lives on while transferEnded waits.
                TransferWizardWindow w;
                w.show();
                w.StartTransfer();
            } else {
                selectNodes(main, 0, main.sidebarModel()->rowCount() - 1);  // every node, no row
                main.TransferButton_Action(main.TransferButton());
            }
            if (!transferEnded(*device)) return {QStringLiteral("the transfer did not end")};
        }
        TransferWizardWindow::setLinks({});
        // The global reference and the local one both go before the release, and the next run
        // opens the phone again.
        Globals::setSelectedDevice(nullptr);
        device.reset();
        DeviceFolderSetup::release();

        const QJsonObject dump = service->library().dump();
        QStringList tracks, playlists;
        QHash<QString, QString> nameOf;
        for (const QJsonValue& v : dump.value(QLatin1String("tracks")).toArray()) {
            const QJsonObject t = v.toObject();
            const QString location = t.value(QLatin1String("location")).toString();
            // Gives for example "Low Tide|The Ferrymen|Crossing|100". A track without a location
            // gets -1, which the test checks for.
            tracks << QStringList{t.value(QLatin1String("name")).toString(), t.value(QLatin1String("artist")).toString(),
                                  t.value(QLatin1String("album")).toString(),
                                  QString::number(location.isEmpty() ? -1 : QFileInfo(location).size())}
                          .join(QLatin1Char('|'));
            nameOf.insert(t.value(QLatin1String("persistentId")).toString(), t.value(QLatin1String("name")).toString());
        }
        // The two routes may add tracks in different orders, so tracks are sorted; playlists and
        // their entries keep their order, because there it counts.
        tracks.sort();
        for (const QJsonValue& v : dump.value(QLatin1String("playlists")).toArray()) {
            const QJsonObject p = v.toObject();
            if (p.value(QLatin1String("kind")).toString() != QLatin1String("user")) continue;
            QStringList entries;
            // Entries are given by persistent id, which need not agree between two libraries, so
            // names are compared instead. An id without a track gives an empty name.
            for (const QJsonValue& id : p.value(QLatin1String("trackIds")).toArray()) entries << nameOf.value(id.toString());
            playlists << p.value(QLatin1String("name")).toString() + QStringLiteral(": ") + entries.join(QStringLiteral(", "));
        }
        return tracks + playlists;
    }

    QString root_, phone_;
    std::unique_ptr<mainwindowtest::StandInAsITunes> standIn_;
};

TEST_F(SameTransfer, WizardAndMainWindowLeaveTheSameLibrary) {
    const QStringList byWizard = transfer(true, 1);
    const QStringList byWindow = transfer(false, 2);
    EXPECT_EQ(byWizard.join('\n').toStdString(), byWindow.join('\n').toStdString());
    // Something was copied: every song once (the one iTunes held not again), and the
    // phone's playlists with their entries.
    const QStringList songs = byWizard.filter(QStringLiteral("|"));
    // Eleven copied songs and the one already held make 12; a second copy of "Low Tide" would make
    // 13.
    EXPECT_EQ(songs.size(), 12) << byWizard.join('\n').toStdString();
    EXPECT_TRUE(songs.contains(QStringLiteral("Low Tide|The Ferrymen|Crossing|100"))) << byWizard.join('\n').toStdString();
    for (const QString& s : songs) EXPECT_FALSE(s.endsWith(QStringLiteral("|-1"))) << s.toStdString();
    EXPECT_FALSE(byWizard.filter(QStringLiteral("Road Trip: ")).isEmpty()) << byWizard.join('\n').toStdString();
}

// Adds the library refuses (a failing write, as on a full disk): the rows of the failed
// items turn red, never grey, as the transfer marks them and as the list is filled again.
TEST_F(SameTransfer, RowsOfRefusedAddsAreRedNotGrey) {
    QString failure;
    std::shared_ptr<MediaDevice> device;
    const auto service = readAgainstFreshLibrary(1, &device, &failure);
    ASSERT_TRUE(service) << failure.toStdString();
    {
        // A second connection to the same database file. The trigger is stored in the file's
        // schema, so it also applies to the connection the service has open.
        SqliteDb other;  // the failure comes through the file, as a full disk's would
        ASSERT_TRUE(other.open(service->library().folder() + '/' + StandInLibrary::kDatabaseName,
                               SqliteDb::Mode::ReadWrite));
        // RAISE(ABORT) undoes the insert and reports the message as its error; reading the tracks
        // still works.
        ASSERT_TRUE(other.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tracks BEGIN "
                                              "SELECT RAISE(ABORT, 'database or disk is full'); END;")));
    }
    const int tracksBefore = service->library().trackCount();
    MainWindow main;
    main.BuildSidebar(QString());
    int allMedia = -1;
    // The row is found by its key, not its position; rows without a playlist are passed over, and
    // -1 means none was found.
    for (int r = 0; r < main.sidebarModel()->rowCount(); ++r)
        if (main.sidebarModel()->rowAt(r)->playlist &&
            main.sidebarModel()->rowAt(r)->playlist->itemKey == QLatin1String("200 categoryPlaylist: All Media"))
            allMedia = r;
    ASSERT_GE(allMedia, 0);
    selectNodes(main, allMedia, allMedia);
    QCoreApplication::processEvents();
    const GridModel& grid = main.ContentView()->gridModel();
    // Builds a new map on each call, so the same lambda shows the colours before the transfer,
    // after it and after the refill. Rows are keyed by name, so equal names would fall together.
    const auto styles = [&] {
        QMap<QString, RowStyle> out;  // by item name, the rows of items the library lacked
        for (int r = 0; r < grid.rows(); ++r)
            if (const GridRow* row = grid.row(r); row && row->item && row->item->name != QLatin1String("Low Tide"))
                out.insert(row->item->name, row->style);
        return out;
    };
    // Twelve songs less "Low Tide", which the library holds, leave 11.
    ASSERT_EQ(styles().size(), 11);
    main.TransferButton_Action(main.TransferButton());
    ASSERT_TRUE(transferEnded(*device));
    EXPECT_EQ(service->library().trackCount(), tracksBefore);
    const auto allRed = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto shown = styles();
        // Without the count an empty grid would pass, since the loop below would check nothing.
        EXPECT_EQ(shown.size(), 11);
        for (auto it = shown.begin(); it != shown.end(); ++it)
            EXPECT_EQ(it.value(), RowStyle::Red) << it.key().toStdString();
    };
    allRed("marked by the transfer");
    // Filling again makes the rows anew, so the red cannot simply be left over from the marks set
    // during the transfer.
    main.FillGrid(main.SelectedSidebarPlaylists().front(), true);
    allRed("filled again");
    Globals::setSelectedDevice(nullptr);
    device.reset();
    DeviceFolderSetup::release();
}

}  // namespace
