/*
 * Shows an available update in a dialog and drives its Updater from the buttons. WidgetPresenter,
 * handed to the update center, opens the window; the window listens for the updater's finished
 * signal and lends it the text area for progress. The install button's caption is its state: a
 * click is decided by whether it reads Homepage, Cancel, Close or Update. When the window goes,
 * the progress view is detached, the open flag cleared and the center released, and closed_ keeps
 * closeEvent and the destructor from both doing the last two.
 */
#include "ui/windows/UpdateWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "core/App.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "ui/widgets/MessageTextView.h"
#include "ui/widgets/SystemUtilsWindows.h"
#include "update/Updater.h"

namespace {

// One shared slot, created at first use. While it is empty, InstallButton_Action opens the
// configured address itself.
std::function<void()>& homepageOpener() {
    static std::function<void()> open;
    return open;
}

// The pair must be replaced first: a lone carriage return replaced before it would turn each pair
// into two line feeds.
QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Translates the center's QObject arguments into widgets. A cast that fails gives null, so a label
// of another type is left alone and a message sheet gets no parent.
class WidgetPresenter : public Updater::Presenter {
public:
    void showUpdateWindow(const std::shared_ptr<Updater>& updater, const QString& mode, QObject* parent) override {
        // Only this mode attaches the window to a parent, and then to the parent's top-level
        // window; any other mode opens it on its own.
        QWidget* parentWidget = mode == QStringLiteral("custom sheet") ? qobject_cast<QWidget*>(parent) : nullptr;
        if (parentWidget) parentWidget = parentWidget->window();
        // No pointer is kept, because the window deletes itself on close through the attribute its
        // constructor sets.
        auto* window = new UpdateWindow(updater, parentWidget);
        window->show();
        window->raise();
    }
    void setStatusLabel(QObject* label, const QString& text) override {
        if (auto* l = qobject_cast<QLabel*>(label)) {
            // Keeps Qt from detecting markup in the message and rendering it.
            l->setTextFormat(Qt::PlainText);
            l->setText(withLineFeeds(text));
        }
    }
    void showMessageSheet(QObject* parent, const QString& text) override {
        QWidget* w = qobject_cast<QWidget*>(parent);
        SystemUtils::messageSheet_show(w ? w->window() : nullptr, withLineFeeds(text), QString());
    }
};

}  // namespace

namespace {
struct ProgramUpdates : UpdateCenter {
    ProgramUpdates() : UpdateCenter(Services::program()) {
        setQuitHandler([] {
            // Raised before the quit is requested, so that code run by the quit already sees it.
            App::FastQuit = true;
            QCoreApplication::quit();  // reaches the application's close request
        });
    }
};
}  // namespace

// Built at the first call, so Services::program() is not needed during static initialisation.
UpdateCenter& UpdateWindow::center() {
    static ProgramUpdates updates;
    return updates;
}

void UpdateWindow::installPresenter() { center().setPresenter(std::make_shared<WidgetPresenter>()); }

void UpdateWindow::setHomepageOpener(std::function<void()> open) { homepageOpener() = std::move(open); }

// The updater must not be null, as its texts are read right away. Sharing its ownership keeps it
// alive as long as the window.
UpdateWindow::UpdateWindow(std::shared_ptr<Updater> updater, QWidget* parent)
    : QDialog(parent), updater_(std::move(updater)) {
    setObjectName(QStringLiteral("UpdateWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent) setWindowModality(Qt::WindowModal);
    AppConstants& c = App::requireConstants();
    setWindowTitle(QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(updater_->headingText(), this);
    heading_->setObjectName(QStringLiteral("Heading"));
    heading_->setTextFormat(Qt::PlainText);
    QFont f = heading_->font();
    f.setPointSize(f.pointSize() + 3);
    f.setBold(true);
    heading_->setFont(f);
    layout->addWidget(heading_);
    note_ = new QLabel(updater_->noteText(), this);
    note_->setObjectName(QStringLiteral("Note"));
    note_->setTextFormat(Qt::PlainText);
    layout->addWidget(note_);
    text_ = new MessageTextView(this);
    text_->setObjectName(QStringLiteral("TextArea"));
    text_->setPlainText(updater_->details());
    layout->addWidget(text_, 1);
    notes_ = new QLabel(this);
    notes_->setObjectName(QStringLiteral("ReleaseNotesLink"));
    notes_->setTextFormat(Qt::RichText);
    // Escaped because the address stands inside a quoted attribute, which a quote in it would end
    // early.
    notes_->setText(QStringLiteral("<a href=\"%1\">Release Notes</a>").arg(c.releaseNotesURL.toHtmlEscaped()));
    notes_->setOpenExternalLinks(true);
    notes_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(notes_);
    auto* buttons = new QHBoxLayout;
    later_ = new QPushButton(CommonText::Later(), this);
    later_->setObjectName(QStringLiteral("LaterButton"));
    ignore_ = new QPushButton(CommonText::IgnoreRelease(), this);
    ignore_->setObjectName(QStringLiteral("IgnoreButton"));
    install_ = new QPushButton(CommonText::Update(), this);
    install_->setObjectName(QStringLiteral("InstallButton"));
    install_->setDefault(true);
    buttons->addWidget(ignore_);
    buttons->addStretch(1);
    buttons->addWidget(later_);
    buttons->addWidget(install_);
    layout->addLayout(buttons);
    connect(later_, &QPushButton::clicked, this, &UpdateWindow::LaterButton_Action);
    connect(ignore_, &QPushButton::clicked, this, &UpdateWindow::IgnoreButton_Action);
    connect(install_, &QPushButton::clicked, this, &UpdateWindow::InstallButton_Action);
    connect(updater_.get(), &Updater::finished, this, &UpdateWindow::onFinished);

    bool offerHomepage = false;
    // An empty answer means that nothing prevents the install. Otherwise the reason follows the
    // details in red after a blank paragraph, and offerHomepage decides between changing the
    // button's purpose and disabling it.
    const QString blocker = updater_->installBlocker(&offerHomepage);
    if (!blocker.isEmpty()) {
        text_->appendParagraph(QString(), LineStyle{});
        LineStyle red;
        red.colorRgb = 0xCC0000;
        text_->appendParagraph(blocker, red);
        if (offerHomepage) {
            homepage_ = true;
            install_->setText(homepageCaption());
        } else {
            install_->setEnabled(false);
        }
    }
    resize(520, 420);
}

// Covers a window destroyed without a close, for example along with its parent. After closeEvent,
// closed_ is set and the center is not released twice.
UpdateWindow::~UpdateWindow() {
    if (updater_) updater_->setProgressView(nullptr);
    if (!closed_) {
        App::setUpdateWindowOpen(false);
        center().Release();
    }
}

void UpdateWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored,
    // and do not count as opening.
    if (!event->spontaneous()) App::setUpdateWindowOpen(true);
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
    // Closing while the download runs stops it; nothing of it is kept.
    if (updater_->isRunning()) updater_->Cancel();
    // The updater is shared and may outlive the window, so it must not keep a pointer to the text
    // area.
    updater_->setProgressView(nullptr);
    closed_ = true;
    App::setUpdateWindowOpen(false);
    center().Release();
    event->accept();  // not QDialog's, which would reject() and so close() again
}

// Escape and the window's close button end here too.
void UpdateWindow::reject() { close(); }

void UpdateWindow::LaterButton_Action() { close(); }

void UpdateWindow::IgnoreButton_Action() {
    // Passed on before close() releases the center.
    updater_->IgnoreRelease();
    close();
}

void UpdateWindow::InstallButton_Action() {
    const QString caption = install_->text();
    if (homepage_ && caption == homepageCaption()) {
        if (homepageOpener()) {
            homepageOpener()();
        } else {
            const QUrl url(App::requireConstants().homepageURL);
            // The top-level domain .invalid is reserved and never resolves, so such a host counts
            // as not configured, like an empty one: a grey line is logged and no browser opens.
            if (url.host().isEmpty() || url.host().endsWith(QStringLiteral(".invalid")))
                Logger::lg(QStringLiteral("No homepage is configured in this build."), QStringLiteral("toUser FontGrey"), text_);
            else
                QDesktopServices::openUrl(url);
        }
        return;
    }
    if (caption == CommonText::Cancel()) {
        updater_->Cancel();
        close();
        return;
    }
    if (caption == CommonText::Close()) {
        close();
        return;
    }
    // "Update"
    install_->setText(CommonText::Cancel());
    later_->setEnabled(false);
    ignore_->setEnabled(false);
    text_->clear();
    updater_->setProgressView(text_);
    // Comes last, so that the first progress lines find the emptied text area and an end reported
    // during this call is not overwritten by the Cancel caption.
    updater_->PrepareANDtriggerDownload();
}

// After a failure the button works as Close; after a success it shows that caption but stays
// disabled. Later remains disabled in both cases.
void UpdateWindow::onFinished(bool ok, const QString&) {
    install_->setText(CommonText::Close());
    install_->setEnabled(!ok);
    later_->setEnabled(false);
}
