/*
 * Places, centres, shows and raises windows and keeps them on the main screen. The rules work on
 * plain rectangles; the widget functions first resolve the top-level window, read its geometry,
 * apply a rule and set the result. A missing window or screen throws NilObjectException. Raising
 * is reached differently: a callback handed to the process table posts the work to the
 * application's thread.
 */
#include "ui/widgets/SystemUtilsWindows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "core/App.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "platform/processes/ProcessTable.h"

namespace {

// Accepts a child widget too: window() climbs to the top-level window that holds it.
QWidget* requireWindow(QWidget* w) {
    if (!w) throw NilObjectException(QStringLiteral("window is Nil"));
    return w->window();
}

QRect mainScreenGeometry(bool available = false) {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) throw NilObjectException(QStringLiteral("no screen"));
    return available ? s->availableGeometry() : s->geometry();
}

// Windows are placed by their content area, as their saved bounds are.
void moveTo(QWidget* w, const QPoint& p) { w->setGeometry(QRect(p, w->geometry().size())); }

}  // namespace

namespace SystemUtils {

// An 800 x 600 window on a 1920 x 1080 screen at 0,0 leaves 1120 x 480 free. Both modes put left
// at 560; the 25% mode puts top at 160, the 50% mode at 240.
QPoint placedPosition(const QRect& window, const QRect& screen, const QString& mode) {
    int left = window.left();
    int top = window.top();
    const double freeW = double(screen.width() - window.width());
    const double freeH = double(screen.height() - window.height());
    if (mode.compare(QLatin1String("horizontal 50%, vertical 25%"), Qt::CaseInsensitive) == 0) {
        left = screen.left() + int(freeW / 2.0);
        top = screen.top() + int(freeH / 3.0);  // a third of the free height above it
    } else if (mode.compare(QLatin1String("horizontal 50%, vertical 50%"), Qt::CaseInsensitive) == 0) {
        left = screen.left() + int(freeW / 2.0);
        top = screen.top() + int(freeH / 2.0);
    }
    // Holds for each mode, also for one that otherwise keeps the position. A window 1040 high on
    // that screen has 40 free, a third is 13, and top becomes 35.
    if (top < 35) top = 35;
    return QPoint(left, top);
}

// A 400 x 300 window over one of 1000 x 800 at 100,100 goes to 400,350. The result is not limited
// to the screen: a window larger than the other one starts left of it or above it.
QPoint centeredPosition(const QRect& window, const QRect& other) {
    return QPoint(int(other.left() + double(other.width() - window.width()) / 2.0),
                  int(other.top() + double(other.height() - window.height()) / 2.0));
}

double backingScaleFactor(QWidget* window) {
    QWidget* w = requireWindow(window);
    // 1.0 is also the value at which WindowPictures::drawForScale picks the plain picture.
    if (FileStringUtils::startsWith(App::Environment()->osVersion(), QStringLiteral("10.6"))) return 1.0;
    return w->devicePixelRatioF();
}

void messageSheet_show(QWidget* window, const QString& message, const QString& explanation) {
    QWidget* w = requireWindow(window);
    QMessageBox box(w);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(explanation);
    box.setStandardButtons(QMessageBox::NoButton);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Ctrl+W closes it as it closes the program's other windows.
    QList<QKeySequence> closeKeys = QKeySequence::keyBindings(QKeySequence::Close);
    // Added only when the platform's close keys lack it: two shortcuts on the same keys would be
    // ambiguous, and Qt would then not emit activated for them.
    if (!closeKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_W))) closeKeys.append(QKeySequence(Qt::CTRL | Qt::Key_W));
    for (const QKeySequence& keys : closeKeys) {
        auto* shortcut = new QShortcut(keys, &box);
        // Closing by key goes through the OK button, so it ends the box the same way as a click.
        QObject::connect(shortcut, &QShortcut::activated, ok, &QPushButton::click);
    }
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void window_place(QWidget* window, const QString& mode) {
    QWidget* w = requireWindow(window);
    moveTo(w, placedPosition(w->geometry(), mainScreenGeometry(), mode));
}

void window_centerOn(QWidget* window, QWidget* other) {
    QWidget* w = requireWindow(window);
    QWidget* o = requireWindow(other);
    moveTo(w, centeredPosition(w->geometry(), o->geometry()));
}

void window_showDrawn(QWidget* window, int limitMs) {
    QWidget* w = requireWindow(window);
    w->show();
    w->raise();
    QElapsedTimer waited;
    waited.start();
    // The window system maps the window first; a paint before that would be lost.
    while (w->isVisible() && w->windowHandle() && !w->windowHandle()->isExposed() && waited.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // repaint() draws at once, whereas update() would only queue a paint that a caller blocking
    // the event loop would hold up.
    if (w->isVisible()) w->repaint();
}

void installWindowRaiser() {
    ProcessTable::setOwnWindowRaiser([] {
        // This callback may run on any thread, but widgets belong to the main one. The queued call
        // moves the work there and returns without waiting, so the windows come up a little later.
        // Without an application object nothing happens.
        auto* app = QCoreApplication::instance();
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [] {
                safeCall(QStringLiteral("bringToFront"), [] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (!w->isVisible()) continue;
                        w->raise();
                        w->activateWindow();
                    }
                });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace SystemUtils

namespace FileStringUtils {

// The order of the steps matters: position and height limits come first, the minimum size last.
// halfW and halfH come from the size passed in, not from the corrected one. Only the width and
// height of `screen` are used.
QRect keptOnScreen(const QRect& window, const QRect& screen, int availableHeight, QStringList* logLines) {
    const int screenW = screen.width();
    const int screenH = screen.height();
    const int halfW = window.width() / 2;
    const int halfH = window.height() / 2;
    int left = window.left(), top = window.top(), width = window.width(), height = window.height();

    // Applies once more than half of the window is past the right edge. With 800 on a 1920 screen
    // the limit is 1520: left 1700 becomes 1120, left 1500 stays.
    if (left > screenW - halfW) left = screenW - width;
    // Also catches the line above: a window wider than the screen gets a negative left there and
    // ends at 1.
    if (left < 0) left = 1;
    if (height > availableHeight) height = availableHeight;
    if (top < 44) top = 44;
    // Keeps half of the window, and at least 200, above the lower edge. On a height of 1080 a
    // window 600 high may start at 780, one 300 high at 880.
    const int lowest = screenH - std::max(200, halfH);
    if (top > lowest) top = lowest;
    if (width < 50) {
        if (logLines) logLines->append(QStringLiteral("Window.Width: smaller than 50, set to 100."));
        width = 100;
    }
    if (height < 50) {
        if (logLines) logLines->append(QStringLiteral("Window.Height: smaller than 50, set to 100."));
        height = 100;
    }
    return QRect(left, top, width, height);
}

void window_keepOnScreen(QWidget* window) {
    QWidget* w = requireWindow(window);
    QStringList lines;
    // The available area gives only its height; the position is judged against the full screen.
    const QRect r = keptOnScreen(w->geometry(), mainScreenGeometry(), mainScreenGeometry(true).height(), &lines);
    for (const QString& line : lines) Logger::lg(line);
    w->setGeometry(r);
}

}  // namespace FileStringUtils
