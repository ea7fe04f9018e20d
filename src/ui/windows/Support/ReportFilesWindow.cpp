/*
 * Runs one problem report per window, from gathering to a ready e-mail. Showing the window starts
 * the run: start() works out the mail's texts, then hands copies to a worker that gathers the
 * sources, packs the zip and composes the mail. The worker never touches a widget; it posts entry
 * names to addLine() and its outcome to onDone(), which turns Cancel into Close and emits
 * finished. Cancelling goes the other way, through an atomic flag that window and worker own
 * jointly, so either may end first.
 */
#include "ui/windows/Support/ReportFilesWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/App.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "ui/widgets/WindowRegistry.h"

namespace {
// An empty function means no override: start() then falls back to Mail::compose. The sources
// provider below works the same way.
ReportFiles::Composer& composer() {
    static ReportFiles::Composer c;
    return c;
}
std::function<ReportFilesBuilder::Sources()>& sourcesProvider() {
    static std::function<ReportFilesBuilder::Sources()> p;
    return p;
}
// The pairs must go first: with lone returns replaced first, "a\r\nb" would become "a\n\nb" and
// gain an empty line.
QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}
}  // namespace

void ReportFiles::setComposer(Composer c) { composer() = std::move(c); }
void ReportFiles::setSourcesProvider(std::function<ReportFilesBuilder::Sources()> p) { sourcesProvider() = std::move(p); }

// The window has no parent and deletes itself on close, so nobody keeps the pointer. show() runs
// showEvent(), which sets the open flag tested here.
void ReportFiles::SupportEmail_open() {
    if (WindowRegistry::IsOpen(WindowRegistry::ReportFiles)) return;
    auto* w = new ReportFiles(UIText::SupportEmailBody());
    w->show();
    w->raise();
}

QString ReportFiles::subjectText() {
    AppConstants& c = App::requireConstants();
    return c.appName + u' ' + c.version + QStringLiteral(" (build ") + c.build + QStringLiteral(") Support");
}

// The body is kept with its placeholders unfilled until start(). The cancel flag belongs to this
// window's run alone, so cancelling it cannot stop another window's report.
ReportFiles::ReportFiles(const QString& bodyText, QWidget* parent)
    : QWidget(parent, Qt::Window), body_(bodyText), cancel_(std::make_shared<std::atomic<bool>>(false)) {
    setObjectName(QStringLiteral("ReportFiles"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Support Email"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(Globals::ExpandPlaceholders(QStringLiteral(
                                 "#AppName# puts its log file and the databases it read into the file "
                                 "\"#AppName# Report\" on your desktop and opens an email to #AppEmail# with it.")),
                             this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    QFont f = status_->font();
    f.setBold(true);
    status_->setFont(f);
    layout->addWidget(status_);
    wheel_ = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as the amount of work is not known; onDone()
    // gives it a real range to stop it.
    wheel_->setRange(0, 0);
    wheel_->setTextVisible(false);
    wheel_->setMaximumHeight(10);
    layout->addWidget(wheel_);
    lines_ = new QPlainTextEdit(this);
    lines_->setObjectName(QStringLiteral("Lines"));
    lines_->setReadOnly(true);
    layout->addWidget(lines_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    button_ = new QPushButton(CommonText::Cancel(), this);
    button_->setObjectName(QStringLiteral("ActionButton"));
    buttons->addWidget(button_);
    layout->addLayout(buttons);
    connect(button_, &QPushButton::clicked, this, &ReportFiles::ActionButton_Action);
    resize(480, 300);
}

// Covers a window destroyed without a close event. The worker holds its own reference to the flag,
// so it can still read it after this.
ReportFiles::~ReportFiles() { cancel_->store(true); }

void ReportFiles::addLine(const QString& text, bool red) {
    lines_->appendPlainText(text);
    if (red) Logger::lg(text);
}

// Spontaneous events come from the window system, for instance on restoring a minimized window,
// and must not count as a new opening. started_ keeps a window that is hidden and shown again from
// running a second report.
void ReportFiles::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    WindowRegistry::setOpen(WindowRegistry::ReportFiles, true);
    if (!started_) start();
}

// Closing does not wait for the worker: it raises the flag and lets the window go. What the worker
// posts later finds a null pointer and is dropped.
void ReportFiles::closeEvent(QCloseEvent* event) {
    if (running_) cancel_->store(true);
    WindowRegistry::setOpen(WindowRegistry::ReportFiles, false);
    QWidget::closeEvent(event);
}

void ReportFiles::start() {
    started_ = true;
    running_ = true;
    status_->setText(CommonText::CreatingEmail());
    // Gathering asks the system and iTunes (the mail program, the library's place): seconds
    // when they are slow, so it runs on the worker with the rest.
    const std::function<ReportFilesBuilder::Sources()> gather =
        sourcesProvider() ? sourcesProvider() : std::function<ReportFilesBuilder::Sources()>(&ReportFilesBuilder::currentSources);
    // Filled in before the worker starts and captured by value; the attachment is added there once
    // the zip exists, hence the mutable lambda.
    Mail::Message message;
    message.recipient = App::requireConstants().supportEmail;
    message.subject = subjectText();
    message.body = withLineFeeds(Globals::ExpandPlaceholders(body_));
    const QString hint = Globals::ExpandPlaceholders(CommonText::ReportFileHint());
    const Composer compose = composer() ? composer() : Composer(&Mail::compose);
    // The lambda captures this copy and the guarded pointer instead of the window itself, which
    // may be deleted while the worker runs.
    auto cancel = cancel_;
    QPointer<ReportFiles> self(this);
    Work::run(QStringLiteral("ReportFiles"), [self, gather, message, hint, compose, cancel]() mutable {
        // Each return below goes through here, so the window learns of success, cancel and failure
        // alike. The call is posted to the application object because the window may be gone; self
        // is tested when the call runs, not when it is posted.
        auto post = [self](bool ok, bool cancelled, QString status, QStringList notes) {
            Threads::postTo(QCoreApplication::instance(), [self, ok, cancelled, status, notes] {
                if (self) self->onDone(ok, cancelled, status, notes);
            });
        };
        ReportFilesBuilder::Sources sources;
        try {
            sources = gather();
        } catch (const std::exception& e) {
            return post(false, false, toRuntimeException(e).Message, {});  // the window must not wait for ever
        }
        ReportFilesBuilder::Result r = ReportFilesBuilder::build(sources, *cancel, [self](const QString& entry) {
            Threads::postTo(QCoreApplication::instance(), [self, entry] {
                if (self) self->addLine(entry);
            });
        });
        if (!r.ok) return post(false, r.cancelled, r.error, r.notes);
        // A cancel can arrive after the build last polled the flag. The zip is then complete under
        // its final name, so it has to be removed here.
        if (cancel->load()) {
            QFile::remove(r.zipPath);
            return post(false, true, QString(), r.notes);
        }
        message.attachment = r.zipPath;
        bool usedMailto = false;
        const QString reply = compose(message, hint, &usedMailto);
        if (reply == QStringLiteral("true")) return post(true, false, CommonText::EmailCreated(), r.notes);
        // On a failed compose the zip stays on the desktop, and the status tells the user where it
        // is. Both values go into one arg() call, so a "%2" within the path is not taken for a
        // placeholder.
        const QString manual = QStringLiteral("Please send the file \"%1\" to %2.").arg(r.zipPath, message.recipient);
        if (reply == QStringLiteral("app not found"))
            return post(false, false, QStringLiteral("No email program was found. ") + manual, r.notes);
        return post(false, false, QStringLiteral("The email could not be created (") + reply + QStringLiteral("). ") + manual,
                    r.notes);
    });
}

// The signal comes last, when the status and the button already show the end state. A cancel is
// neither shown in red nor logged as a problem, but the notes are logged in both cases.
void ReportFiles::onDone(bool ok, bool cancelled, const QString& status, const QStringList& notes) {
    running_ = false;
    wheel_->setRange(0, 1);
    wheel_->setValue(1);
    for (const QString& n : notes) addLine(n, true);
    const QString shown = cancelled ? CommonText::Cancelled() : status;
    status_->setText(shown);
    if (!ok && !cancelled) {
        status_->setStyleSheet(QStringLiteral("color: #cc0000"));
        Logger::lg(QStringLiteral("Problem report: ") + status);
    }
    button_->setText(CommonText::Close());
    Q_EMIT finished(ok, shown);
}

void ReportFiles::ActionButton_Action() {
    if (button_->text() == CommonText::Cancel() && running_) {
        cancel_->store(true);
        status_->setText(CommonText::Cancelled());
        button_->setEnabled(false);  // until the worker has cleaned up
        // onDone() emits finished after renaming the button, so it comes back as Close. The
        // disabled button cannot be clicked again, so a run makes this connection once.
        connect(this, &ReportFiles::finished, button_, [this] { button_->setEnabled(true); });
        return;
    }
    close();
}
