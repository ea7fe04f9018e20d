/*
 * Watches the whole application through one event filter, which asks a callback for the main
 * window when a widget is shown or gets a key press. A companion being shown is tied to the main
 * window and perhaps centred; a closing key pressed anywhere inside one closes it. The application
 * object must exist before the filter is installed.
 */
#include "ui/widgets/CompanionWindows.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "ui/widgets/SystemUtilsWindows.h"

namespace CompanionWindows {
namespace {

class Filter : public QObject {
public:
    std::function<QWidget*()> mainWindow;

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // Native window objects receive these events too, so the widget test must come before the
        // static cast below.
        if ((type != QEvent::Show && type != QEvent::KeyPress) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* main = mainWindow ? mainWindow() : nullptr;
        if (type == QEvent::Show) {
            if (widget->isWindow() && isCompanion(widget, main)) attach(widget, main);
            return false;
        }
        // The key arrives at the focused widget, which may be deep inside the window, and is seen
        // here before that widget handles it.
        QWidget* window = widget->window();
        if (!isCompanion(window, main) || window->isModal()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool closing = (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) ||
                             (key->key() == Qt::Key_W && key->modifiers() == Qt::ControlModifier) ||
                             key->matches(QKeySequence::Close);
        if (!closing) return false;
        window->close();
        // The key is consumed even if the window refuses to close.
        return true;
    }

private:
    // The Show event comes before the window is mapped: the transient hint goes out with it.
    static void attach(QWidget* window, QWidget* main) {
        // Either native handle is null until its window has been created; then no transient parent
        // is set.
        if (QWindow* handle = window->windowHandle()) {
            if (QWindow* mainHandle = main->windowHandle()) handle->setTransientParent(mainHandle);
        }
        // Qt sets WA_Moved once a window is given a position, so a window placed by its own code
        // stays there.
        if (!window->testAttribute(Qt::WA_Moved) && main->isVisible()) {
            SystemUtils::window_centerOn(window, main);
        }
    }
};

// The pointer turns null when the application deletes its child filter, so a later install() makes
// a new one.
QPointer<Filter>& filter() {
    static QPointer<Filter> f;
    return f;
}

}  // namespace

bool isCompanion(const QWidget* window, const QWidget* main) {
    // With no main window nothing is a companion, which lets attach() use main unchecked.
    if (!window || !main || window == main || !window->isWindow() || window->parentWidget()) return false;
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

void install(std::function<QWidget*()> mainWindow) {
    if (!filter()) {
        filter() = new Filter;
        filter()->setParent(qApp);
        qApp->installEventFilter(filter());
    }
    filter()->mainWindow = std::move(mainWindow);
}

void uninstall() {
    if (!filter()) return;
    qApp->removeEventFilter(filter());
    delete filter().data();
}

}  // namespace CompanionWindows
