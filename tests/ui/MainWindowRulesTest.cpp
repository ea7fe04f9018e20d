// The main window's plain rules: pane slides and stored positions.
#include <gtest/gtest.h>

#include <limits>

#include "ui/main/MainWindowPaneLayout.h"
#include "ui/main/MainWindowPosition.h"

namespace {

using PaneLayout::State;

// The design layout: content panel 206..465, log grid 49..205.
State design() { return State{206, 259, 49, 156}; }

// The pane moves 3 pixels a step: 46 steps take the panel top from 206 to 206 - 138 = 68 and the
// log height from 156 to 18. Showing it again must land exactly on the design layout.
TEST(PaneLayoutRules, LogPaneHidesInFortySixStepsAndComesBack) {
    const PaneLayout::Marks m;
    std::vector<State> steps;
    int redraws = 0;
    // The callback gets the state after each step; adding up its flags must give the same redraw
    // count as the run reports.
    const PaneLayout::Run hide = PaneLayout::hideLog(design(), m, [&](const State& s, bool redraw) {
        steps.push_back(s);
        redraws += redraw;
    });
    EXPECT_EQ(hide.steps, 46);
    EXPECT_EQ(hide.redraws, 15);  // every third step
    EXPECT_EQ(redraws, 15);
    EXPECT_TRUE(hide.reached);
    EXPECT_EQ(hide.end.panelTop, 68);
    EXPECT_EQ(hide.end.panelTop + hide.end.panelHeight, 465);  // the bottom stays
    EXPECT_EQ(hide.end.logHeight, 18);                         // one strip of the log
    ASSERT_EQ(steps.size(), 46u);
    EXPECT_EQ(steps[0].panelTop, 203);
    EXPECT_EQ(steps[0].logHeight, 153);

    const PaneLayout::Run show = PaneLayout::showLog(hide.end, m);
    EXPECT_EQ(show.steps, 46);
    EXPECT_EQ(show.end.panelTop, 206);
    EXPECT_EQ(show.end.panelHeight, 259);
    EXPECT_EQ(show.end.logHeight, 156);

    // Showing a shown pane makes one step and corrects it.
    const PaneLayout::Run again = PaneLayout::showLog(design(), m);
    EXPECT_EQ(again.steps, 1);
    EXPECT_EQ(again.end.panelTop, 206);
    EXPECT_EQ(again.end.panelHeight, 259);
    EXPECT_EQ(again.end.logHeight, 156);
}

// The step also sets how often a run redraws: 14 steps by 6 give 14 / 6 = 2 redraws, 28 steps by 3
// give 28 / 3 = 9.
TEST(PaneLayoutRules, OptionsSlideByTheCallersStep) {
    const PaneLayout::Marks m;
    const PaneLayout::Run hide = PaneLayout::hideOptions(design(), m, 6);
    EXPECT_EQ(hide.steps, 14);
    EXPECT_EQ(hide.redraws, 2);  // at steps 6 and 12
    // Fourteen steps of 6 would carry the bottom from 465 to 549, so the run has to settle on its
    // target of 548 and drop the overshoot.
    EXPECT_EQ(hide.end.panelTop + hide.end.panelHeight, 548);
    EXPECT_EQ(hide.end.panelTop, 206);

    const PaneLayout::Run show = PaneLayout::showOptions(hide.end, m, 3);
    EXPECT_EQ(show.end.panelTop + show.end.panelHeight, 464);
    EXPECT_EQ(show.steps, 28);  // 342 -> 258 by 3
    EXPECT_EQ(show.redraws, 9);
    EXPECT_TRUE(show.reached);
}

// The expanded height is the panel's bottom minus the log's top, capped at 500: 206 + 259 - 49 =
// 416 and 206 + 342 - 49 = 499, but 206 + 900 - 49 = 1057 is cut to 500.
TEST(PaneLayoutRules, LogGridExpandsToThePanelBottomAtMostFiveHundred) {
    struct Case {
        const char* label;
        State start;
        int height;
    } cases[] = {
        {"options shown", design(), 416},
        {"options hidden", State{206, 342, 49, 156}, 499},
        {"tall window", State{206, 900, 49, 156}, 500},
    };
    for (const Case& c : cases) {
        const PaneLayout::Run run = PaneLayout::expandLog(c.start);
        EXPECT_EQ(run.end.logHeight, c.height) << c.label;
        EXPECT_EQ(run.redraws, run.steps / 20) << c.label;
        const PaneLayout::Run back = PaneLayout::collapseLog(run.end);
        // Collapsing ends at 206 - 49 = 157, one pixel above the design's 156, which is why the
        // design layout has nothing to collapse.
        EXPECT_EQ(back.end.logHeight, 157) << c.label;  // panel top - log top
    }
    // Nothing to collapse: no step at all.
    const PaneLayout::Run none = PaneLayout::collapseLog(design());
    EXPECT_EQ(none.steps, 0);
    EXPECT_EQ(none.end.logHeight, 156);
}

TEST(PaneLayoutRules, StepsStopAtTheLimit) {
    // The last mark puts the target height at 999782, so at one pixel a step the run uses up its
    // steps first.
    const PaneLayout::Marks far{48, 204, 461, 1000000};
    const PaneLayout::Run run = PaneLayout::hideOptions(design(), far, 1);
    EXPECT_EQ(run.steps, PaneLayout::MaxSteps);
    EXPECT_FALSE(run.reached);
    EXPECT_EQ(run.end.panelHeight, 1000000 - 206 - 12);  // set to the target all the same
}

// Reading skips leading space, takes a sign and stops at the first character that is no digit;
// without digits the value is 0. A number too big for 32 bits ends at the nearest limit and does
// not wrap.
TEST(WindowPositionRules, FieldsReadTheirLeadingNumberClampedToInt32) {
    const struct {
        const char* text;
        qint32 value;
    } cases[] = {
        {"120", 120},   {" 80", 80},   {"-5", -5},         {"12px", 12}, {"x", 0}, {"", 0},
        {"99999999999", std::numeric_limits<qint32>::max()}, {"-99999999999", std::numeric_limits<qint32>::min()},
        {"+7", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowPosition::fieldValue(QLatin1String(c.text)), c.value) << c.text;
}

// One stored text and what restoring it must give; bounds is compared only when apply is true, so
// refused texts leave it empty.
struct RestoreCase {
    const char* text;
    bool apply;
    QRect bounds;
    QStringList log;
};

TEST(WindowPositionRules, StoredTextsOnInjectedScreens) {
    const QList<WindowPosition::Screen> one{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)}};
    const QList<WindowPosition::Screen> two{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)},
                                            {QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1040)}};
    const QList<WindowPosition::Screen> small{{QRect(0, 0, 1093, 580), QRect(0, 0, 1093, 560)}};
    const QString tooShort = QStringLiteral("Prefs: WindowPosition too short");
    const QString narrow = QStringLiteral("Window pref was too small in width");
    const QString low = QStringLiteral("Window pref was too small in height");
    // Expected bounds are at least 920 by 640 with the top at 44 or lower, then fitted to the
    // screen. A window stored at x 2000 on a vanished screen moves to 1440 - 1024 = 416. On the
    // small screen the free height wins over the minimum: 560 - 44 = 516.
    const struct {
        const char* label;
        const QList<WindowPosition::Screen>* screens;
        RestoreCase c;
        // The chrome takes room from the content: with 25 pixels on a screen ending at 900, a
        // stored height of 848 becomes 900 - 44 - 25 = 831, and a top of 700 becomes 900 - 25 -
        // 700 = 175.
        int chrome = 0;  // the menu bar above the content
    } cases[] = {
        {"empty", &one, {"", false, {}, {}}},
        {"two characters", &one, {"ab", false, {}, {tooShort}}},
        {"two fields", &one, {"1,2", false, {}, {tooShort}}},
        {"too small", &one, {"10,20,800,600", true, {10, 44, 920, 640}, {narrow, low}}},
        {"fits", &one, {"120,80,1024,700", true, {120, 80, 1024, 700}, {}}},
        {"not numbers", &one, {"x,y,z,w", true, {0, 44, 920, 640}, {narrow, low}}},
        {"huge", &one, {"99999999999,99999999999,5000,99999999999", true, {0, 44, 1440, 856}, {}}},
        {"on screen 2", &two, {"2000,100,1024,700", true, {2000, 100, 1024, 700}, {}}},
        {"right edge of screen 2", &two, {"3000,100,1024,700", true, {1440 + 1920 - 1024, 100, 1024, 700}, {}}},
        {"vanished screen", &one, {"2000,100,1024,700", true, {416, 100, 1024, 700}, {}}},
        {"small screen", &small, {"0,0,1200,700", true, {0, 44, 1093, 516}, {}}},
        // Stored while maximised: as high as the free area, under a 25-pixel menu bar.
        {"maximised at quit", &one, {"0,52,1440,848", true, {0, 44, 1440, 831}, {}}, 25},
        {"low on the screen", &one, {"100,700,1024,700", true, {100, 175, 1024, 700}, {}}, 25},
        {"low on screen 2", &two, {"1500,900,1024,900", true, {1500, 115, 1024, 900}, {}}, 25},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const WindowPosition::Restored r = WindowPosition::restore(QLatin1String(k.c.text), *k.screens, k.chrome);
        EXPECT_EQ(r.apply, k.c.apply);
        if (k.c.apply) {
            EXPECT_EQ(r.bounds, k.c.bounds);
            // Wholly on the free area of some screen, menu bar included.
            const QRect whole = r.bounds.adjusted(0, 0, 0, k.chrome);
            bool inside = false;
            for (const WindowPosition::Screen& screen : *k.screens) inside = inside || screen.available.contains(whole);
            EXPECT_TRUE(inside) << whole.x() << "," << whole.y() << " " << whole.width() << "x" << whole.height();
        }
        EXPECT_EQ(r.log, k.c.log);
        // Only a text with too few fields fills the error report. An empty text is refused
        // silently, and a size that is too small is logged but still applied.
        EXPECT_EQ(r.errorReport.isEmpty(), !k.c.log.contains(tooShort));
    }
    EXPECT_EQ(WindowPosition::text(QRect(120, 80, 1024, 700)), QStringLiteral("120,80,1024,700"));
    // Of this window's 800 columns, 40 lie on the first screen and 760 on the second, so the
    // second is chosen (index 1).
    EXPECT_EQ(WindowPosition::screenFor(QRect(1400, 0, 800, 600), two), 1);
    // A window that touches no screen falls back to the first.
    EXPECT_EQ(WindowPosition::screenFor(QRect(-5000, 0, 800, 600), two), 0);
}

}  // namespace
