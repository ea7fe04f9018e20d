#pragma once
// The problem report for the support e-mail: packs the report zip on a worker, then opens
// a new e-mail to the support address with the zip attached (or, through a mailto link,
// with a line asking the user to attach it). Cancel while it works leaves no file behind;
// afterwards the button reads Close. Showing it sets the shared open flag.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "platform/mail/MailComposer.h"
#include "ui/windows/Support/ReportFilesBuilder.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class ReportFiles : public QWidget {
    Q_OBJECT
public:
    // bodyText: the e-mail's body (placeholders are filled here).
    explicit ReportFiles(const QString& bodyText, QWidget* parent = nullptr);
    ~ReportFiles() override;

    // Unless a report window is open, makes one with the support e-mail body and shows it.
    static void SupportEmail_open();

    // Seams for tests: where the report's files come from, and how the e-mail is made.
    using Composer = std::function<QString(const Mail::Message&, const QString& hint, bool* usedMailto)>;
    static void setComposer(Composer composer);
    static void setSourcesProvider(std::function<ReportFilesBuilder::Sources()> provider);

    QLabel* Status() const { return status_; }
    QPlainTextEdit* Lines() const { return lines_; }
    QPushButton* ActionButton() const { return button_; }
    bool running() const { return running_; }

    // Cancel while working, Close afterwards.
    void ActionButton_Action();

    // The e-mail's subject: "<AppName> <version> (build <build>) Support".
    static QString subjectText();

Q_SIGNALS:
    void finished(bool ok, const QString& status);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void start();
    void addLine(const QString& text, bool red = false);
    void onDone(bool ok, bool cancelled, const QString& status, const QStringList& notes);

    QString body_;
    QLabel* status_;
    QPlainTextEdit* lines_;
    QProgressBar* wheel_;
    QPushButton* button_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    bool running_ = false;
    bool started_ = false;
};
