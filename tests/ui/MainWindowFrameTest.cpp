// The main window's frame behaviour on a real window: events and keys, stored position
// and full screen, panes, log grid, splitter, fades, help buttons and menus.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <functional>

#include "support/EventDrain.h"
#include "MainWindowTestSupport.h"
#include "model/Playlist.h"
#include "ui/main/Sidebar.h"
#include "core/AppController.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "ui/main/GridRow.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/QtTextMeasurer.h"

using namespace mainwindowtest;

namespace {

// Drives a MainWindow through keys, clicks, resizes and hand-fired timer ticks, then checks
// geometry, stored preferences and the calls that reach the controller. The controller double logs
// its window requests in order, and the fixture plugs it into the global pointer together with a
// quit counter and a fixed screen. These hooks, the quitting flag and the preferences are shared
// state, so a test sets the ones it needs before the step that reads them, and the fixture undoes
// the hooks afterwards. Two helpers fill the media grid and the sidebar with rows.
struct FakeController : AppController {
    QStringList calls;
    void RequestScan(const QString&) override {}
    void ShowStartupHelp() override { calls << QStringLiteral("StartupHelp"); }
    void ShowDiagnosticsWindow() override { calls << QStringLiteral("Diagnostics"); }
    void ShowToolsWindow() override { calls << QStringLiteral("Tools"); }
    void ShowTransferWizard() override { calls << QStringLiteral("Wizard"); }
};

class MainWindowFrameTest : public WindowFixture {
protected:
    // The base set-up runs first because prefs is used below. The splitter preference has to be
    // stored before a test constructs its window, since the constructor already places the
    // splitter from it.
    void SetUp() override {
        WindowFixture::SetUp();
        Globals::Controller = &controller;
        MainWindow::setQuitRequest([this] { ++quitRequests; });
        // A fixed 1440 x 900 screen whose second rectangle leaves out the top 25 pixels, so
        // restored positions do not depend on the display of the machine running the tests.
        MainWindow::setScreenProvider([] {
            return QList<WindowPosition::Screen>{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
        });
        App::IsActive = true;
        // The design position of the splitter, so the form keeps its design rectangles.
        prefs->setSplitterPosition(QStringLiteral("245"));
    }
    // The controller pointer and the quit lambda both refer to this fixture object, which is
    // destroyed after each test, so they are cleared here. The quitting flag is reset because a
    // set flag would let the next test's window close without a quit request.
    void TearDown() override {
        Globals::Controller = nullptr;
        MainWindow::setQuitRequest({});
        MainWindow::setScreenProvider({});
        App::Quitting.resetForTests();
        MenuCommandRouter::instance().resetForTests();
        WindowFixture::TearDown();
    }
    // The rows are blank, as the tests here look only at row counts and selection. Ownership of
    // them moves into the model with the vector.
    static void fillGrid(MainWindow& w, int rows) {
        GridModel& model = w.ContentView()->gridModel();
        model.setHeaders({QStringLiteral("Name")});
        std::vector<std::unique_ptr<GridRow>> added;
        for (int i = 0; i < rows; ++i) added.push_back(std::make_unique<GridRow>());
        model.append(std::move(added));
    }
    // The row at index 2 becomes a separator, so a call needs at least three rows to produce one;
    // five rows give four nodes and one separator. The tree's model must be a SidebarModel,
    // because the result of the cast is used directly.
    static void fillTree(MainWindow& w, int rows) {
        auto* model = qobject_cast<SidebarModel*>(w.CategoryView()->model());
        std::vector<SidebarRow> list;
        for (int i = 0; i < rows; ++i) {
            SidebarRow row;
            row.playlist = std::make_shared<Playlist>();
            row.playlist->name = QStringLiteral("node %1").arg(i);
            row.separator = i == 2;
            if (row.separator) row.playlist->itemKey = Sidebar::separatorKey();
            list.push_back(row);
        }
        model->setRows(std::move(list));
    }

    FakeController controller;
    // Raised by the lambda from SetUp. It starts at zero in each test because GoogleTest builds a
    // new fixture object per test.
    int quitRequests = 0;
};

TEST_F(MainWindowFrameTest, CloseAsksForTheQuitAndClosesOnlyWhileQuitting) {
    MainWindow w;
    w.show();
    // Outside a quit the close is refused: it only passes on one quit request and the window stays
    // on screen.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(quitRequests, 1);
    EXPECT_TRUE(w.isVisible());
    // With the flag set the same call goes through, and the counter stays at 1 because the quit is
    // already running and must not be requested again.
    App::Quitting.set();
    EXPECT_TRUE(w.close());
    EXPECT_EQ(quitRequests, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowFrameTest, SpaceStopsOrStartsThePreviewFromWindowGridAndTree) {
    MainWindow w;
    w.show();
    // Playing: Space stops, whatever the grid holds (that iTunes pauses: PreviewWork).
    w.setPreviewPlaying(true);
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_FALSE(w.PreviewPlaying());
    // Empty grid: nothing.
    QTest::keyClick(w.ContentView(), Qt::Key_Space);
    EXPECT_FALSE(w.ContentView()->selectionModel()->hasSelection());
    // Rows without a selection: the first row is selected; a selection stays as it is.
    fillGrid(w, 5);
    QTest::keyClick(w.ContentView(), Qt::Key_Space);
    // selectedRows1 counts from one, so the first row reads as 1, and selectRow(3) below, which
    // counts from zero, reads as 4.
    EXPECT_EQ(w.ContentView()->selectedRows1(), std::vector<int>{1});
    w.ContentView()->selectRow(3);
    // The key goes to the sidebar, yet it is the media grid's selection that is checked: row 4 has
    // to survive instead of being replaced by the first row.
    QTest::keyClick(w.CategoryView(), Qt::Key_Space);
    EXPECT_EQ(w.ContentView()->selectedRows1(), std::vector<int>{4});
    // Letters are swallowed, Return and Enter are not.
    EXPECT_TRUE(w.Event_KeyDown(QStringLiteral("a")));
    EXPECT_FALSE(w.Event_KeyDown(QStringLiteral("\r")));
    // Character 3 is the one Enter on the keypad delivers on the Mac, while Return delivers the
    // carriage return tested above. Both must pass through, or they could not press the default
    // button.
    EXPECT_FALSE(w.Event_KeyDown(QString(QChar(3))));
}

TEST_F(MainWindowFrameTest, ReturnPressesTransferOnlyWhileItIsTheEnabledDefault) {
    MainWindow w;
    w.show();
    Trace trace;
    const struct {
        bool enabled, isDefault, pressed;
    } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        // The trace goes on collecting across cases, so it is emptied before each one to make the
        // count below belong to this case alone.
        trace.calls.clear();
        w.TransferButton()->setEnabled(c.enabled);
        w.TransferButton()->setDefault(c.isDefault);
        QTest::keyClick(&w, Qt::Key_Return);
        QTest::keyClick(&w, Qt::Key_Enter);
        // Two keys are sent, Return and keypad Enter, so a working default button acts twice. A
        // disabled button or one that is not the default must not act at all.
        EXPECT_EQ(trace.calls.count(QStringLiteral("TransferButton_Action")), c.pressed ? 2 : 0);
    }
}

TEST_F(MainWindowFrameTest, ResizingKeepsTheContentSideWideEnough) {
    const struct {
        // The content side keeps at least 648 pixels. At 920 wide the splitter may reach 920 - 648
        // = 272, which is the second case exactly at the limit; at 1200 it may reach 552, so 600
        // is pulled back while 500 stays.
        int width, position, expected;
    } cases[] = {{920, 245, 245}, {920, 272, 272}, {1200, 600, 552}, {1200, 500, 500}};
    for (const auto& c : cases) {
        MainWindow w;
        w.setContentSize(QSize(c.width, 700));
        w.SideSplitter()->setPosition(c.position, false);
        w.Event_Resizing();
        EXPECT_EQ(w.SideSplitter()->Position(), c.expected) << c.width << " " << c.position;
    }
}

TEST_F(MainWindowFrameTest, NothingIsStoredBeforeTheRestoreAndWritesAreThrottled) {
    MainWindow w;
    w.show();
    w.setContentSize(QSize(1000, 700));
    // Even an explicit save does nothing until the position has been restored. Otherwise the
    // resizes of a starting window would overwrite the position stored by the previous run.
    w.SaveWindowPosition();
    EXPECT_TRUE(prefs->windowPosition().isEmpty());
    EXPECT_EQ(w.positionWrites(), 0);

    prefs->setWindowPosition(QStringLiteral("10,20,800,600"));
    w.RestoreWindowPosition();
    EXPECT_TRUE(w.positionRestored());
    // The stored 800 x 600 comes back as 920 x 640, so a restore enlarges sizes that are too
    // small. The top moves as well, from 20 to 44, which clears the 25 pixels the fixture's screen
    // reserves.
    EXPECT_EQ(w.contentSize(), QSize(920, 640));
    EXPECT_EQ(w.geometry().topLeft(), QPoint(10, 44));

    // A burst of resizes writes once now and once when the gap has passed, the last text.
    const int before = w.positionWrites();
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 20; ++i) w.setContentSize(QSize(930 + i, 650));
    // Measured from the time the loop really took, so a slow machine is granted more writes: a
    // burst of 600 ms allows 1 + 600 / 250 = 3.
    const int allowed = 1 + int(burst.elapsed() / 250);  // one write per 250 ms at most
    EXPECT_LE(w.positionWrites() - before, allowed);
    // The text holds left, top, width and height. The last pass of the loop sets 930 + 19 = 949,
    // so the delayed write has to carry the newest size and not the one that started the gap.
    EXPECT_TRUE(QTest::qWaitFor([&] { return prefs->windowPosition() == QLatin1String("10,44,949,650"); }, 30000));
    EXPECT_LE(w.positionWrites() - before, allowed + 1);
    // An unchanged text is not written again.
    const int after = w.positionWrites();
    w.SaveWindowPosition();
    ASSERT_TRUE(drainEvents());
    // Waiting until this timer is idle also catches a needless write that was merely postponed. If
    // no such timer exists, nothing can be waiting and the check goes on at once.
    const QTimer* gap = w.findChild<QTimer*>(QStringLiteral("PositionWriteTimer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gap || !gap->isActive(); }, 30000));  // no write waits
    EXPECT_EQ(w.positionWrites(), after);
}

TEST_F(MainWindowFrameTest, PendingPositionIsWrittenAtOnceWhenTheQuitStarts) {
    MainWindow w;
    w.show();
    w.RestoreWindowPosition();
    w.setContentSize(QSize(1000, 700));
    w.setContentSize(QSize(1010, 700));
    // The second resize comes right after the first and so normally falls into the write gap. No
    // events are processed between here and the check, so the handler itself has to write the
    // waiting text before it returns.
    EXPECT_TRUE(w.Event_CancelClose(false));
    EXPECT_TRUE(prefs->windowPosition().endsWith(QLatin1String(",1010,700")));
}

TEST_F(MainWindowFrameTest, FullScreenIsStoredByTheDelegateAndRestoredOnlyOnOldSystems) {
    const struct {
        const char* version;
        const char* flag;
        const char* position;
        bool fullScreen;
    } cases[] = {
        {"10.7.5", "true", "100,100,1000,700", true},  {"10.8", "true", "100,100,1000,700", true},
        {"10.7.5", "false", "100,100,1000,700", false}, {"10.7.5", "true", "", false},
        {"10.9.5", "true", "100,100,1000,700", false},  {"10.10.3", "true", "100,100,1000,700", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.flag + " " + c.position);
        // Version, flag and position are all in place before the window exists, so each case
        // restores from a complete set of stored values.
        SystemEnvironment::setOSVersionOverride(QLatin1String(c.version));
        prefs->setIsFullScreen(QLatin1String(c.flag));
        prefs->setWindowPosition(QLatin1String(c.position));
        MainWindow w;
        w.RestoreWindowPosition();
        EXPECT_EQ(bool(w.windowState() & Qt::WindowFullScreen), c.fullScreen);
    }

    MainWindow w;
    w.show();
    // The system version is still 10.10.3 from the last case. Storing the flag therefore does not
    // depend on the version, although restoring it does.
    prefs->setIsFullScreen(QStringLiteral("false"));
    w.setWindowState(Qt::WindowFullScreen);
    EXPECT_EQ(prefs->isFullScreen(), QStringLiteral("true"));
    w.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(prefs->isFullScreen(), QStringLiteral("false"));
    w.setWindowState(Qt::WindowFullScreen);
    // Leaving full screen during a quit is part of shutting down and not the user's choice, so the
    // stored value must stay true from here on.
    App::Quitting.set();
    w.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(prefs->isFullScreen(), QStringLiteral("true"));  // quitting keeps it
}

TEST_F(MainWindowFrameTest, PanesSlideOnTheWindowAndNameTheirButtons) {
    MainWindow w;
    Trace trace;
    w.ShowOptionsPane(QStringLiteral("hide"), 6);
    // The lower edge of the panel lies at 548 with the options hidden and at 464 once they are
    // shown further down, so the options pane takes up 84 pixels.
    EXPECT_EQ(w.Top(w.ContentPanel()) + w.ContentPanel()->height(), 548);
    EXPECT_EQ(w.OptionsButton()->text(), QStringLiteral("Options..."));
    EXPECT_EQ(w.Top(w.ContentView()) + w.ContentView()->height(), 549);  // the grid follows its panel

    w.LogButton()->click();
    EXPECT_TRUE(w.logPaneHidden());
    // Hiding the log shrinks it from 156 to 18 pixels, and the panel's top rises by the same 138,
    // from 206 to 68. Both numbers have to change together or a gap or an overlap appears.
    EXPECT_EQ(w.Top(w.ContentPanel()), 68);
    EXPECT_EQ(w.LogView()->height(), 18);
    EXPECT_EQ(w.LogButton()->text(), QStringLiteral("Log"));
    // Return presses the transfer button only while it is the default, so clicking the log button
    // must not take that role away.
    EXPECT_TRUE(w.TransferButton()->isDefault());

    w.LogButton()->click();
    EXPECT_FALSE(w.logPaneHidden());
    EXPECT_EQ(w.Top(w.ContentPanel()), 206);
    EXPECT_EQ(w.LogView()->height(), 156);
    EXPECT_EQ(w.LogButton()->text(), QStringLiteral("Hide Log"));

    w.OptionsButton()->click();
    EXPECT_EQ(w.Top(w.ContentPanel()) + w.ContentPanel()->height(), 464);
    EXPECT_EQ(w.OptionsButton()->text(), QStringLiteral("Hide Options"));
    w.OptionsButton()->click();
    EXPECT_EQ(w.OptionsButton()->text(), QStringLiteral("Options..."));
}

TEST_F(MainWindowFrameTest, LogClicksExpandAndCollapseLeftOfTheScrollBarStrip) {
    MainWindow w;
    w.show();
    ASSERT_EQ(w.LogView()->width(), 670);
    FormEvent at652{w.LogView()};
    at652.x = 652;
    FormEvent at653 = at652;
    at653.x = 653;
    // The log is 670 wide and reacts up to x 652; from 653 on, the last 17 pixels belong to the
    // scroll bar. dispatch returns true even here, so only logViewExpanded shows that the click
    // was ignored.
    EXPECT_TRUE(w.dispatch(QStringLiteral("LogView_MouseDown"), at653));
    EXPECT_FALSE(w.logViewExpanded());
    EXPECT_TRUE(w.dispatch(QStringLiteral("LogView_MouseDown"), at652));
    EXPECT_TRUE(w.logViewExpanded());
    EXPECT_EQ(w.LogView()->height(), 416);
    EXPECT_EQ(w.LogView()->columnWidth(), 650);
    EXPECT_TRUE(w.dispatch(QStringLiteral("LogView_MouseDown"), at652));
    EXPECT_FALSE(w.logViewExpanded());
    EXPECT_EQ(w.LogView()->height(), 157);

    // A real click leaves no selection behind.
    w.LogView()->gridModel()->append({QStringLiteral("row"), Qt::black});
    QTest::mouseClick(w.LogView()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    // Lets work queued by the click run before the selection is examined.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.LogView()->selectionModel()->hasSelection());

    // The column follows every resize, 20 narrower than the grid.
    w.setContentSize(QSize(1200, 800));
    // The base class is named explicitly because the log view's own columnWidth, which takes no
    // argument, hides the QTableView version that takes a column.
    EXPECT_EQ(w.LogView()->QTableView::columnWidth(0), w.LogView()->width() - 20);
}

TEST_F(MainWindowFrameTest, PaneMovesAndTreeClicksCollapseTheExpandedLogFirst) {
    struct Case {
        const char* name;
        std::function<void(MainWindow&)> act;
        // False only for hiding the options, which are already hidden when the action runs, so no
        // pane moves. Showing the log pane does collapse the log, even though the pane was never
        // hidden.
        bool collapses;
    };
    const Case cases[] = {
        {"show log pane", [](MainWindow& w) { w.ShowLogPane(QStringLiteral("show")); }, true},
        {"hide log pane", [](MainWindow& w) { w.ShowLogPane(QStringLiteral("hide")); }, true},
        {"show options", [](MainWindow& w) { w.ShowOptionsPane(QStringLiteral("show"), 3); }, true},
        {"hide options", [](MainWindow& w) { w.ShowOptionsPane(QStringLiteral("hide"), 6); }, false},
        {"click in the tree", [](MainWindow& w) { w.dispatch(QStringLiteral("CategoryView_MouseDown"), FormEvent{}); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow w;
        w.ShowOptionsPane(QStringLiteral("hide"), 6);  // as after the launch
        w.ExpandLogView();
        ASSERT_TRUE(w.logViewExpanded());
        // Kept for comparison, because the height after a collapse differs between the actions; a
        // log hidden by its pane ends lower than one that is merely collapsed.
        const int expanded = w.LogView()->height();
        c.act(w);
        EXPECT_EQ(w.logViewExpanded(), !c.collapses);
        if (c.collapses) { EXPECT_LT(w.LogView()->height(), expanded); }
        else EXPECT_EQ(w.LogView()->height(), expanded);
    }
}

TEST_F(MainWindowFrameTest, LogRowsFitTheirTextAfterAResize) {
    // Installed before any row is added, since row heights come from measuring text.
    QtTextMeasurer::install();
    MainWindow w;
    w.show();
    MessageGridModel* model = w.LogView()->gridModel();
    const QString longText = QStringLiteral("word ").repeated(80);
    for (int i = 0; i < 300; ++i) {
        // Rows whose index divides by three get 80 words, the others a single one. The sample
        // below thus has long texts at 0 and 150 and short ones at 1 and 299.
        w.LogView()->appendRow(i % 3 ? QStringLiteral("short") : longText, LineStyle{}, 19, 0);
    }
    w.setContentSize(QSize(1100, 700));
    ASSERT_TRUE(drainEvents());  // the resize's events are in
    // The rows are fitted some time after the resize and not within it, so the heights may be read
    // only once the window reports that it is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.logRowsFitted(); }, 30000));
    const int width = w.LogView()->QTableView::columnWidth(0) - 5;
    for (int r : {0, 1, 150, 299}) {
        const MessageGridModel::Row& row = model->row(r);
        // Repeats the height calculation for the new column width less 5 pixels. Text that yields
        // no height falls back to the default row height, and 2 pixels are added in both cases.
        int h = FileStringUtils::textHeight(row.text, width, QStringLiteral("System"), row.pointSize, row.bold);
        if (h <= 0) h = w.LogView()->defaultRowHeight();
        EXPECT_EQ(w.LogView()->verticalHeader()->sectionSize(r), h + 2) << r;
    }
    // The last row is in view.
    const QRect last = w.LogView()->visualRect(model->index(299));
    EXPECT_LE(last.bottom(), w.LogView()->viewport()->height());
}

TEST_F(MainWindowFrameTest, SplitterRegistersTwentyControlsAndRestoresItsPosition) {
    MainWindow w;
    const auto& reg = w.SideSplitter()->registered();
    const struct {
        const char* name;
        // before marks controls left of the splitter, resize those whose width follows it. The
        // order of the list is checked too.
        bool before, resize;
    } expected[] = {
        {"CategoryView", true, true},           {"DevicePanel", true, true},
        {"CategoryViewHelpButton", true, false}, {"LogPaneSeparator", false, true},
        {"LogView", false, true},                {"ContentPanel", false, true},
        {"LogViewHelpButton", false, false},     {"PlaylistPrefix", false, false},
        {"ShowSmartPlaylists", false, false},    {"TransferOnlyMissingItems", false, false},
        {"PlaylistPrefixText", false, false},    {"TransferSeparator", false, true},
        {"TransferTarget", false, false},        {"TransferTargetHelpButton", false, false},
        {"TransferButton", false, false},        {"TransferButtonHelpButton", false, false},
        {"CancelButton", false, false},          {"TransferToLabel", false, false},
        {"TargetPathLabel", false, true},        {"TransferProgress", false, true},
    };
    // Has to stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(reg.size(), std::size(expected));
    for (size_t i = 0; i < reg.size(); ++i) {
        EXPECT_EQ(reg[i].control->objectName(), QLatin1String(expected[i].name)) << i;
        EXPECT_EQ(reg[i].before, expected[i].before) << i;
        EXPECT_EQ(reg[i].resize, expected[i].resize) << i;
    }

    const struct {
        const char* stored;
        int atDesign;  // 920 wide
        int at1200;
    } cases[] = {{nullptr, 210, 210}, {"", 245, 245}, {"300", 272, 300}, {"abc", 210, 210}, {"99999", 272, 552}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(default)");
        if (c.stored) prefs->setSplitterPosition(QLatin1String(c.stored));
        else prefs->setSplitterPosition(QStringLiteral("210"));
        MainWindow v;
        EXPECT_EQ(v.SideSplitter()->Position(), c.atDesign);
        // The sidebar is 6 pixels wider than the splitter position: position 210 gives 216 and 272
        // gives 278. The content panel starts at that same x further down.
        EXPECT_EQ(v.CategoryView()->width(), 251 + c.atDesign - 245);
        EXPECT_EQ(v.CategoryViewHelpButton()->width(), 19);
        prefs->setWindowPosition(QStringLiteral("100,100,1200,700"));
        v.RestoreWindowPosition();
        // The restore widens the window, and the splitter is then placed again from the stored
        // text, not from the position that was cut at 920.
        EXPECT_EQ(v.SideSplitter()->Position(), c.at1200);
        EXPECT_EQ(v.Left(v.ContentPanel()), 251 + c.at1200 - 245);
        EXPECT_EQ(v.Left(v.ContentPanel()) + v.ContentPanel()->width(), 1200 + 2);
        prefs->setWindowPosition(QString());
    }
}

TEST_F(MainWindowFrameTest, SplitterMovesExactlyItsControlsAndStoresTheDrag) {
    prefs->setSplitterPosition(QStringLiteral("245"));
    MainWindow w;
    // At the design width the splitter stops at 272. The wider window allows 295, so the full
    // shift of 50 can take place.
    w.setContentSize(QSize(1200, 700));
    std::map<QString, QRect> before;
    for (QObject* o : w.controlsInOrder())
        if (auto* x = qobject_cast<QWidget*>(o)) before[x->objectName()] = w.Bounds(x);
    w.SideSplitter()->setPosition(295);
    std::set<QString> registered;
    for (const auto& r : w.SideSplitter()->registered()) {
        const QString n = r.control->objectName();
        registered.insert(n);
        QRect e = before[n];
        // Left of the splitter a resizing control grows by 50 and the others stay put. On the
        // right a control shifts by 50, and a resizing one also loses 50 in width, which keeps its
        // right edge where it was.
        if (r.before && r.resize) e.setWidth(e.width() + 50);
        if (!r.before) {
            e.moveLeft(e.left() + 50);
            if (r.resize) e.setWidth(e.width() - 50);
        }
        EXPECT_EQ(w.Bounds(r.control), e) << n.toStdString();
    }
    for (const char* n : {"WizardButton", "ToolsButton", "LogButton", "OptionsButton", "DeviceAreaSeparator",
                          "ToolbarSeparator", "TransferStatusGroup", "ButtonTurnOffiTunesSyncHelpButton"})
        EXPECT_EQ(w.Bounds(qobject_cast<QWidget*>(w.control(QLatin1String(n)))), before[QLatin1String(n)]) << n;
    // Contents follow their moved container.
    EXPECT_EQ(w.Left(w.ContentView()), before["ContentView"].left() + 50);
    EXPECT_EQ(w.Left(w.TransferOnlyMissingItemsHelpButton()), before["TransferOnlyMissingItemsHelpButton"].left() + 50);

    // A drag stores the final position, from SplitterMoved and again from MouseUp.
    w.show();
    // A value no drag here produces, so that the next check can only pass if the move itself
    // stored something.
    prefs->setSplitterPosition(QStringLiteral("1"));
    QWidget* s = w.SideSplitter();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(5, 300));
    QTest::mouseMove(s, QPoint(25, 300));
    EXPECT_EQ(prefs->splitterPosition(), QString::number(w.SideSplitter()->Position()));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(25, 300));
    // The drag runs from x 5 to x 25, which takes 295 to 315. The release repeats the same local x
    // and must not add another 20.
    EXPECT_EQ(prefs->splitterPosition(), QStringLiteral("315"));

    // Its line.
    const QImage img = s->grab().toImage();
    // The grabbed image is in device pixels, so the widget coordinates are multiplied by the
    // ratio. The line is expected at x 6 beside y 100 but not up at y 20.
    EXPECT_EQ(img.pixelColor(6 * img.devicePixelRatio(), 100 * img.devicePixelRatio()), QColor(0xC7, 0xC7, 0xC7));
    EXPECT_NE(img.pixelColor(6 * img.devicePixelRatio(), 20 * img.devicePixelRatio()), QColor(0xC7, 0xC7, 0xC7));
}

TEST_F(MainWindowFrameTest, FadesRunTheirLevelsOnceAndWarnNothing) {
    // Static because a Qt message handler is a plain function pointer, so the lambda cannot
    // capture anything. It is cleared in case the test runs more than once in the same process.
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler old = nullptr;
    {
        MainWindow w;
        w.show();
        old = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
            if (type != QtDebugMsg && type != QtInfoMsg) warnings << m;
        });
        AppTimer* launch = w.LaunchFadeTimer();
        w.SetTransparency(255);
        // fireNow runs a tick directly, so no time passes. Starting at 255, tick 1 gives 254 and
        // tick 255 gives 0; the timer is still on then, and only one more tick finds nothing left
        // to do and switches it off.
        launch->setMode(AppTimer::ModeMultiple);
        QList<int> levels;
        for (int i = 0; i < 255; ++i) {
            launch->fireNow();
            levels << w.transparency();
        }
        EXPECT_EQ(levels.first(), 254);
        EXPECT_EQ(levels.last(), 0);
        EXPECT_EQ(launch->mode(), AppTimer::ModeMultiple);
        launch->fireNow();
        EXPECT_EQ(launch->mode(), AppTimer::ModeOff);
        // A second start ends at its first tick.
        launch->setMode(AppTimer::ModeMultiple);
        launch->fireNow();
        EXPECT_EQ(launch->mode(), AppTimer::ModeOff);
        EXPECT_EQ(w.transparency(), 0);

        AppTimer* quit = w.QuitFadeTimer();
        quit->setMode(AppTimer::ModeMultiple);
        // The quit fade climbs the other way, from the 0 left by the launch fade up to 255, and
        // again needs one extra tick to stop.
        for (int i = 1; i <= 255; ++i) {
            quit->fireNow();
            ASSERT_EQ(w.transparency(), i);
        }
        quit->fireNow();
        EXPECT_EQ(quit->mode(), AppTimer::ModeOff);
    }
    {
        // Quitting stops the launch fade where it is.
        MainWindow w;
        AppTimer* launch = w.LaunchFadeTimer();
        launch->setMode(AppTimer::ModeMultiple);
        launch->fireNow();
        launch->fireNow();
        App::Quitting.set();
        launch->fireNow();
        EXPECT_EQ(launch->mode(), AppTimer::ModeOff);
        // A new window starts at 255 without being told to. Two ticks bring it to 253, and the
        // third sees the quitting flag and stops the timer without changing the level.
        EXPECT_EQ(w.transparency(), 253);
    }
    qInstallMessageHandler(old);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowFrameTest, HelpButtonsAppearOneAtATimeBesideTheirControls) {
    MainWindow w;
    w.show();
    w.SetBounds(w.ButtonEjectiPod(), QRect(184, 140, 60, 20));
    w.ShowHelpButton(w.ButtonEjectiPodHelpButton());
    EXPECT_FALSE(w.ButtonEjectiPodHelpButton()->isVisible());  // only after 250 ms
    EXPECT_EQ(w.DefaultButtonTimer()->mode(), AppTimer::ModeSingle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.ButtonEjectiPodHelpButton()->isVisible(); }, 30000));
    // The help button sits 26 pixels left of its control and 7 below its top: 184 - 26 = 158 and
    // 140 + 7 = 147.
    EXPECT_EQ(w.Bounds(w.ButtonEjectiPodHelpButton()).topLeft(), QPoint(158, 147));

    // Two controls entered within 250 ms: only the second one's button shows.
    w.ShowHelpButton(w.ButtonTurnOffiTunesSyncHelpButton());
    w.ShowHelpButton(w.CategoryViewHelpButton());
    // The earlier button disappears as soon as another one is requested, not when the timer fires.
    EXPECT_FALSE(w.ButtonEjectiPodHelpButton()->isVisible());
    w.DefaultButtonTimer()->fireNow();
    EXPECT_TRUE(w.CategoryViewHelpButton()->isVisible());
    EXPECT_FALSE(w.ButtonTurnOffiTunesSyncHelpButton()->isVisible());
    EXPECT_EQ(w.Bounds(w.ButtonTurnOffiTunesSyncHelpButton()).topLeft(), QPoint(117, 48));

    // Options: only while the pane is open.
    w.ShowOptionsPane(QStringLiteral("hide"), 6);
    w.ShowHelpButton(w.PlaylistPrefixHelpButton());
    // A refused request leaves CurrentHelpButton at its previous value, which is how a refusal is
    // recognised here and in the background case.
    EXPECT_EQ(w.CurrentHelpButton, w.CategoryViewHelpButton());
    w.ShowOptionsPane(QStringLiteral("show"), 3);
    w.ShowHelpButton(w.PlaylistPrefixHelpButton());
    EXPECT_EQ(w.CurrentHelpButton, w.PlaylistPrefixHelpButton());

    // In the background nothing is revealed.
    App::IsActive = false;
    w.ShowHelpButton(w.LogViewHelpButton());
    EXPECT_EQ(w.CurrentHelpButton, w.PlaylistPrefixHelpButton());
    App::IsActive = true;

    int shown = 0;
    // Fires the pending request for the prefix field's button, after which exactly one help button
    // in the whole window may be visible.
    w.DefaultButtonTimer()->fireNow();
    for (QObject* o : w.controlsInOrder())
        if (auto* b = qobject_cast<HelpButton*>(o)) shown += b->isVisible();
    EXPECT_EQ(shown, 1);
}

TEST_F(MainWindowFrameTest, MenuHandlersSelectByFocusAndReachTheController) {
    MainWindow w;
    MenuCommandRouter& router = MenuCommandRouter::instance();
    w.AddMenuHandlers(router);
    for (const char* item : {"SelectAllItem", "StartupHelpItem", "ToolsItem", "TransferWizardItem"})
        EXPECT_TRUE(router.hasHandler(QLatin1String(item), &w)) << item;
    w.show();
    w.activateWindow();
    // The handler picks its target by keyboard focus, and setFocus takes effect only in an active
    // window, so nothing below would hold without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QAction* selectAll = MainMenuBar::Instance().item(QStringLiteral("SelectAllItem"));
    Trace trace;

    // Sidebar: empty, then five rows with a separator row, selected in one change.
    w.CategoryView()->setFocus();
    // The handler returns false whether or not it selected something, so the selection itself is
    // what has to be checked.
    EXPECT_FALSE(w.SelectAllMenu_Action());
    EXPECT_FALSE(w.CategoryView()->selectionModel()->hasSelection());
    fillTree(w, 5);
    trace.calls.clear();
    EXPECT_FALSE(w.SelectAllMenu_Action());
    EXPECT_EQ(w.CategoryView()->selectionModel()->selectedRows().size(), 5);
    // The five rows must arrive as one change; selecting them row by row would run the selection
    // handler five times.
    EXPECT_EQ(trace.calls.count(QStringLiteral("CategoryView_SelectionChanged")), 1);
    router.refreshEnabling();
    EXPECT_TRUE(selectAll->isEnabled());

    // Media grid: empty, then 100 rows.
    w.ContentView()->setFocus();
    EXPECT_FALSE(w.SelectAllMenu_Action());
    fillGrid(w, 100);
    EXPECT_FALSE(w.SelectAllMenu_Action());
    EXPECT_EQ(w.ContentView()->SelectedRowCount(), 100);

    // Search field: its text.
    w.SearchText()->setEnabled(true);
    w.SearchText()->setText(QStringLiteral("abc"));
    w.SearchText()->setFocus();
    EXPECT_FALSE(w.SelectAllMenu_Action());
    EXPECT_EQ(w.SearchText()->selectedText(), QStringLiteral("abc"));
    router.refreshEnabling();
    EXPECT_TRUE(selectAll->isEnabled());

    // Prefix field: nothing, and the item is off.
    w.PlaylistPrefixText()->setEnabled(true);
    w.PlaylistPrefixText()->setText(QStringLiteral("pre"));
    w.PlaylistPrefixText()->setFocus();
    // Removes a selection the field may already have, so that an empty one afterwards shows the
    // handler left the field alone.
    w.PlaylistPrefixText()->deselect();
    EXPECT_FALSE(w.SelectAllMenu_Action());
    EXPECT_TRUE(w.PlaylistPrefixText()->selectedText().isEmpty());
    router.refreshEnabling();
    EXPECT_FALSE(selectAll->isEnabled());

    EXPECT_TRUE(w.StartupHelpMenu_Action());
    EXPECT_FALSE(w.ToolsMenu_Action());
    EXPECT_FALSE(w.TransferWizardMenu_Action());
    EXPECT_EQ(controller.calls, (QStringList{"StartupHelp", "Tools", "Wizard"}));
}

TEST_F(MainWindowFrameTest, ToolbarButtonsAndTheModifierClick) {
    MainWindow w;
    w.show();
    QTest::mouseClick(w.ToolsButton(), Qt::LeftButton);
    QTest::mouseClick(w.WizardButton(), Qt::LeftButton);
    EXPECT_EQ(controller.calls, (QStringList{"Tools", "Wizard"}));
    controller.calls.clear();
    // Control needs Alt or Shift beside it to open the diagnostics window; with Control alone, as
    // tested last, the button still opens the wizard.
    for (Qt::KeyboardModifiers m : {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier),
                                    Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
        QTest::mouseClick(w.WizardButton(), Qt::LeftButton, m);
    }
    EXPECT_EQ(controller.calls, (QStringList{"Diagnostics", "Diagnostics"}));
    controller.calls.clear();
    QTest::mouseClick(w.WizardButton(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(controller.calls, QStringList{"Wizard"});
}

TEST_F(MainWindowFrameTest, OneFlowLeavesBoundsAndSplitterForTheNextStart) {
    prefs->setWindowPosition(QStringLiteral("100,120,1000,700"));
    QRect bounds;
    int splitter = 0;
    {
        MainWindow w;
        w.RestoreWindowPosition();
        w.SetTransparency(255);
        w.show();
        w.LaunchFadeTimer()->setMode(AppTimer::ModeMultiple);
        // A complete fade takes 256 ticks, 255 levels and one to stop. The bound of 300 keeps a
        // timer that never stops from hanging the test.
        for (int i = 0; i < 300 && w.LaunchFadeTimer()->mode() == AppTimer::ModeMultiple; ++i) w.LaunchFadeTimer()->fireNow();
        EXPECT_EQ(w.transparency(), 0);
        w.ShowOptionsPane(QStringLiteral("hide"), 6);
        w.LogButton()->click();
        w.SideSplitter()->setPosition(w.SideSplitter()->Position() + 30);
        // Runs the handler that follows a real drag, which is what stores the position; the next
        // window reads it from there.
        w.dispatch(QStringLiteral("SideSplitter_SplitterMoved"), FormEvent{w.SideSplitter()});
        w.setContentSize(QSize(1100, 750));
        // Set before the flush and the fade, as in a real quit. Without it the close at the end of
        // the block would be refused.
        App::Quitting.set();
        // Writes the 1100 x 750 size at once, since the throttled write might otherwise still be
        // waiting when the window is destroyed.
        w.flushWindowPosition();
        w.QuitFadeTimer()->setMode(AppTimer::ModeMultiple);
        for (int i = 0; i < 300 && w.QuitFadeTimer()->mode() == AppTimer::ModeMultiple; ++i) w.QuitFadeTimer()->fireNow();
        EXPECT_EQ(w.transparency(), 255);
        bounds = QRect(w.geometry().topLeft(), w.contentSize());
        splitter = w.SideSplitter()->Position();
        EXPECT_TRUE(w.close());
    }
    // The next window has to start as in a fresh run, where no quit is under way.
    App::Quitting.resetForTests();
    MainWindow next;
    next.RestoreWindowPosition();
    next.show();
    EXPECT_EQ(QRect(next.geometry().topLeft(), next.contentSize()), bounds);
    // The position is 245 + 30 = 275, more than the 272 allowed at the design width. It can only
    // match if the restore first widens the window and then places the splitter from the stored
    // value again.
    EXPECT_EQ(next.SideSplitter()->Position(), splitter);
}

}  // namespace
