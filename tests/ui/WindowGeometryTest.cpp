/*
 * Checks the arithmetic that positions windows, first on plain rectangles and then on real
 * widgets. The table tests call functions that take rectangles and return a position or a
 * corrected rectangle, so their results do not depend on the display. The last test runs the
 * wrappers that read and move a QWidget and compares them with the same rules. A changed limit or
 * rounding therefore shows up in the tables first.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "core/Exceptions.h"
#include "ui/widgets/SystemUtilsWindows.h"

namespace {

struct PlaceCase {
    QRect window;
    QRect screen;
    const char* mode;
    QPoint expected;
};

TEST(WindowPlace, Table) {
    const QRect screen(0, 0, 1440, 900);
    // With 600x400 on 1440x900 the free space is 840 by 500: half of 840 gives x 420, and y is 166
    // for 25% or 250 for 50%. The tall window has -100 free, so its y is raised to 35.
    const PlaceCase cases[] = {
        {{10, 10, 600, 400}, screen, "horizontal 50%, vertical 25%", {420, 166}},  // a third of 500
        {{10, 10, 600, 400}, screen, "horizontal 50%, vertical 50%", {420, 250}},
        {{10, 10, 601, 401}, screen, "horizontal 50%, vertical 50%", {419, 249}},  // fractions dropped
        {{10, 10, 600, 1000}, screen, "horizontal 50%, vertical 25%", {420, 35}},  // taller than the screen
        {{10, 10, 600, 400}, screen, "somewhere", {10, 35}},                        // unchanged, but not above 35
        {{70, 80, 600, 400}, screen, "", {70, 80}},
    };
    for (const PlaceCase& c : cases)
        EXPECT_EQ(SystemUtils::placedPosition(c.window, c.screen, c.mode), c.expected) << c.mode;
}

TEST(WindowCenterOn, Table) {
    struct Case {
        QRect window, other;
        QPoint expected;
    };
    // Half the size difference is added to the other window's corner: 100 + (600 - 200) / 2 = 300.
    // For the larger window the difference is negative, 100 + (600 - 800) / 2 = 0.
    const Case cases[] = {
        {{0, 0, 200, 100}, {100, 100, 600, 400}, {300, 250}},
        {{0, 0, 201, 101}, {100, 100, 600, 400}, {299, 249}},
        {{0, 0, 800, 600}, {100, 100, 600, 400}, {0, 0}},      // larger than the other: may leave it
        {{0, 0, 200, 100}, {-500, -300, 100, 100}, {-550, -300}},  // no bound to the screen
    };
    for (const Case& c : cases) EXPECT_EQ(SystemUtils::centeredPosition(c.window, c.other), c.expected);
}

TEST(WindowKeepOnScreen, Table) {
    struct Case {
        QRect window;
        int screenW, screenH, availableH;
        QRect expected;
        QStringList log;
    };
    const QStringList none;
    // In the low-screen row the bottom limit wins over the top one: 220 - max(200, 150) = 20,
    // although 44 is the usual minimum. In the last row both sides are raised to 100, and the
    // width is logged before the height.
    const Case cases[] = {
        {{100, 100, 400, 300}, 1440, 900, 870, {100, 100, 400, 300}, none},
        {{-30, 100, 400, 300}, 1440, 900, 870, {1, 100, 400, 300}, none},
        {{1300, 100, 400, 300}, 1440, 900, 870, {1040, 100, 400, 300}, none},   // past width - half width
        {{1240, 100, 400, 300}, 1440, 900, 870, {1240, 100, 400, 300}, none},   // exactly at the limit stays
        {{100, 10, 400, 300}, 1440, 900, 870, {100, 44, 400, 300}, none},
        {{100, 800, 400, 300}, 1440, 900, 870, {100, 700, 400, 300}, none},     // 900 - max(200, 150)
        {{100, 800, 400, 1000}, 1440, 900, 870, {100, 400, 400, 870}, none},    // half of the height read first
        {{100, 100, 400, 300}, 1440, 220, 200, {100, 20, 400, 200}, none},      // very low screen: top under 44
        {{100, 100, 30, 20}, 1440, 900, 870, {100, 100, 100, 100},
         {"Window.Width: smaller than 50, set to 100.", "Window.Height: smaller than 50, set to 100."}},
    };
    for (const Case& c : cases) {
        QStringList log;
        EXPECT_EQ(FileStringUtils::keptOnScreen(c.window, QRect(0, 0, c.screenW, c.screenH), c.availableH, &log), c.expected)
            << c.window.x() << ',' << c.window.y();
        EXPECT_EQ(log, c.log);
    }
}

TEST(WindowWrappers, MoveRealWidgets) {
    QWidget w;
    w.setGeometry(5, 5, 200, 100);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    SystemUtils::window_place(&w, "horizontal 50%, vertical 50%");
    // Compared with the computed position rather than fixed numbers, since the size of the primary
    // screen depends on the platform.
    EXPECT_EQ(w.geometry().topLeft(), SystemUtils::placedPosition(QRect(5, 5, 200, 100), screen, "horizontal 50%, vertical 50%"));
    EXPECT_EQ(w.size(), QSize(200, 100));

    QWidget other;
    other.setGeometry(100, 100, 600, 400);
    SystemUtils::window_centerOn(&w, &other);
    EXPECT_EQ(w.geometry().topLeft(), QPoint(300, 250));

    // Both minimums apply at once: x goes from -30 to 1 and y from 5 to 44.
    w.setGeometry(-30, 5, 200, 100);
    FileStringUtils::window_keepOnScreen(&w);
    EXPECT_EQ(w.geometry().topLeft(), QPoint(1, 44));
    EXPECT_THROW(SystemUtils::window_place(nullptr, "x"), RuntimeException);
}

}  // namespace
