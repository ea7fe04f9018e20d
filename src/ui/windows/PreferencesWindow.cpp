/*
 * Shows three settings in a window of its own and writes each one back through App::Prefs() as
 * soon as the user clicks. The constructor builds the controls, sets them from the stored values
 * and only then connects them. A new hide or grey choice also runs a rebuild step, either a
 * function set from outside or BuildSidebar on the main window. Show and close events tell
 * WindowRegistry whether the window is open.
 */
#include "ui/windows/PreferencesWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/App.h"
#include "core/Globals.h"
#include "settings/Prefs.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/WindowRegistry.h"

namespace {
// The function is a local static, built on first use, so it can be set before any window exists.
std::function<void()>& rebuilder() {
    static std::function<void()> rebuild;
    return rebuild;
}

void rebuildSidebar() {
    if (rebuilder()) {
        rebuilder()();
        return;
    }
    // The main window is found by its interface, not its class. Without one the loop does nothing.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* main = dynamic_cast<MainWindowInterface*>(w)) main->BuildSidebar(QString());
}
}  // namespace

void PreferencesWindow::setSidebarRebuilder(std::function<void()> rebuild) { rebuilder() = std::move(rebuild); }

PreferencesWindow::PreferencesWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("PreferencesWindow"));
    // Closing destroys the window, so the next one is built anew from the stored settings.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);

    auto* existing = new QGroupBox(QStringLiteral("Items that are already in iTunes"), this);
    auto* existingLayout = new QVBoxLayout(existing);
    // Both radio buttons have the group box as parent, which is what makes Qt treat them as
    // exclusive.
    hide_ = new QRadioButton(QStringLiteral("Hide them"), existing);
    hide_->setObjectName(QStringLiteral("HideExistingRadio"));
    grey_ = new QRadioButton(QStringLiteral("Show them in grey"), existing);
    grey_->setObjectName(QStringLiteral("GreyExistingRadio"));
    existingLayout->addWidget(hide_);
    existingLayout->addWidget(grey_);
    layout->addWidget(existing);

    auto* general = new QGroupBox(QStringLiteral("General"), this);
    auto* generalLayout = new QVBoxLayout(general);
    foreground_ = new QCheckBox(Globals::ExpandPlaceholders(QStringLiteral("Bring #AppName# to the front when a device has been read or a transfer has ended")), general);
    foreground_->setObjectName(QStringLiteral("ForegroundCheckBox"));
    grow_ = new QCheckBox(QStringLiteral("Allow the media list to grow into the log area"), general);
    grow_->setObjectName(QStringLiteral("GrowCheckBox"));
    generalLayout->addWidget(foreground_);
    generalLayout->addWidget(grow_);
    layout->addWidget(general);
    layout->addStretch(1);

    // The state on opening: set quietly, so it stores and rebuilds nothing.
    if (auto prefs = App::Prefs()) {
        (prefs->showExistingItemsInGreyF() ? grey_ : hide_)->setChecked(true);
        foreground_->setChecked(prefs->appToForegroundAfterCopyF());
        grow_->setChecked(prefs->allowContentViewToGrowF());
    }
    // `clicked` is the user's action only (never the state set above).
    connect(hide_, &QRadioButton::clicked, this, [this] { ExistingRadio_Action(false); });
    connect(grey_, &QRadioButton::clicked, this, [this] { ExistingRadio_Action(true); });
    connect(foreground_, &QCheckBox::clicked, this, [](bool on) {
        if (auto prefs = App::Prefs()) prefs->setAppToForegroundAfterCopyF(on);
    });
    connect(grow_, &QCheckBox::clicked, this, [](bool on) {
        if (auto prefs = App::Prefs()) prefs->setAllowContentViewToGrowF(on);
    });
    resize(440, 260);
}

void PreferencesWindow::ExistingRadio_Action(bool grey) {
    auto prefs = App::Prefs();
    // A radio button emits clicked even when it is already checked; without this test such a click
    // would rebuild the sidebar for nothing.
    if (!prefs || prefs->showExistingItemsInGreyF() == grey) return;  // the chosen one again
    // Stored before the rebuild, so that a sidebar reading the setting finds the new choice.
    prefs->setShowExistingItemsInGreyF(grey);
    rebuildSidebar();
}

void PreferencesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window returns, and
    // change nothing about being open.
    if (!event->spontaneous()) WindowRegistry::setOpen(WindowRegistry::PreferencesWindow, true);
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    WindowRegistry::setOpen(WindowRegistry::PreferencesWindow, false);
    QWidget::closeEvent(event);
}
