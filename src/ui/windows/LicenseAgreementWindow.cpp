/*
 * Shows the licence text and stores the user's answer in the preferences. Both buttons close the
 * window, and Disagree then quits through a replaceable function. Return and Enter are turned into
 * button clicks, so keyboard and mouse take the same path. Closing by whatever route passes
 * through closeEvent(), which drops the application's pointer to this window.
 */
#include "ui/windows/LicenseAgreementWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/App.h"
#include "core/Globals.h"
#include "settings/Prefs.h"
#include "ui/widgets/WindowPictures.h"

namespace {
std::function<void()>& quitRequest() {
    static std::function<void()> quit;
    return quit;
}
}  // namespace

// Passing an empty function restores the default quit.
void LicenseAgreementWindow::setQuitRequest(std::function<void()> quit) { quitRequest() = std::move(quit); }

QString LicenseAgreementWindow::licenseText() {
    QFile f(AppResources::path(QStringLiteral("License.txt")));
    // If the file cannot be opened the text is empty, and the window still appears with its
    // buttons.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return Globals::ExpandPlaceholders(QString::fromUtf8(f.readAll()));
}

LicenseAgreementWindow::LicenseAgreementWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("LicenseAgreementWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("License Agreement"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Please read the license agreement and agree to it to use the program."), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("LicenseText"));
    text_->setReadOnly(true);
    text_->setPlainText(licenseText());
    layout->addWidget(text_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    disagree_ = new QPushButton(QStringLiteral("Disagree"), this);
    disagree_->setObjectName(QStringLiteral("DisagreeButton"));
    agree_ = new QPushButton(QStringLiteral("Agree"), this);
    agree_->setObjectName(QStringLiteral("AgreeButton"));
    // A plain QWidget does not press its default button on Enter as QDialog does; keyPressEvent()
    // takes care of that.
    agree_->setDefault(true);
    buttons->addWidget(disagree_);
    buttons->addWidget(agree_);
    layout->addLayout(buttons);
    connect(agree_, &QPushButton::clicked, this, &LicenseAgreementWindow::AgreeButton_Action);
    connect(disagree_, &QPushButton::clicked, this, &LicenseAgreementWindow::DisagreeButton_Action);
    resize(560, 460);
}

void LicenseAgreementWindow::AgreeButton_Action() {
    // Closing first means closeEvent() has already cleared the application's pointer when the
    // acceptance is stored. The object is still valid afterwards, because delete-on-close is
    // deferred to the event loop.
    close();
    if (auto prefs = App::Prefs()) prefs->setLicenseAgreementAccepted(true);
}

void LicenseAgreementWindow::DisagreeButton_Action() {
    // Stored before the quit request, so the refusal is recorded by the time shutdown begins.
    if (auto prefs = App::Prefs()) prefs->setLicenseAgreementAccepted(false);
    close();
    if (quitRequest())
        quitRequest()();
    else
        QCoreApplication::quit();
}

void LicenseAgreementWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier, so that one is masked out. Combinations such
    // as Shift+Enter go to the base class.
    if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Focus in the licence text, or nowhere, counts as Agree.
    QPushButton* button = focusWidget() == disagree_ ? disagree_ : agree_;
    event->accept();
    // The click may close this window, so nothing here uses the object after it.
    button->click();
}

void LicenseAgreementWindow::closeEvent(QCloseEvent* event) {
    // Leaves the pointer alone if it already refers to another window.
    if (App::LicenseAgreementWindow() == this) App::setLicenseAgreementWindow(nullptr);
    QWidget::closeEvent(event);
}
