// A library read cut short while iTunes keeps running, through the real window, bridge and
// copy queue: the demonstration phone (12 songs) against a library (the stand-in,
// in-process) that holds 7 of them, one answer of the read cut as a stand-in that ends
// mid-answer cuts it. The count line states no number in the library, each cut ends in the
// read's own red line, Transfer and the wizard read again before anything is queued, and
// the wizard's badges follow that read. Every kind of count line is whole in the smallest
// window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTreeView>
#include <mutex>

#include "support/QtTestInGTest.h"

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "compare/LibraryDifferences.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "itunes_standin/StandInService.h"
#include "platform/applescript/AppleScript.h"
#include "platform/defaults/Defaults.h"
#include "readers/DeviceFolderSetup.h"
#include "transfer/CopyQueue.h"
#include "ui/main/GridFiller.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferWizardLinks.h"
#include "ui/main/FormControls.h"
#include "ui/windows/TransferWizardWindow.h"

using namespace mainwindowtest;

namespace {

// The in-process stand-in, with one answer cut while armed: the library's playlists
// ("s2554") or one property's column. The cut reply is what the socket engine answers
// when the stand-in's end closes the connection mid-answer.
class CuttingEngine : public AppleScriptEngine {
public:
    explicit CuttingEngine(std::shared_ptr<StandInService> service)
        : inner_(std::make_shared<StandInEngine>(std::move(service))) {}
    AppleScriptReply run(const AppleScriptRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (request.handler == QLatin1String("s2554")) ++playlistReads_;
            const bool cut = !cut_.isEmpty() && (request.handler == cut_ || (request.handler == QLatin1String("getProperties") &&
                                                                             request.params.value(0) == cut_));
            if (cut) return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
        }
        return inner_->run(request);
    }
    void cut(const QString& answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        cut_ = answer;
    }
    // The library reads begun: each asks for the playlists first.
    int reads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return playlistReads_;
    }

private:
    const std::shared_ptr<StandInEngine> inner_;
    std::mutex mutex_;
    QString cut_;
    int playlistReads_ = 0;
};

class UnknownLibraryWindow : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        QString error;
        ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) << error.toStdString();
        root_ = TestEnv::freshFolder(QStringLiteral("unknownlibrary")).posixPath();
        const QString phone = DemoDevice::write(root_ + QStringLiteral("/devices"), QStringLiteral("demo-iphone"),
                                                QStringLiteral("Demo iPhone"), 12, 200)
                                  .folder;
        // iTunes runs and keeps running: its process is listed all along, started once.
        processes_ = std::make_shared<FakeProcessTable>();
        registry_ = std::make_shared<FakeAppRegistry>();
        ProcessTable::setCurrent(processes_);
        AppRegistry::setCurrent(registry_);
        listStandIn(*processes_, *registry_, root_ + QStringLiteral("/bin/ferrylark-itunes"));
        ScriptFiles::setScriptsFolder(QStringLiteral(FL_SOURCE_DIR "/resources/scripts"));
        TransferPause::recordOnly();
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        prefs->setShowExistingItemsInGreyF(true);
        prefs->setShowSmartPlaylists(true);

        device = DeviceFolderSetup::open(DeviceLayer::program(), phone, &error);
        ASSERT_TRUE(device) << error.toStdString();
        const auto read = DeviceFolderSetup::read(device, FolderItem(root_ + QStringLiteral("/readtemp")));
        ASSERT_TRUE(read.ok) << read.failure.toStdString();
        // The library holds the phone's first 7 songs, each with a file of its own.
        auto lib = StandInLibrary::open(root_ + QStringLiteral("/library"), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        const auto items = device->MediaItemsSnapshot();
        ASSERT_EQ(items.size(), 12u);
        for (size_t k = 0; k < 7; ++k) {
            const QString file = lib->mediaFolder() + QStringLiteral("/held%1.mp3").arg(k);
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(QByteArray(100, '\0')), 100);
            out.close();
            const MediaItem& song = *items[k];
            lib->addTrack({file,
                           {{"name", song.name.toString()},
                            {"artist", song.artist.toString()},
                            {"album", song.album.toString()},
                            {"genre", song.genre.toString()}}});
        }
        Defaults::setValue(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(lib->xmlPath(), false)});
        service = std::make_shared<StandInService>(std::move(lib));
        engine = std::make_shared<CuttingEngine>(service);
        AppleScriptEngine::setCurrent(engine);
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([](int, bool) {});
        Globals::setITunes(bridge);
        Globals::setSelectedDevice(device);
        bridge->LibraryData_get();
        device->LibraryDifferences->CompareWithLibrary();
        ASSERT_FALSE(bridge->libraryUnknown()) << bridge->libraryFailure().toStdString();
    }
    void TearDown() override {
        TransferWizardWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        device.reset();
        Globals::setITunes(nullptr);
        bridge.reset();
        DeviceFolderSetup::release();
        AppleScriptEngine::setCurrent(nullptr);
        engine.reset();
        service.reset();
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        ScriptFiles::setScriptsFolder(QString());
        TransferPause::setRecorder({});
        Defaults::remove(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"));
        WindowFixture::TearDown();
    }

    // The window with All Media chosen and the library read whole.
    void open(MainWindow& w) {
        w.show();
        w.BuildSidebar(QString());
        w.SelectFirstSidebarNode();  // All Media
        ASSERT_TRUE(lineShows(w, QStringLiteral("7 of 12 media files are in the iTunes library")));
    }
    // The library read again as choosing the iTunes target reads it; false when the window's
    // library work did not end.
    static bool readAgain(MainWindow& w) {
        w.TransferTarget()->forgetListIndex();
        w.TransferTarget()->setListIndex(0);
        return settled(w);
    }
    static bool settled(MainWindow& w) {
        return QTest::qWaitFor([&] { return !w.LibraryWorkRunning(); }, 20000);
    }
    static bool lineShows(MainWindow& w, const QString& line) {
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == line; }, 10000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), line.toStdString());
        return w.CountLabel()->text() == line;
    }
    // Chooses the sidebar row of that name, as a click does.
    static bool choose(MainWindow& w, const QString& name) {
        SidebarModel* model = w.sidebarModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const SidebarRow* row = model->rowAt(r);
            if (!row->playlist || row->playlist->name.get() != name) continue;
            w.CategoryView()->selectionModel()->select(model->index(r),
                                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
        return false;
    }
    // The count line drawn whole: its text as wide as the label at most, and the label
    // not cut by the panel it lies in.
    static void expectWhole(MainWindow& w) {
        const QLabel* label = w.CountLabel();
        const QString text = label->text();
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(text), label->contentsRect().width())
            << text.toStdString();
        EXPECT_TRUE(label->parentWidget()->rect().contains(label->geometry()))
            << "label " << label->geometry().right() << " past its panel's " << label->parentWidget()->width();
    }
    // Each sidebar row's badge, by name, where not 0.
    static QMap<QString, int> badges(MainWindow& w) {
        QMap<QString, int> out;
        for (const SidebarRow& row : w.sidebarModel()->rows())
            if (row.playlist && row.BadgeCount != 0) out.insert(row.playlist->name.get(), row.BadgeCount);
        return out;
    }
    // The log's messages since `mark`, without their time stamps.
    static QStringList loggedLines(qint64 mark) {
        QFile f(TestEnv::constants().logFile.posixPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(mark);
        QStringList out;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            out << line.section(QLatin1Char(' '), 2);
        return out;
    }
    bool transferEnded() {
        const auto queue = device->LibraryDifferences->CopyQueue;
        const auto finished = [&] {
            return !device->TransferringF.load() && !queue->workerRunning() &&
                   (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff);
        };
        return QTest::qWaitFor(finished, 60000);
    }

    QString root_;
    std::shared_ptr<FakeProcessTable> processes_;
    std::shared_ptr<FakeAppRegistry> registry_;
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<StandInService> service;
    std::shared_ptr<CuttingEngine> engine;
    std::shared_ptr<ITunesBridge> bridge;
};

}  // namespace

// Whichever answer is cut, the playlists' included: the library is unknown, one red line of
// the read's own names the reason (no exception's report), no badges, and the count line
// states no number in the library. The read whole again brings the count back.
TEST_F(UnknownLibraryWindow, ACutInAnyAnswerEndsInTheReadsRedLineAndNoCountOfTheLibrary) {
    MainWindow w;
    open(w);
    const QString unknownLine = QStringLiteral("12 media files; iTunes library not known");
    for (const char* answer :
         {"s2554", "name", "id", "artist", "album", "genre", "bit rate", "persistent id", "location"}) {
        SCOPED_TRACE(answer);
        const QString what = QString::fromLatin1(answer);
        engine->cut(what);
        const qint64 mark = logMark();
        ASSERT_TRUE(readAgain(w));
        EXPECT_TRUE(bridge->libraryUnknown());
        const QString reason = (what == QLatin1String("s2554") ? QStringLiteral("no playlists list")
                                                                : QStringLiteral("no ") + what + QStringLiteral(" list")) +
                               QStringLiteral(": -609: Connection is invalid.");
        const QStringList logged = loggedLines(mark);
        EXPECT_EQ(logged.filter(QRegularExpression(QStringLiteral("^Could not read the iTunes library \\("))),
                  QStringList{ITunesBridge::libraryFailureText(reason)})
            << logged.join('\n').toStdString();
        EXPECT_FALSE(logged.contains(CommonText::ErrorReportPrompt(QString()))) << logged.join('\n').toStdString();
        EXPECT_TRUE(lineShows(w, unknownLine));
        EXPECT_EQ(badges(w), (QMap<QString, int>{}));

        engine->cut(QString());
        ASSERT_TRUE(readAgain(w));
        EXPECT_FALSE(bridge->libraryUnknown());
        EXPECT_TRUE(lineShows(w, QStringLiteral("7 of 12 media files are in the iTunes library")));
        EXPECT_EQ(badges(w).value(QStringLiteral("All Media")), 5);
    }
}

// iTunes kept running through the failed read, so Transfer finds no restart: the unknown
// library alone makes it read again before anything is queued. A read that fails again
// queues nothing and leaves the count line shown; a whole one queues only the 5 songs the
// library lacks.
TEST_F(UnknownLibraryWindow, TransferWithTheStandInStillRunningReadsTheUnknownLibraryFirst) {
    MainWindow w;
    open(w);
    const QString refused = ITunesBridge::unknownLibraryTransferText();
    const QString queuedAll = QStringLiteral("CQ add joblist from Button:All Media(Media items: 12)(Playlist entries: 0)");
    const QString queuedMissing =
        QStringLiteral("CQ add joblist from Button:All Media(Media items: 5)(Playlist entries: 0)");
    engine->cut(QStringLiteral("genre"));
    ASSERT_TRUE(readAgain(w));
    ASSERT_TRUE(bridge->libraryUnknown());
    ASSERT_TRUE(bridge->iTunesInstance_check(false));  // the same iTunes as before: no restart

    struct Case {
        const char* what;
        bool cut;
        const QString& queued;
        const char* line;  // the count line after it; null: not looked at (the copies change it)
    };
    const Case cases[] = {{"the read fails again", true, refused, "12 media files; iTunes library not known"},
                          {"the read is whole", false, queuedMissing, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->cut(c.cut ? QStringLiteral("genre") : QString());
        const int reads = engine->reads();
        const qint64 mark = logMark();
        w.TransferButton()->click();
        ASSERT_TRUE(settled(w));
        EXPECT_EQ(engine->reads(), reads + 1);  // read again first
        EXPECT_EQ(bridge->libraryUnknown(), c.cut);
        for (const QString& line : {refused, queuedAll, queuedMissing})
            EXPECT_EQ(loggedSince(mark, line), line == c.queued ? 1 : 0) << line.toStdString();
        if (c.line) {
            EXPECT_TRUE(lineShows(w, QString::fromUtf8(c.line)));
        }
    }
    EXPECT_TRUE(transferEnded());
}

// The wizard's Transfer reads the unknown library again and copies what it lacks: the
// sidebar's badges are made from that read's marks, so once the copies are in none is left.
TEST_F(UnknownLibraryWindow, TheWizardsReadAgainBringsTheBadgesBack) {
    MainWindow w;
    open(w);
    engine->cut(QStringLiteral("location"));
    ASSERT_TRUE(readAgain(w));
    ASSERT_TRUE(bridge->libraryUnknown());
    ASSERT_EQ(badges(w), (QMap<QString, int>{}));
    engine->cut(QString());

    TransferWizardWindow::setLinks(transferWizardLinks(&w));
    TransferWizardWindow wizard;
    wizard.show();
    const int reads = engine->reads();
    const int tracks = service->library().trackCount();
    wizard.StartTransfer();
    // Hidden once it has handed over what is missing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard.isVisible(); }, 20000));
    ASSERT_TRUE(transferEnded());
    EXPECT_EQ(engine->reads(), reads + 1);
    EXPECT_FALSE(bridge->libraryUnknown());
    EXPECT_EQ(service->library().trackCount(), tracks + 5);
    (void)QTest::qWaitFor([&] { return badges(w).isEmpty(); }, 5000);
    EXPECT_EQ(badges(w), (QMap<QString, int>{}));
}

// The window at its smallest: each kind of count line, for All Media and for a playlist, is
// drawn whole. The library is counted only where it was read and compared; unticked,
// "only missing" compares nothing.
TEST_F(UnknownLibraryWindow, EachKindOfCountLineIsWholeInTheSmallestWindow) {
    MainWindow w;
    open(w);
    w.resize(w.minimumSizeHint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.contentArea()->size() == w.contentArea()->minimumSize(); }, 5000))
        << w.contentArea()->width() << "x" << w.contentArea()->height();
    const QString folder = root_ + QStringLiteral("/target");
    ASSERT_TRUE(QDir().mkpath(folder));
    prefs->setTargetFolderPath(Paths::posixToColon(folder, true));

    struct Step {
        const char* name;
        std::function<void()> act;
        const char* allMedia;
        const char* playlist;  // Road Trip
    };
    const Step steps[] = {
        {"the library read and compared", [] {}, "7 of 12 media files are in the iTunes library",
         "0 of 12 playlist items are in the iTunes library"},
        {"the library's read failed",
         [&] {
             engine->cut(QStringLiteral("genre"));
             ASSERT_TRUE(readAgain(w));
         },
         "12 media files; iTunes library not known", "12 playlist items; iTunes library not known"},
        {"only missing unticked: nothing compared",
         [&] {
             engine->cut(QString());
             w.TransferOnlyMissingItems()->setChecked(false);
             ASSERT_TRUE(settled(w));
         },
         "12 media files", "12 playlist items"},
        {"ticked again: compared",
         [&] {
             w.TransferOnlyMissingItems()->setChecked(true);
             ASSERT_TRUE(settled(w));
         },
         "7 of 12 media files are in the iTunes library", "0 of 12 playlist items are in the iTunes library"},
        {"the folder target",
         [&] {
             w.TransferTarget()->setListIndex(1);
             ASSERT_TRUE(settled(w));
         },
         "0 of 12 media files have been copied to folder", "0 of 12 playlist items have been copied to folder"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_NO_FATAL_FAILURE(s.act());
        for (const auto& [name, line] : {std::pair{"All Media", s.allMedia}, std::pair{"Road Trip", s.playlist}}) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(choose(w, QString::fromUtf8(name)));
            EXPECT_TRUE(lineShows(w, QString::fromUtf8(line)));
            expectWhole(w);
        }
    }
}
