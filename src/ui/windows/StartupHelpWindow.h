#pragma once
// The first-use guide: one RTF document and an "Understood!" button. One window for
// the whole run, made hidden at start-up with its text loaded then; the controller
// shows it after each launch and from the menu. "Understood!" only hides it.
#include <QDialog>

class QPushButton;
class QTextEdit;

class StartupHelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit StartupHelpWindow(QWidget* parent = nullptr);

    // Reads the guide into the text area; without a readable file the text stays
    // "Text missing!" and one line goes to the log file.
    void LoadHelpText();
    void UnderstoodButton_Action();

    QTextEdit* StartupHelpText() const { return text_; }
    QPushButton* UnderstoodButton() const { return button_; }

private:
    QTextEdit* text_;
    QPushButton* button_;
};

// Registers the window's factory with the window registry and lets the main window's
// help buttons open help tags.
void registerStartupHelpWindow();
