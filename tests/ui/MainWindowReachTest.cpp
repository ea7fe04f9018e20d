// What a new user meets on the main window and its companions: every control can be
// reached where it is drawn, the corner button keeps its corner through resizes and
// splitter moves, help buttons go when the pointer leaves, a maximised window stores the
// bounds it returns to, and the companion windows open over the main window and close
// with Escape and Ctrl+W.
#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include "support/EventDrain.h"
#include "MainWindowTestSupport.h"
#include "ui/widgets/CompanionWindows.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/DiagnosticsWindow.h"
#include "ui/windows/HelpTagWindow.h"
#include "ui/windows/PreferencesWindow.h"

using namespace mainwindowtest;

namespace {

struct RecordingController : AppController {
    QStringList calls;
    void RequestScan(const QString&) override {}
    void ShowDiagnosticsWindow() override { calls << QStringLiteral("Diagnostics"); }
    void ShowToolsWindow() override { calls << QStringLiteral("Tools"); }
    void ShowTransferWizard() override { calls << QStringLiteral("Wizard"); }
};

class MainWindowReach : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        Globals::Controller = &controller;
        App::IsActive = true;
        prefs->setSplitterPosition(QStringLiteral("245"));
    }
    void TearDown() override {
        Globals::Controller = nullptr;
        WindowFixture::TearDown();
    }
    RecordingController controller;
};

// The middle of a rectangle and a point 2 pixels inside each of its edges.
QList<QPoint> probes(const QRect& r) {
    const QPoint c = r.center();
    return {c, {r.left() + 2, c.y()}, {r.right() - 2, c.y()}, {c.x(), r.top() + 2}, {c.x(), r.bottom() - 2}};
}

// Where a check box takes clicks: its box and its caption, not the empty rest of its row.
QRect clickArea(const QCheckBox* box) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    opt.iconSize = box->iconSize();
    return box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &opt, box);
}

}  // namespace

TEST_F(MainWindowReach, ShowInITunesButtonKeepsItsCornerThroughResizesAndSplitterMoves) {
    MainWindow w;
    w.show();
    QPushButton* button = w.ShowInITunesButton();
    const QRect list = w.Bounds(w.ContentView());
    const QRect placed = w.Bounds(button);
    const int toRight = list.right() - placed.right(), toBottom = list.bottom() - placed.bottom();
    const struct {
        const char* step;
        QSize size;
        int splitter;
    } steps[] = {
        {"design", {920, 641}, 245},         {"wide", {1440, 876}, 245},    {"splitter right", {1440, 876}, 700},
        {"narrower", {1000, 700}, 700},      {"splitter left", {1000, 700}, 210}, {"smallest", {920, 640}, 300},
        {"tall", {1100, 1000}, 245},         {"back to design", {920, 641}, 245},
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const QRect b = w.Bounds(button);
        const QRect l = w.Bounds(w.ContentView());
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(QRect(QPoint(0, 0), w.contentSize()).contains(b))
            << b.x() << "," << b.y() << " " << b.width() << "x" << b.height() << " in " << w.contentSize().width();
        EXPECT_EQ(l.right() - b.right(), toRight);
        EXPECT_EQ(l.bottom() - b.bottom(), toBottom);
        EXPECT_EQ(b.size(), placed.size());
        // In front of the list, and taking the clicks on its middle.
        QWidget* front = w.contentArea()->childAt(b.center());

        EXPECT_EQ(front, button) << (front ? front->metaObject()->className() : "none") << " "
                                 << (front ? front->objectName().toStdString() : "");
    };
    for (const auto& s : steps) {
        w.setContentSize(s.size);
        QApplication::processEvents();
        w.SideSplitter()->setPosition(s.splitter);
        QApplication::processEvents();
        check(s.step);
    }
    // The window's own maximise and restore, and a drag of the splitter with the mouse.
    w.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 5000));
    QApplication::processEvents();
    check("maximised");
    QWidget* s = w.SideSplitter();
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(5, 300));
    QTest::mouseMove(s, QPoint(-25, 300));
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(-25, 300));
    QApplication::processEvents();
    check("dragged while maximised");
    w.showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMaximized(); }, 5000));
    QApplication::processEvents();
    check("restored");
}

TEST_F(MainWindowReach, NothingLiesOverAControlWhereItIsDrawn) {
    MainWindow w;
    w.show();
    QApplication::processEvents();
    QWidget* surface = w.contentArea();
    const std::vector<QObject*>& order = w.controlsInOrder();
    auto rank = [&](const QWidget* c) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == c) return int(i);
        return -1;
    };
    // The form control a widget belongs to (itself, or the control that holds it).
    auto owner = [&](QWidget* hit) -> QWidget* {
        for (QWidget* x = hit; x && x != surface; x = x->parentWidget())
            if (rank(x) >= 0) return x;
        return nullptr;
    };
    int probed = 0;
    for (QObject* o : order) {
        auto* c = qobject_cast<QWidget*>(o);
        if (!c || !c->isVisibleTo(&w) || c == w.SideSplitter()) continue;
        QRect area = w.Bounds(c);
        if (auto* box = qobject_cast<QCheckBox*>(c)) area = clickArea(box).translated(area.topLeft());
        area &= QRect(QPoint(0, 0), w.contentSize());
        if (area.width() < 6 || area.height() < 6) continue;
        for (const QPoint& p : probes(area)) {
            QWidget* hit = owner(surface->childAt(p));
            ++probed;
            if (hit == c || (hit && c->isAncestorOf(hit))) continue;
            // Only a control that the form puts in front, and that draws itself there, may cover it.
            const bool drawnInFront = hit && rank(hit) > rank(c) && hit != w.SideSplitter();
            EXPECT_TRUE(drawnInFront) << c->objectName().toStdString() << " at " << p.x() << "," << p.y()
                                      << " lies under " << (hit ? hit->objectName().toStdString() : "nothing");
        }
    }
    EXPECT_GT(probed, 100);

    // Clicks at the middle and edges of the controls with an action reach that action.
    w.TransferButton()->setEnabled(true);
    Trace trace;
    const struct {
        QWidget* control;
        const char* handler;
    } actions[] = {
        {w.TransferOnlyMissingItems(), "TransferOnlyMissingItems_Action"},
        {w.ShowSmartPlaylists(), "ShowSmartPlaylists_Action"},
        {w.PlaylistPrefix(), "PlaylistPrefix_Action"},
        {w.TransferButton(), "TransferButton_Action"},
        {w.WizardButton(), "WizardButton_Action"},
        {w.ToolsButton(), "ToolsButton_Action"},
        {w.PlayStopCanvas(), "PlayStopCanvas_MouseDown"},
        {w.PositionSlider(), "PositionSlider_MouseDown"},
        {w.ButtonTurnOffiTunesSync(), "ButtonTurnOffiTunesSync_Action"},
    };
    for (const auto& a : actions) {
        QRect area = w.Bounds(a.control);
        if (auto* box = qobject_cast<QCheckBox*>(a.control)) area = clickArea(box).translated(area.topLeft());
        for (const QPoint& p : probes(area)) {
            trace.calls.clear();
            const bool ticked = qobject_cast<QCheckBox*>(a.control) && static_cast<QCheckBox*>(a.control)->isChecked();
            // As the window system delivers it: to the widget in front at that point.
            QWidget* receiver = surface->childAt(p);
            ASSERT_TRUE(receiver);
            QTest::mouseClick(receiver, Qt::LeftButton, {}, receiver->mapFrom(surface, p));
            EXPECT_TRUE(trace.calls.contains(QLatin1String(a.handler)))
                << a.handler << " at " << p.x() << "," << p.y() << ": " << trace.calls.join(' ').toStdString();
            if (auto* box = qobject_cast<QCheckBox*>(a.control)) {
                EXPECT_NE(box->isChecked(), ticked) << a.handler;
            }
        }
    }
    EXPECT_EQ(controller.calls.count(QStringLiteral("Wizard")), 5);
    EXPECT_EQ(controller.calls.count(QStringLiteral("Tools")), 5);

    // The splitter is still taken by its line.
    const QPoint line = w.Bounds(w.SideSplitter()).topLeft() + QPoint(6, 300);
    EXPECT_EQ(surface->childAt(line), w.SideSplitter());
}

TEST_F(MainWindowReach, HelpButtonsGoWhenThePointerLeavesTheirControl) {
    MainWindow w;
    w.show();
    QApplication::processEvents();
    QWidget* surface = w.contentArea();
    const struct {
        QWidget* control;
        HelpButton* help;
    } cases[] = {
        {w.ShowSmartPlaylists(), w.ShowSmartPlaylistsHelpButton()},
        {w.TransferButton(), w.TransferButtonHelpButton()},
        {w.CategoryView(), w.CategoryViewHelpButton()},
        {w.ContentView(), w.ContentViewHelpButton()},
    };
    const QPoint away(w.Left(w.ToolsButton()) + 40, 5);  // the bare toolbar
    // The grace after leaving has run out and no reveal waits.
    const auto helpSettled = [&w] {
        if (!drainEvents()) return false;
        return QTest::qWaitFor(
            [&w] {
                const QTimer* grace = w.findChild<QTimer*>(QStringLiteral("HelpLeaveTimer"));
                return (!grace || !grace->isActive()) && w.DefaultButtonTimer()->mode() == AppTimer::ModeOff;
            },
            30000);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.help->objectName().toStdString());
        QTest::mouseMove(surface, away);
        QApplication::processEvents();
        const QRect r = w.Bounds(c.control);
        QTest::mouseMove(surface, QPoint(r.right() - 8, r.center().y()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.help->isVisible(); }, 5000));
        // Over the help button itself it stays, so that it can be clicked.
        QTest::mouseMove(surface, w.Bounds(c.help).center());
        ASSERT_TRUE(helpSettled());
        EXPECT_TRUE(c.help->isVisible());
        QTest::mouseMove(surface, away);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c.help->isVisible(); }, 5000));
    }
    // Leaving before the reveal: it never comes.
    const QRect box = w.Bounds(w.PlaylistPrefix());
    QTest::mouseMove(surface, QPoint(box.left() + 10, box.center().y()));
    QTest::mouseMove(surface, away);
    ASSERT_TRUE(helpSettled());
    EXPECT_FALSE(w.PlaylistPrefixHelpButton()->isVisible());
}

TEST_F(MainWindowReach, AMaximisedWindowStoresTheBoundsItReturnsTo) {
    MainWindow w;
    w.show();
    w.RestoreWindowPosition();
    w.setGeometry(QRect(QPoint(60, 80), w.geometry().size()));
    w.setContentSize(QSize(1000, 700));
    QApplication::processEvents();
    w.flushWindowPosition();
    const QString normal = QStringLiteral("60,80,1000,700");
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->windowPosition() == normal; }, 5000)) << qPrintable(prefs->windowPosition());
    w.showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isMaximized(); }, 5000));
    QApplication::processEvents();
    w.SaveWindowPosition();
    w.flushWindowPosition();
    EXPECT_EQ(prefs->windowPosition(), normal);
}

TEST_F(MainWindowReach, CompanionsOpenOverTheMainWindowAndCloseWithEscapeOrCtrlW) {
    MainWindow w;
    w.setContentSize(QSize(1000, 700));
    w.show();
    QApplication::processEvents();
    CompanionWindows::install([&w]() -> QWidget* { return &w; });
    HelpTagWindow::setPointerSource([] { return QPoint(400, 400); });
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        bool centred;  // a help tag stands at the pointer instead
    } windows[] = {
        {"preferences", [] { return new PreferencesWindow; }, true},
        {"about", [] { return new AboutWindow; }, true},
        {"diagnostics", [] { return new DiagnosticsWindow; }, true},
        {"help tag", [] {
             auto* tag = new HelpTagWindow;
             tag->resize(250, 100);
             tag->move(390, 310);
             return tag;
         }, false},
    };
    for (const char* key : {"Escape", "Ctrl+W"}) {
        for (const auto& c : windows) {
            SCOPED_TRACE(std::string(c.name) + " " + key);
            QPointer<QWidget> win = c.make();
            win->show();
            QApplication::processEvents();
            ASSERT_TRUE(win->windowHandle());
            EXPECT_EQ(win->windowHandle()->transientParent(), w.windowHandle());
            if (c.centred) {
                EXPECT_LE((win->geometry().center() - w.geometry().center()).manhattanLength(), 2);
            }
            const QKeySequence seq = QKeySequence::fromString(QLatin1String(key));
            QTest::keyClick(win.data(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
            QApplication::processEvents();
            EXPECT_TRUE(win.isNull() || !win->isVisible());
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            delete win.data();
        }
    }
    // The main window is no companion: Ctrl+W does not close it.
    EXPECT_FALSE(CompanionWindows::isCompanion(&w, &w));
    QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(w.isVisible());
    HelpTagWindow::setPointerSource({});
    CompanionWindows::uninstall();
}
