#pragma once
// Window and dialog operations of SystemUtils and FileStringUtils. The geometry rules are
// pure functions over rectangles and screen sizes; the QWidget forms read the widget and
// the primary screen, apply the rule and move or resize the widget.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

class QWidget;

namespace SystemUtils {

// 1.0, or the device pixel ratio of the screen the window is on.
double backingScaleFactor(QWidget* window);
// A window-modal message box ("OK") over `window`; returns when it is closed. Plain text.
void messageSheet_show(QWidget* window, const QString& message, const QString& explanation);
// "horizontal 50%, vertical 25%" or "horizontal 50%, vertical 50%" on the main screen;
// any other mode keeps the position. The top never comes above 35.
void window_place(QWidget* window, const QString& mode);
void window_centerOn(QWidget* window, QWidget* other);
// Shows the window and returns once it has drawn itself (its own events only, at most
// `limitMs`): for callers that go on to block the event loop, so that the desktop never
// shows an empty frame meanwhile.
void window_showDrawn(QWidget* window, int limitMs = 1000);

// The rules: `window` is the window's current geometry, `screen` the main screen's.
QPoint placedPosition(const QRect& window, const QRect& screen, const QString& mode);
QPoint centeredPosition(const QRect& window, const QRect& other);

// Raises this program's windows when the process table asks for it (from any thread).
void installWindowRaiser();

}  // namespace SystemUtils

namespace FileStringUtils {

// Pulls the window back onto the main screen (see keptOnScreen).
void window_keepOnScreen(QWidget* window);

// The rule: `screen` is the main screen's full geometry, `availableHeight` the height
// left free by panels. Log lines to write go to *logLines.
QRect keptOnScreen(const QRect& window, const QRect& screen, int availableHeight, QStringList* logLines);

}  // namespace FileStringUtils
