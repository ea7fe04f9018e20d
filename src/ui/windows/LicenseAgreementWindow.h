#pragma once
// The end-user licence agreement: the licence text (plain) with Disagree and Agree.
// Agree stores the acceptance (which asks the controller for a device scan); Disagree
// clears it and asks the program to quit. Closing it clears App::LicenseAgreementWindow.
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QPushButton;

class LicenseAgreementWindow : public QWidget {
    Q_OBJECT
public:
    explicit LicenseAgreementWindow(QWidget* parent = nullptr);

    // The licence text shipped with the program.
    static QString licenseText();
    // What Disagree uses to quit (default: QCoreApplication::quit, which reaches the
    // application's close request). For tests.
    static void setQuitRequest(std::function<void()> quit);

    QPushButton* AgreeButton() const { return agree_; }
    QPushButton* DisagreeButton() const { return disagree_; }
    QPlainTextEdit* TextArea() const { return text_; }

    void AgreeButton_Action();
    void DisagreeButton_Action();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Return and Enter press the focused button, else the default one (Agree), as in
    // the program's dialogs.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPlainTextEdit* text_;
    QPushButton* agree_;
    QPushButton* disagree_;
};
