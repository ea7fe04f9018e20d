#pragma once
// The software update window: heading, free/paid note, the release's text, a link to the
// release notes, and Later, Ignore Release and Update (which becomes Cancel while the
// download runs, and Close when it has ended). Progress lines come through the logger
// into its text area. While it is open, App::UpdateWindowOpen is true; closing it
// releases the updater.
//
// When this copy cannot update itself (a package or a build), the text says so and the
// install button offers the homepage instead; an unwritable program folder disables it.
#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;
class MessageTextView;
class UpdateCenter;
class Updater;

class UpdateWindow : public QDialog {
    Q_OBJECT
public:
    // parent set: a window-modal sheet of it.
    UpdateWindow(std::shared_ptr<Updater> updater, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    // The program's update center, on the program's services: the relaunch sets the
    // fast-quit flag and requests the quit.
    static UpdateCenter& center();
    // Gives the center the presenter through which the update shows its windows and messages.
    static void installPresenter();
    // What the Homepage caption opens (default: the homepage in the browser). Tests.
    static void setHomepageOpener(std::function<void()> open);

    QLabel* Heading() const { return heading_; }
    QLabel* Note() const { return note_; }
    MessageTextView* TextArea() const { return text_; }
    QLabel* ReleaseNotesLink() const { return notes_; }
    QPushButton* LaterButton() const { return later_; }
    QPushButton* IgnoreButton() const { return ignore_; }
    QPushButton* InstallButton() const { return install_; }
    Updater* updater() const { return updater_.get(); }

    void LaterButton_Action();
    void IgnoreButton_Action();
    void InstallButton_Action();

    static QString homepageCaption() { return QStringLiteral("Homepage"); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void onFinished(bool ok, const QString& message);

    std::shared_ptr<Updater> updater_;
    QLabel* heading_;
    QLabel* note_;
    MessageTextView* text_;
    QLabel* notes_;
    QPushButton* later_;
    QPushButton* ignore_;
    QPushButton* install_;
    bool homepage_ = false;
    bool closed_ = false;
};
