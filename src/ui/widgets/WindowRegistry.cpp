/*
 * Holds one process-wide table of window factories keyed by name, the main window's factory and
 * the set of names flagged open. create() runs a registered factory and otherwise builds a
 * placeholder, which keeps its own flag through setOpen() when shown and closed. Factories have to
 * be registered before their windows are requested, since a name not found yields the placeholder.
 */
#include "ui/widgets/WindowRegistry.h"

#include <QCloseEvent>
#include <QHash>
#include <QLabel>
#include <QSet>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "core/App.h"
#include "core/Logger.h"

namespace WindowRegistry {
namespace {

struct Registry {
    QHash<QString, Factory> factories;
    MainWindowFactory mainWindow;
    QSet<QString> open;
};

Registry& registry() {
    // Constructed on the first call, so it is ready however early a factory is registered.
    static Registry r;
    return r;
}

// Stands in for a window whose module is not built yet.
class PlaceholderWindow : public QWidget {
public:
    explicit PlaceholderWindow(const QString& name) : name_(name) {
        setObjectName(name);
        setProperty("ferrylarkPlaceholder", true);
        setWindowTitle(name);
        auto* layout = new QVBoxLayout(this);
        auto* label = new QLabel(laterText(), this);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: grey"));
        layout->addWidget(label);
        resize(360, 120);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Spontaneous events come from the window system, such as a restore after minimizing, and
        // must not log the line again.
        if (event->spontaneous()) return;
        setOpen(name_, true);
        Logger::lg(laterText(), QStringLiteral("toUser FontGrey"));
    }
    void closeEvent(QCloseEvent* event) override {
        setOpen(name_, false);
        // Compared first, so that closing some other placeholder leaves the licence window's
        // pointer alone.
        if (App::LicenseAgreementWindow() == this) App::setLicenseAgreementWindow(nullptr);
        QWidget::closeEvent(event);
    }

private:
    QString laterText() const { return name_ + QStringLiteral(" comes in a later version."); }
    QString name_;
};

}  // namespace

void registerFactory(const QString& name, Factory factory) { registry().factories.insert(name, std::move(factory)); }
void registerMainWindow(MainWindowFactory factory) { registry().mainWindow = std::move(factory); }
bool hasFactory(const QString& name) { return registry().factories.contains(name); }
bool hasMainWindow() { return static_cast<bool>(registry().mainWindow); }

QWidget* create(const QString& name) {
    auto it = registry().factories.constFind(name);
    // Calling an empty function would throw, so it falls through to the placeholder, as does a
    // factory that returns null.
    if (it != registry().factories.constEnd() && *it) {
        if (QWidget* w = (*it)()) return w;
    }
    return new PlaceholderWindow(name);
}

MainWindowInterface* createMainWindow() {
    return registry().mainWindow ? registry().mainWindow() : nullptr;
}

bool IsOpen(const QString& name) { return registry().open.contains(name); }
void setOpen(const QString& name, bool open) {
    if (open) registry().open.insert(name);
    else registry().open.remove(name);
}

bool isPlaceholder(const QWidget* window) {
    // An unset property reads as an invalid QVariant, which converts to false.
    return window && window->property("ferrylarkPlaceholder").toBool();
}

void resetForTests() { registry() = Registry(); }

}  // namespace WindowRegistry
