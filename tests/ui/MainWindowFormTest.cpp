// The main window's form: inventory, anchors, covering, starting state, timers, wiring,
// help seams, plain text and the class's starting values and seams.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <set>

#include "MainWindowTestSupport.h"
#include "core/ExceptionReporter.h"
#include "devices/MediaDevice.h"
#include "readers/ReaderCommon.h"
#include "ui/main/GridRow.h"
#include "ui/main/Sidebar.h"

using namespace mainwindowtest;
using MainWindowForm::Kind;
using MainWindowForm::Row;

namespace {

// Builds real MainWindow objects and compares them with the rows of MainWindowForm, which give
// each control's name, kind, rectangle, container and bound events. Many tests walk those rows and
// look the control up by name, so a changed row changes what they expect, while literal counts and
// rectangles guard the table itself. The window's open handlers run in its constructor, so
// settings, version overrides and a Trace meant to catch them must be in place before it is built.
// Trace collects handler names, and synthesize produces the input that should lead to each one.
class MainWindowFormTest : public WindowFixture {
protected:
    // The base set-up has to run first, since the settings object used below comes from the
    // fixture.
    void SetUp() override {
        WindowFixture::SetUp();
        // The design position of the splitter, so the open pass moves nothing.
        prefs->setSplitterPosition(QStringLiteral("245"));
    }
    // Gives null for an unknown name and for timers and threads, which are no widgets. Callers use
    // the result unchecked, so they may pass only names of visual controls.
    static QWidget* widget(MainWindow& w, const char* name) {
        return qobject_cast<QWidget*>(w.control(QLatin1String(name)));
    }
};

const char* expectedClass(Kind kind) {
    // The switch has no default, so a compiler can warn when a new kind is left out. Rectangle and
    // RoundRectangle share one class.
    switch (kind) {
    case Kind::PushButton: return "QPushButton";
    case Kind::HelpButton: return "HelpButton";
    case Kind::Label: return "QLabel";
    case Kind::StatusLabel: return "StatusLabel";
    case Kind::Rectangle:
    case Kind::RoundRectangle: return "FormRectangle";
    case Kind::GroupBox: return "QGroupBox";
    case Kind::Separator: return "FormSeparator";
    case Kind::ProgressBar: return "QProgressBar";
    case Kind::ProgressWheel: return "BusyWheel";
    case Kind::PopupMenu: return "PopupMenu";
    case Kind::TextField: return "QLineEdit";
    case Kind::CommittedTextField: return "CommittedTextField";
    case Kind::Canvas: return "FormCanvas";
    case Kind::SliderCanvas: return "SliderCanvas";
    case Kind::CheckBox: return "QCheckBox";
    case Kind::Timer: return "AppTimer";
    case Kind::TimerPreview: return "TimerPreview";
    case Kind::Thread: return "FormThread";
    case Kind::TreeView: return "QTreeView";
    case Kind::StyleGrid: return "MessageGridView";
    case Kind::WindowSplitter: return "WindowSplitter";
    case Kind::MediaGrid: return "MediaGrid";
    }
    // Reached only by a kind without a case. No class has an empty name, so the comparison fails
    // visibly.
    return "";
}

// Controls the Open pass moves away from their design rectangle.
QRect startRect(const Row& row) {
    // Three controls start elsewhere than in their row. The first two change only their top, to
    // 92. For the third, a pixel past the edge means a last column of 920 in a window whose
    // columns end at 919; three to the left makes it 917 and leaves 918 and 919 free.
    const QString name = QLatin1String(row.name);
    if (name == QLatin1String("ButtonEjectiPod") || name == QLatin1String("DeviceReadProgress"))
        return QRect(row.bounds.left(), 92, row.bounds.width(), row.bounds.height());
    // Its design corner lies a pixel past the window's edge; it keeps 2 pixels inside.
    if (name == QLatin1String("ShowInITunesButton")) return row.bounds.translated(-3, 0);
    return row.bounds;
}

TEST_F(MainWindowFormTest, InventoryFollowsTheThreeStepsInCreationOrder) {
    ASSERT_EQ(MainWindowForm::step(0).size(), 28u);
    ASSERT_EQ(MainWindowForm::step(1).size(), 28u);
    ASSERT_EQ(MainWindowForm::step(2).size(), 17u);
    MainWindow w;
    const std::vector<Row> rows = MainWindowForm::allRows();
    // The three steps add up to 28 + 28 + 17 = 73. The loop below pairs rows and controls by
    // position, so a shorter control list has to end the test here, before it is indexed.
    ASSERT_EQ(w.controlsInOrder().size(), 73u);

    // Holds the names met so far. It shows up a name used twice, and further down it proves that a
    // container was created before the controls inside it.
    std::map<QString, size_t> index;
    int visual = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QString name = QLatin1String(row.name);
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(index.emplace(name, i).second) << "name used twice";
        QObject* obj = w.controlsInOrder()[i];
        EXPECT_EQ(obj->objectName(), name);
        EXPECT_STREQ(obj->metaObject()->className(), expectedClass(row.kind));
        EXPECT_EQ(w.control(name), obj);
        // Timers, threads and the like have no rectangle or parent widget to check, so they leave
        // the loop here. They are the 14 rows that separate 73 controls from the 59 visual ones.
        if (!MainWindowForm::isVisual(row)) {
            EXPECT_EQ(qobject_cast<QWidget*>(obj), nullptr);
            continue;
        }
        ++visual;
        auto* widget = qobject_cast<QWidget*>(obj);
        ASSERT_NE(widget, nullptr);
        // Containers come first, and each control lies in its container (a help button
        // that reaches past it one level up).
        QWidget* container = row.in ? qobject_cast<QWidget*>(w.control(QLatin1String(row.in))) : w.contentArea();
        // A row without a container lies directly in the content area, which is not in the index,
        // so only named containers are looked up.
        if (row.in) {
            ASSERT_TRUE(index.count(QLatin1String(row.in))) << "container created later";
        }
        // A lifted help button has its container's parent as its own parent. Left inside the
        // container it would be clipped at that edge, because Qt draws a child only within its
        // parent.
        const bool liftedHelp = row.kind == Kind::HelpButton && widget->parentWidget() == container->parentWidget();
        EXPECT_TRUE(widget->parentWidget() == container || liftedHelp);
        // Lifting is accepted only for a button whose rectangle really reaches out of the
        // container; one that fits must stay inside.
        if (liftedHelp) {
            EXPECT_FALSE(w.Bounds(container).contains(row.bounds));
        }
        // Rectangles in window coordinates; a widened control keeps its row and height.
        const QRect expected = startRect(row);
        const QRect actual = w.Bounds(widget);
        // Only top, height and a greater width are checked for these, so a widened control may
        // also have moved sideways without failing here.
        if (w.widened().contains(name)) {
            EXPECT_EQ(actual.top(), expected.top());
            EXPECT_EQ(actual.height(), expected.height());
            EXPECT_GT(actual.width(), expected.width());
        } else {
            EXPECT_EQ(actual, expected);
        }
    }
    EXPECT_EQ(visual, 59);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("App"));
    EXPECT_EQ(w.contentSize(), QSize(920, 641));
    // 920 x 640, less only where the screen is smaller.
    const QSize avail = QGuiApplication::primaryScreen()->availableGeometry().size();
    // boundedTo limits width and height separately: a work area of 1366 x 600 would give 920 x
    // 600.
    EXPECT_EQ(w.contentArea()->minimumSize(), QSize(920, 640).boundedTo(avail));
    // Building the window must not show it; the tests that need it visible call show themselves.
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowFormTest, TabChainRunsThroughTheTabStopsInCreationOrder) {
    MainWindow w;
    w.TransferButton()->setEnabled(true);
    w.SearchText()->setEnabled(true);
    w.PlaylistPrefixText()->setEnabled(true);
    QStringList expected;
    for (const Row& row : MainWindowForm::allRows()) {
        // A row is expected in the chain only if it is marked as a tab stop, is visual and has one
        // of the kinds listed. Other kinds fall through to default even when marked.
        if (!row.tabStop || !MainWindowForm::isVisual(row)) continue;
        switch (row.kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
        case Kind::PopupMenu:
        case Kind::TextField:
        case Kind::TreeView:
        case Kind::MediaGrid:
        case Kind::WindowSplitter: expected << QLatin1String(row.name); break;
        default: break;
        }
    }
    QStringList chain;
    // Qt's focus chain is a ring, so the walk ends when it is back at the content area. It also
    // passes inner widgets, such as the viewport of a list, which are left out because no form
    // control has their name.
    QWidget* start = w.contentArea();
    for (QWidget* x = start->nextInFocusChain(); x && x != start; x = x->nextInFocusChain()) {
        if (!w.control(x->objectName()) || !(x->focusPolicy() & Qt::TabFocus)) continue;
        chain << x->objectName();
    }
    EXPECT_EQ(chain, expected);
    EXPECT_FALSE(chain.contains(QStringLiteral("PlaylistPrefixText")));  // TabStop off, still clickable
    EXPECT_TRUE(w.PlaylistPrefixText()->focusPolicy() & Qt::ClickFocus);
}

// One control and its rectangle in window coordinates at a content size of 1200 x 900. The
// rectangle at the design size is not repeated here but read from the form's row.
struct AnchorCase {
    const char* name;
    QRect at1200x900;
};

TEST_F(MainWindowFormTest, AnchorsFollowTheWindowBothWaysAndKeepRunTimeMoves) {
    MainWindow w;
    w.show();
    const AnchorCase cases[] = {
        {"DevicePanel", {0, 48, 251, 156}},
        {"LogView", {251, 49, 950, 156}},
        {"ContentPanel", {251, 206, 951, 518}},
        {"ContentView", {251, 246, 951, 479}},
        {"ContentViewHelpButton", {302, 708, 19, 19}},
        {"CategoryView", {0, 205, 251, 682}},
        {"SideSplitter", {245, 0, 21, 886}},
        {"TargetPathLabel", {553, 835, 623, 20}},
        {"TransferStatusGroup", {1200, 818, 182, 83}},
        {"ItemProgress", {1207, 867, 166, 20}},
        {"TransferOnlyMissingItemsHelpButton", {302, 792, 20, 20}},
    };
    // From 920 x 641 the window grows by 280 and 259. A control that keeps its distance to the
    // bottom moves down by 259, as TransferButton does from 576 to 835 further on.
    w.setContentSize(QSize(1200, 900));
    // Stops here if the size was not reached, since every rectangle below would then fail for that
    // one reason.
    ASSERT_EQ(w.contentSize(), QSize(1200, 900));
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Row* row = MainWindowForm::find(QLatin1String(c.name));
        QRect expected = c.at1200x900;
        // The width of a widened control is taken from the control itself, so for these the check
        // covers position and height only.
        if (w.widened().contains(QLatin1String(c.name))) expected.setWidth(widget(w, c.name)->width());
        EXPECT_EQ(w.Bounds(widget(w, c.name)), expected);
        ASSERT_NE(row, nullptr);
    }
    const QRect showIn = w.Bounds(w.ShowInITunesButton());
    // QRect::right is left + width - 1, so 1197 leaves columns 1198 and 1199 free. The bottom of
    // 724 is the last row of ContentView: 246 + 479 - 1.
    EXPECT_EQ(showIn.right(), 1197);  // keeps its place at the grid's bottom-right corner, inside the window
    EXPECT_EQ(showIn.bottom(), 724);
    // The media list's resize centres the log button over it.
    EXPECT_EQ(w.Bounds(w.LogButton()), QRect(251 + (950 - 100) / 2, 17, 100, 20));

    // Going back to the first size shows that nothing drifts: a rounding error or an anchor
    // applied twice would leave controls beside their design corner.
    w.setContentSize(QSize(920, 641));
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Row* row = MainWindowForm::find(QLatin1String(c.name));
        const QRect r = w.Bounds(widget(w, c.name));
        EXPECT_EQ(r.topLeft(), row->bounds.topLeft());
        EXPECT_EQ(r.height(), row->bounds.height());
    }
    // The division drops the half pixel: 571 / 2 is 285, so the button starts at 536.
    EXPECT_EQ(w.Bounds(w.LogButton()).topLeft(), QPoint(251 + (671 - 100) / 2, 17));

    // A control moved by code keeps the move through a resize.
    w.SetLeft(w.TransferButton(), 300);
    // Only the left edge was moved, so 300 must stay while the top still follows the bottom edge,
    // 576 to 835 and back.
    w.setContentSize(QSize(1200, 900));
    EXPECT_EQ(w.Bounds(w.TransferButton()).topLeft(), QPoint(300, 835));
    w.setContentSize(QSize(920, 641));
    EXPECT_EQ(w.Bounds(w.TransferButton()).topLeft(), QPoint(300, 576));
}

TEST_F(MainWindowFormTest, HiddenWindowFollowsResizesAtOnce) {
    MainWindow w;
    // The window is never shown here. Qt holds back the resize event of a hidden widget until it
    // is shown, so a layout that relied on that event alone would still have the old rectangles.
    w.setContentSize(QSize(1000, 700));
    EXPECT_EQ(w.Bounds(w.ContentPanel()), QRect(251, 206, 751, 318));
    // The height grew by 700 - 641 = 59, and 576 + 59 is 635.
    EXPECT_EQ(w.Bounds(w.TransferButton()).top(), 635);
}

TEST_F(MainWindowFormTest, LaterControlsCoverEarlierOnes) {
    MainWindow w;
    w.show();
    // childAt gives the innermost visible child at a point, which may be a viewport inside the
    // control. It passes over hidden widgets, so the window has to be shown first.
    auto topAt = [&](QPoint p) { return w.contentArea()->childAt(p); };
    // Climbs from the widget that was hit to its parents, so a hit on any inner part counts for
    // the control. A null hit gives false.
    auto isOrIn = [](QWidget* hit, QWidget* control) {
        for (QWidget* x = hit; x; x = x->parentWidget())
            if (x == control) return true;
        return false;
    };
    // The content panel grown down over the option rows hides them.
    const QPoint prefixCentre = w.Bounds(w.PlaylistPrefix()).center();
    // Makes sure the checkbox can be reached at this point before the panel grows; otherwise the
    // next check would prove nothing.
    EXPECT_TRUE(isOrIn(topAt(prefixCentre), w.PlaylistPrefix()));
    // From its top at 206 the panel now reaches down to row 547, over both option rows tested
    // next.
    w.SetHeight(w.ContentPanel(), 548 - 206);
    EXPECT_TRUE(isOrIn(topAt(prefixCentre), w.ContentPanel()));
    EXPECT_TRUE(isOrIn(topAt(w.Bounds(w.ShowSmartPlaylists()).center()), w.ContentPanel()));

    // The parked Eject button lies behind the device list.
    w.ButtonEjectiPod()->setVisible(true);
    EXPECT_TRUE(isOrIn(topAt(w.Bounds(w.ButtonEjectiPod()).center()), w.DevicePopup()));

    // The splitter lies over the boundary of both columns, but takes the pointer only on
    // the strip around its line; beside it the columns get their clicks.
    EXPECT_TRUE(isOrIn(topAt(QPoint(249, 400)), w.SideSplitter()));
    // The splitter is 21 pixels wide from x 245, so 248 and 262 lie within its rectangle too and
    // must still reach what is beside the line. Of the points tried, 249 and 252 belong to it.
    EXPECT_TRUE(isOrIn(topAt(QPoint(252, 400)), w.SideSplitter()));
    EXPECT_TRUE(isOrIn(topAt(QPoint(248, 400)), w.CategoryView()));
    EXPECT_FALSE(isOrIn(topAt(QPoint(262, 400)), w.SideSplitter()));
    EXPECT_TRUE(isOrIn(topAt(QPoint(240, 400)), w.CategoryView()));
    EXPECT_TRUE(isOrIn(topAt(QPoint(270, 400)), w.ContentView()));
}

// The first fields are settings stored before the window is built, the last two what it must then
// show. In pathLabel an empty string and a null one differ: empty means that the label was
// cleared, null that no handler touched it.
struct StartCase {
    const char* label;
    QString syncMode;
    QString targetPath;
    bool onlyMissing, smart, prefix, grey;
    int targetRow;
    QString pathLabel;  // null: the design text stays
};

TEST_F(MainWindowFormTest, OpenHandlersTurnSettingsIntoTheStartingState) {
    const QString lib = QStringLiteral("iTunes Library");
    const StartCase cases[] = {
        {"iTunes", lib, QStringLiteral("init"), true, false, false, false, 0, QStringLiteral("")},
        {"metadata only", QStringLiteral("iTunes Library, Meta Data Only"), QStringLiteral("Vol:x:"), false, true, true,
         true, 0, QStringLiteral("")},
        {"folder", QStringLiteral("Folder"), QStringLiteral("NoSuchVolume:Media:Music:"), true, true, false, true, 1,
         QStringLiteral(":  NoSuchVolume/Media/Music/")},
        {"folder not chosen", QStringLiteral("Folder"), QStringLiteral("init"), false, false, true, false, 1, QString()},
        // Row 0's handling runs and empties the label.
        {"unknown mode", QStringLiteral("Elsewhere"), QStringLiteral("Vol:x:"), true, false, false, false, 0,
         QStringLiteral("")},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.label);
        // All settings are written before the window exists, because its constructor reads them.
        // Each case builds a new window for the same reason.
        prefs->setSyncMode(c.syncMode);
        prefs->setTargetFolderPath(c.targetPath);
        prefs->setShowOnlyMissingContent(c.onlyMissing);
        prefs->setShowSmartPlaylists(c.smart);
        prefs->setPrefixPlaylistNames(c.prefix);
        prefs->setShowExistingItemsInGreyF(c.grey);
        MainWindow w;
        EXPECT_EQ(w.TransferOnlyMissingItems()->isChecked(), c.onlyMissing);
        EXPECT_EQ(w.ShowSmartPlaylists()->isChecked(), c.smart);
        EXPECT_EQ(w.PlaylistPrefix()->isChecked(), c.prefix);
        EXPECT_EQ(w.PlaylistPrefixText()->isEnabled(), c.prefix);
        // Ends the test if rows are missing, since the texts and tags below are read by position.
        ASSERT_EQ(w.TransferTarget()->ListCount(), 3);
        EXPECT_EQ(w.TransferTarget()->itemText(2), QStringLiteral("Choose Folder..."));
        EXPECT_EQ(w.TransferTarget()->RowTag(1), QStringLiteral("Folder"));
        // The popup's own index and the one Qt keeps must agree, or the list would show another
        // row than the code works with.
        EXPECT_EQ(w.TransferTarget()->ListIndex(), c.targetRow);
        EXPECT_EQ(w.TransferTarget()->currentIndex(), c.targetRow);
        // isNull tells the two kinds of empty apart. In the folder case the colons of
        // NoSuchVolume:Media:Music: become slashes in the label.
        const QString expectedPath =
            c.pathLabel.isNull() ? QStringLiteral("Macintosh HD/Users/Music/iTunes/iTunes Media/") : c.pathLabel;
        EXPECT_EQ(w.TargetPathLabel()->text(), expectedPath);
        // The caption names what a click would do, not the present state: with existing items
        // shown in grey it offers to hide them.
        EXPECT_EQ(w.ShowInITunesButton()->text(),
                  c.grey ? QStringLiteral("Hide Items in iTunes") : QStringLiteral("Show Items in iTunes"));
        // The button is usable only while the list is limited to missing items, whatever the grey
        // setting is.
        EXPECT_EQ(w.ShowInITunesButton()->isEnabled(), c.onlyMissing);
    }
}

// The way back: a click on an option box is its setting, in the file at once.
TEST_F(MainWindowFormTest, ClickingAnOptionStoresItsSetting) {
    // Pairs a checkbox with the Prefs getter for its setting. As a member pointer the getter can
    // be called both on the live settings and on those read back from the file.
    struct Case {
        const char* box;
        bool (Prefs::*stored)() const;
    };
    const Case cases[] = {
        {"TransferOnlyMissingItems", &Prefs::showOnlyMissingContent},
        {"ShowSmartPlaylists", &Prefs::showSmartPlaylists},
        {"PlaylistPrefix", &Prefs::prefixPlaylistNames},
    };
    MainWindow w;
    for (const Case& c : cases) {
        auto* box = w.findChild<QCheckBox*>(QString::fromLatin1(c.box));
        ASSERT_TRUE(box) << c.box;
        ASSERT_TRUE(box->isEnabled()) << c.box;
        // Two clicks cover both directions from whatever state the box starts in, and leave the
        // setting as it was.
        for (int click = 0; click < 2; ++click) {
            box->click();
            const bool ticked = box->isChecked();
            EXPECT_EQ((*prefs.*c.stored)(), ticked) << c.box;
            // A second Prefs object knows only what is in the file, so this fails if the click
            // changed the setting in memory alone.
            Prefs reread;
            ASSERT_TRUE(reread.PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
            EXPECT_EQ((reread.*c.stored)(), ticked) << c.box << " read again";
        }
    }
}

TEST_F(MainWindowFormTest, StartingStateHidesParksAndDisables) {
    MainWindow w;
    for (const Row& row : MainWindowForm::allRows()) {
        // isHidden tells whether the control itself was hidden. isVisible would be false for every
        // control here, because the window has not been shown.
        if (row.kind == Kind::HelpButton) {
            EXPECT_TRUE(widget(w, row.name)->isHidden()) << row.name;
        }
    }
    EXPECT_TRUE(w.ButtonEjectiPod()->isHidden());
    EXPECT_TRUE(w.DeviceReadProgress()->isHidden());
    EXPECT_EQ(w.Top(w.ButtonEjectiPod()), w.Top(w.DevicePopup()));
    EXPECT_EQ(w.Top(w.DeviceReadProgress()), 92);
    EXPECT_TRUE(w.TransferStatusGroup()->isHidden());
    // Parked past the right edge: at the starting size its left must be 920 or more.
    EXPECT_GE(w.Left(w.TransferStatusGroup()), w.contentSize().width());
    EXPECT_TRUE(w.CancelButton()->isHidden());
    // The parked button may begin on the last row: with a height of 641 a top of 640 still passes.
    EXPECT_GE(w.Top(w.CancelButton()), w.contentSize().height() - 1);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isDefault());
    EXPECT_FALSE(w.SearchText()->isEnabled());
    EXPECT_EQ(w.SearchText()->placeholderText(), QStringLiteral("Search selection..."));
    EXPECT_TRUE(w.CountLabel()->text().isEmpty());
    EXPECT_EQ(w.VolumeSlider()->Value(), 10000);
    EXPECT_EQ(w.CategoryView()->property("NodeHeight").toInt(), 22);
    EXPECT_EQ(w.ButtonTurnOffiTunesSync()->text(), QStringLiteral("Turn Off iTunes' Device Sync"));
    EXPECT_EQ(w.DevicePopup()->ListCount(), 0);
    EXPECT_TRUE(w.OptionsPaneSeparator()->isHidden());
    EXPECT_EQ(w.CategoryView()->palette().color(QPalette::Base), QColor(0x40, 0x40, 0x40));
}

TEST_F(MainWindowFormTest, SeparatorsFollowTheSystemVersion) {
    // Both sides of the change at 10.10 are covered. The versions have to be compared number by
    // number: as plain text "10.9.5" would sort after "10.10.3", although it is the older one.
    const struct {
        const char* version;
        bool hidden;
    } cases[] = {{"10.10.3", true}, {"10.11", true}, {"10.9.5", false}, {"10.6.8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The override has to come before the window, which decides about its separators while it
        // is built.
        SystemEnvironment::setOSVersionOverride(QLatin1String(c.version));
        MainWindow w;
        EXPECT_EQ(w.TransferSeparator()->isHidden(), c.hidden);
        EXPECT_EQ(w.ToolbarSeparator()->isHidden(), c.hidden);
        EXPECT_FALSE(w.DeviceAreaSeparator()->isHidden());
    }
}

TEST_F(MainWindowFormTest, OnlyTheVolumeAndDebugTimersRunAfterCreation) {
    MainWindow w;
    for (const Row& row : MainWindowForm::allRows()) {
        // Rows that are no AppTimer give null here and are skipped.
        auto* t = qobject_cast<AppTimer*>(w.control(QLatin1String(row.name)));
        if (!t) continue;
        // The name is a plain character pointer, so it is compared through std::string; == on two
        // pointers would compare addresses.
        const bool running = row.name == std::string("VolumesTimer") || row.name == std::string("DebugTimer");
        EXPECT_EQ(t->mode(), running ? AppTimer::ModeMultiple : AppTimer::ModeOff) << row.name;
        // The period is checked for stopped timers too, so that starting one later needs only its
        // mode.
        EXPECT_EQ(t->period(), row.period) << row.name;
    }
    EXPECT_FALSE(w.SearchThread()->running());

    // The flag is shared by the whole process, so its value is kept and put back at the end for
    // the tests that follow.
    const bool release = ExceptionReporter::gReleaseF();
    ExceptionReporter::setGReleaseF(false);
    // The timer's handler decides whether it goes on: outside a release it leaves the timer
    // running, in a release it switches it off at its first run.
    w.DebugTimer()->fireNow();
    EXPECT_EQ(w.DebugTimer()->mode(), AppTimer::ModeMultiple);
    ExceptionReporter::setGReleaseF(true);
    w.DebugTimer()->fireNow();
    EXPECT_EQ(w.DebugTimer()->mode(), AppTimer::ModeOff);
    ExceptionReporter::setGReleaseF(release);
}

TEST_F(MainWindowFormTest, OpenPassRunsTheOpenHandlersInCreationOrder) {
    // The expected order comes from the table: row by row, and within a row in the order of its
    // events. Moving a row therefore moves the expected handler too.
    QStringList expected;
    for (const Row& row : MainWindowForm::allRows())
        for (const char* ev : row.events) {
            const std::string e(ev);
            if (e == "Open" || e == "ControlCreated" || e == "InitialPosition")
                expected << MainWindowForm::handlerName(row, ev);
        }
    // Has to exist before the window, since these handlers run inside the constructor.
    Trace trace;
    MainWindow w;
    // The trace may hold handlers of other events as well, so the calls are filtered by their
    // ending before the order is compared.
    QStringList opening;
    for (const QString& call : trace.calls)
        if (call.endsWith(QLatin1String("_Open")) || call.endsWith(QLatin1String("_ControlCreated")) ||
            call.endsWith(QLatin1String("_InitialPosition")))
            opening << call;
    EXPECT_EQ(opening, expected);
    // Two empty lists would be equal, so this keeps the test from passing without having compared
    // a handler.
    ASSERT_FALSE(expected.isEmpty());
}

// Sends the synthetic event of one bound event to its control.
void synthesize(MainWindow& w, QObject* obj, const QString& event) {
    // One branch runs for each event name. A name without a branch sends nothing, so a new kind of
    // event shows up in the calling test as a handler that was not reached.
    auto* widget = qobject_cast<QWidget*>(obj);
    auto* view = qobject_cast<QAbstractItemView*>(obj);
    // Item views take mouse and wheel input through their viewport, so those events go there and
    // not to the view itself.
    QWidget* target = view ? view->viewport() : widget;
    if (event == QLatin1String("Action")) {
        if (auto* t = qobject_cast<AppTimer*>(obj)) {
            // Runs the timer at once, so the test does not depend on its period.
            t->fireNow();
        } else if (auto* b = qobject_cast<QAbstractButton*>(obj)) {
            // click does nothing on a disabled button, and some of the buttons start out disabled.
            b->setEnabled(true);
            b->click();
        }
    } else if (event == QLatin1String("Change")) {
        auto* p = qobject_cast<PopupMenu*>(obj);
        while (p->ListCount() < 2) p->AddRow(QStringLiteral("row"), QStringLiteral("row"));
        // Choosing the current row again is no change, so the other one of rows 0 and 1 is taken;
        // the loop before it makes sure that both exist.
        p->setListIndex(p->ListIndex() == 1 ? 0 : 1);
    } else if (event == QLatin1String("MouseEnter")) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(widget, &e);
    } else if (event == QLatin1String("MouseExit")) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(widget, &e);
    } else if (event == QLatin1String("GotFocus") || event == QLatin1String("LostFocus")) {
        // The event is sent straight to the control, so the result does not depend on which window
        // is active.
        QFocusEvent e(event == QLatin1String("GotFocus") ? QEvent::FocusIn : QEvent::FocusOut);
        QApplication::sendEvent(widget, &e);
    } else if (event == QLatin1String("KeyDown")) {
        widget->setEnabled(true);
        QTest::keyClick(widget, Qt::Key_A);
    } else if (event == QLatin1String("Paint")) {
        (void)widget->grab();
    } else if (event == QLatin1String("MouseDown") || event == QLatin1String("AfterMouseDown") ||
               event == QLatin1String("NodeMouseDown")) {
        widget->setEnabled(true);
        QTest::mousePress(target, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(3, 3));
        // The press may have opened the list. It is closed again so that it does not catch the
        // input meant for the controls that follow, and the queued events are then handled before
        // the caller reads the trace.
        if (auto* p = qobject_cast<PopupMenu*>(obj)) p->hidePopup();
        QCoreApplication::processEvents();
    } else if (event == QLatin1String("TextChange")) {
        // Qt reports a text change only if the text differs, so this works for a field that does
        // not already hold "abc".
        qobject_cast<QLineEdit*>(obj)->setText(QStringLiteral("abc"));
    } else if (event == QLatin1String("SelectionChanged") && qobject_cast<MediaGrid*>(obj)) {
        auto* grid = qobject_cast<MediaGrid*>(obj);
        // An empty grid has nothing to select, so it gets one row around a blank item first.
        if (grid->Rows() == 0) {
            std::vector<std::unique_ptr<GridRow>> rows;
            rows.push_back(std::make_unique<GridRow>(std::make_shared<MediaItem>()));
            grid->gridModel().append(std::move(rows));
        }
        view->selectionModel()->select(grid->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    } else if (event == QLatin1String("SelectionChanged")) {
        if (auto* grid = qobject_cast<MediaGrid*>(obj)) {
            grid->gridModel().setHeaders({QStringLiteral("Name")});
            std::vector<std::unique_ptr<GridRow>> rows;
            rows.push_back(std::make_unique<GridRow>());
            if (grid->gridModel().rows() == 0) grid->gridModel().append(std::move(rows));
        } else if (auto* model = qobject_cast<SidebarModel*>(view->model()); model && model->rowCount() == 0) {
            // The tree is still empty at this point; one row with a blank playlist gives the
            // selection something to take.
            SidebarRow row;
            row.playlist = std::make_shared<Playlist>();
            model->setRows({row});
        }
        view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    } else if (event == QLatin1String("OnVScoll") || event == QLatin1String("OnHScoll")) {
        QScrollBar* bar = event == QLatin1String("OnVScoll") ? view->verticalScrollBar() : view->horizontalScrollBar();
        // With few rows a scroll bar has no range and would clamp a new value to 0 without a
        // signal. The range makes room, and switching between 7 and 8 makes sure that the value
        // really changes.
        bar->setRange(0, 50);
        bar->setValue(bar->value() == 7 ? 8 : 7);
    } else if (event == QLatin1String("ControlResized")) {
        // Widens the control by a pixel and takes it back, so the resize is reported but later
        // events meet the control at its old width.
        w.SetWidth(widget, widget->width() + 1);
        w.SetWidth(widget, widget->width() - 1);
    } else if (event == QLatin1String("MouseWheel")) {
        // An angle of -120 is one notch of a usual mouse wheel, turned down.
        QWheelEvent e(QPointF(3, 3), QPointF(3, 3), QPoint(), QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(target, &e);
    } else if (event == QLatin1String("CellDblClick")) {
        QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(3, 3));
    } else if (event == QLatin1String("SplitterMoved") || event == QLatin1String("MouseUp")) {
        // A whole drag of 10 pixels to the right. In the splitter x 5 is x 250 of the window while
        // it stands at 245, which is on the strip that takes the pointer.
        QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(5, 100));
        QTest::mouseMove(widget, QPoint(15, 100));
        QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(15, 100));
    } else if (event == QLatin1String("ChangeMouseCursor")) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(widget, &e);
    } else if (event == QLatin1String("Run")) {
        auto* t = qobject_cast<FormThread*>(obj);
        // Starts the thread and waits for its end, so it does not run on into the checks that
        // follow. A failed ASSERT here leaves only this helper, not the calling test.
        t->Run();
        ASSERT_TRUE(QTest::qWaitFor([t] { return !t->running(); }, 30000));
    }
}

TEST_F(MainWindowFormTest, EveryBoundEventReachesItsHandler) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Created after the window, so it holds no calls from the construction.
    Trace trace;
    // Construction-time and focus-driven events are covered by their own tests.
    const std::set<std::string> skipped{"Open", "ControlCreated", "InitialPosition", "EnableMenuItems", "MouseDrag"};
    int checked = 0;
    for (const Row& row : MainWindowForm::allRows()) {
        QObject* obj = w.control(QLatin1String(row.name));
        for (const char* ev : row.events) {
            if (skipped.count(ev)) continue;
            const QString handler = MainWindowForm::handlerName(row, ev);
            SCOPED_TRACE(handler.toStdString());
            // Separates two kinds of failure: a handler that was never registered stops here, one
            // that is registered but not reached fails below.
            ASSERT_TRUE(w.hasHandler(handler));
            // Cleared before each event, so a call left from an earlier one cannot count for this
            // one.
            trace.calls.clear();
            synthesize(w, obj, QLatin1String(ev));
            // Looks for the handler among all the calls, because one piece of input may run
            // several: a mouse press, for example, can also move the focus.
            EXPECT_TRUE(trace.calls.contains(handler)) << trace.calls.join(QLatin1Char(' ')).toStdString();
            ++checked;
        }
    }
    // The total guards the table itself: an event lost from a row would otherwise just leave one
    // check fewer.
    EXPECT_EQ(checked, 88);  // every bound event but the skipped kinds
}

TEST_F(MainWindowFormTest, FocusReachesEnableMenuItems) {
    MainWindow w;
    w.show();
    w.activateWindow();
    // Qt hands out the focus only within the active window, so setFocus would not reach the
    // handlers before that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Trace trace;
    // The search field starts disabled, and a disabled widget cannot take the focus.
    w.SearchText()->setEnabled(true);
    const struct {
        QWidget* widget;
        const char* handler;
    } cases[] = {{w.CategoryView(), "CategoryView_EnableMenuItems"},
                 {w.ContentView(), "ContentView_EnableMenuItems"},
                 {w.SearchText(), "SearchText_EnableMenuItems"}};
    for (const auto& c : cases) {
        trace.calls.clear();
        c.widget->setFocus();
        QCoreApplication::processEvents();
        EXPECT_TRUE(trace.calls.contains(QLatin1String(c.handler))) << c.handler;
    }
}

TEST_F(MainWindowFormTest, MouseDownAnsweredTrueConsumesThePress) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Trace trace;
    // A pressed canvas whose MouseDown answers false lets the drag pass by.
    QTest::mousePress(w.PlayStopCanvas(), Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseMove(w.PlayStopCanvas(), QPoint(6, 6));
    QTest::mouseRelease(w.PlayStopCanvas(), Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_TRUE(trace.calls.contains(QStringLiteral("PlayStopCanvas_MouseDown")));

    // The device list does not open while a device change is under way.
    trace.calls.clear();
    // dispatch takes the handler's name and gives back its answer, so the false can be read
    // without sending a press.
    const FormEvent e{w.DevicePopup()};
    EXPECT_FALSE(w.dispatch(QStringLiteral("DevicePopup_MouseDown"), e));
}

// The names follow a pattern: the button is the control's name with HelpButton added, the topic
// the same name with an underscore. The width belongs to the topic's help display and differs
// between topics.
struct HelpCase {
    const char* button;
    const char* topic;
    int width;
};

TEST_F(MainWindowFormTest, HelpButtonsOpenTheirTopicThroughTheSeam) {
    MainWindow w;
    QList<QPair<QString, int>> opened;
    // Takes the place of the opener, so a click only records the topic and width it asked for.
    MainWindow::setHelpTagOpener([&](const QString& topic, int width) { opened.append({topic, width}); });
    const HelpCase cases[] = {
        {"ButtonEjectiPodHelpButton", "ButtonEjectiPod_", 310},
        {"TransferOnlyMissingItemsHelpButton", "TransferOnlyMissingItems_", 420},
        {"TransferButtonHelpButton", "TransferButton_", 400},
        {"TransferTargetHelpButton", "TransferTarget_", 400},
        {"ShowSmartPlaylistsHelpButton", "ShowSmartPlaylists_", 250},
        {"PlaylistPrefixHelpButton", "PlaylistPrefix_", 400},
        {"ButtonTurnOffiTunesSyncHelpButton", "ButtonTurnOffiTunesSync_", 370},
        {"ContentViewHelpButton", "ContentView_", 400},
        {"CategoryViewHelpButton", "CategoryView_", 520},
        {"LogViewHelpButton", "LogView_", 250},
    };
    int helpRows = 0;
    for (const Row& row : MainWindowForm::allRows()) helpRows += row.kind == Kind::HelpButton;
    // The number of help rows must equal the number of cases, so a help button added to the form
    // fails here until it gets a case.
    EXPECT_EQ(helpRows, int(std::size(cases)));
    for (const HelpCase& c : cases) {
        opened.clear();
        auto* b = qobject_cast<HelpButton*>(w.control(QLatin1String(c.button)));
        ASSERT_NE(b, nullptr) << c.button;
        EXPECT_EQ(b->toolTip().contains(QStringLiteral("Click me to get help")), true);
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
        // Works although the help buttons start hidden: click needs a button to be enabled, not
        // visible.
        b->click();
        ASSERT_EQ(opened.size(), 1) << c.button;
        EXPECT_EQ(opened[0].first, QLatin1String(c.topic));
        EXPECT_EQ(opened[0].second, c.width);
    }
}

TEST_F(MainWindowFormTest, OutsideTextShowsLiterally) {
    // If this were shown as rich text, the tags would vanish from what the user sees, so finding
    // them whole proves that they were taken literally.
    const QString markup = QStringLiteral("<b>x</b><img src=x>");
    prefs->setSyncMode(QStringLiteral("Folder"));
    prefs->setTargetFolderPath(QStringLiteral("Vol") + markup + QStringLiteral(":"));
    MainWindow w;
    EXPECT_EQ(w.TargetPathLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(w.TargetPathLabel()->text().contains(markup));

    w.DevicePopup()->AddRow(markup, QStringLiteral("id"));
    EXPECT_EQ(w.DevicePopup()->Text(), markup);
    EXPECT_EQ(w.DevicePopup()->currentText(), markup);

    // Tool tips: Qt would take this text for rich text; the helper keeps it literal.
    ASSERT_TRUE(Qt::mightBeRichText(markup));
    // The document renders HTML as a tool tip would, and toPlainText gives back what the reader
    // would see. The escaped markup must come out unchanged.
    QTextDocument doc;
    doc.setHtml(plainToolTip(markup));
    EXPECT_EQ(doc.toPlainText(), markup);
    // The ampersand must not start an entity, and the line break must survive, although HTML would
    // fold it into a space.
    doc.setHtml(plainToolTip(QStringLiteral("a & b\nc")));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a & b\nc"));

    // Covers every label in the content area, so a label added later has to be set to plain text
    // too.
    for (QLabel* l : w.contentArea()->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
}

TEST_F(MainWindowFormTest, PopupChangesOnlyOnRealSelectionChanges) {
    MainWindow w;
    Trace trace;
    PopupMenu* p = w.DevicePopup();
    p->AddRow(QStringLiteral("No device connected"), QStringLiteral("No device connected"));
    // The first row added becomes the selected one by itself, and this must not count as a change
    // either.
    EXPECT_EQ(p->ListIndex(), 0);
    p->AddRow(QStringLiteral("iPod"), QStringLiteral("id1"));
    EXPECT_TRUE(trace.calls.isEmpty());  // adding rows is no change
    p->setListIndex(0);
    EXPECT_TRUE(trace.calls.isEmpty());  // the same row again
    p->setListIndex(1);
    EXPECT_EQ(trace.calls, QStringList{QStringLiteral("DevicePopup_Change")});
    // The wheel does not switch devices.
    QWheelEvent e(QPointF(3, 3), QPointF(3, 3), QPoint(), QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    // One notch up from row 1 would move an ordinary QComboBox to row 0, so a popup that took the
    // wheel would show up in the index and in the trace.
    QApplication::sendEvent(p, &e);
    EXPECT_EQ(p->ListIndex(), 1);
    EXPECT_EQ(trace.calls.size(), 1);
}

TEST_F(MainWindowFormTest, NewWindowStartsWithTheClassValues) {
    MainWindow w;
    EXPECT_EQ(w.LastHScrollValue, 1);
    EXPECT_FALSE(w.ScanRunning());
    EXPECT_FALSE(w.PreviewPlaying());
    EXPECT_FALSE(w.positionRestored());
    EXPECT_FALSE(w.logViewExpanded());
    EXPECT_FALSE(w.logPaneHidden());
    EXPECT_FALSE(w.deviceChanging());
    // The one lookup here that a new window does not have yet, unlike the four checked next; code
    // that uses it has to expect that.
    EXPECT_FALSE(w.hasNodeByPlaylist());
    EXPECT_TRUE(w.hasRowByItem());
    EXPECT_TRUE(w.hasScrollByPlaylist());
    EXPECT_TRUE(w.hasSearchResult());
    EXPECT_TRUE(w.hasFullScreenDelegate());
    // Starts out pointing at a real button, not at null.
    EXPECT_EQ(w.CurrentHelpButton, w.ContentViewHelpButton());
    EXPECT_EQ(MainWindow::ChooseFolderText(), QStringLiteral("Choose Folder..."));
}

TEST_F(MainWindowFormTest, SeamsAreSetWhenBuiltAndClearedOnDestruction) {
    // Declared outside the block so that it outlives the window, like a reader that still holds
    // the display when the window closes.
    std::shared_ptr<ReadDisplay> held;
    {
        MainWindow w;
        held = ReaderCommon::readDisplay();
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->DatabaseReadTimer(), w.DatabaseReadTimer());
        // These are static pointers to timers the window owns, so they must be cleared with it, as
        // checked after the block.
        EXPECT_EQ(MediaDevice::DatabaseDoneTimer.load(), w.DatabaseDoneTimer());
        EXPECT_EQ(MediaDevice::TransferDoneTimer.load(), w.TransferDoneTimer());
        held->DeviceReadProgress_set(40);
        EXPECT_EQ(w.DeviceReadProgress()->value(), 40);
        EXPECT_EQ(w.DeviceReadProgress()->maximum(), 100);
        held->CountLabel_SetText(QStringLiteral("Reading..."), true);
        // Lets the event loop run first, so the check also holds if the text reaches the label
        // through a queued call.
        QCoreApplication::processEvents();
        EXPECT_EQ(w.CountLabel()->text(), QStringLiteral("Reading..."));
    }
    EXPECT_EQ(ReaderCommon::readDisplay(), nullptr);
    EXPECT_EQ(MediaDevice::DatabaseDoneTimer.load(), nullptr);
    EXPECT_EQ(MediaDevice::TransferDoneTimer.load(), nullptr);
    // A reader still holding the display reaches nothing of the freed window.
    EXPECT_EQ(held->DatabaseReadTimer(), nullptr);
    // Calls through the kept display must do nothing now that its window has gone. The event loop
    // runs once more so that anything they might have queued for the old label would show here.
    held->DeviceReadProgress_set(10);
    held->CountLabel_SetText(QStringLiteral("late"), false);
    QCoreApplication::processEvents();

    // Makes the construction fail at LogView. C++ does not run the destructor of an object whose
    // constructor throws, so what was set up to that point has to be undone in another way.
    MainWindow::setBuildFaultForTests(QStringLiteral("LogView"));
    EXPECT_THROW(MainWindow broken, RuntimeException);
    EXPECT_EQ(ReaderCommon::readDisplay(), nullptr);
    EXPECT_EQ(MediaDevice::DatabaseDoneTimer.load(), nullptr);
}

// The same inventory with every logical pixel drawn as two device pixels.
TEST_F(MainWindowFormTest, InventoryHoldsAtScaleFactorTwo) {
    // Qt reads the scale factor when the application starts, so the scaled run needs a process of
    // its own. Where the variable is already set, the other tests run scaled anyway.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) GTEST_SKIP() << "already scaled";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    // The offscreen platform lets the child run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the inventory and anchor tests; the colon
    // separates the two names in the filter.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainWindowFormTest.InventoryFollowsTheThreeStepsInCreationOrder:"
                                "MainWindowFormTest.AnchorsFollowTheWindowBothWaysAndKeepRunTimeMoves")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A filter that matches nothing also ends with exit code 0, so the output has to name the two
    // passed tests. Renaming either test means changing the filter as well.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << out.toStdString();
}

}  // namespace
