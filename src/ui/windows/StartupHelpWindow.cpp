/*
 * Builds a fixed-size, non-modal dialog with a text area and one button, and fills the text area
 * from a help file as the last step of construction. HelpFiles locates, reads and expands the
 * file, and RtfReader turns the result into the document. If the file cannot be found or read, the
 * text already there stays and the failure is logged.
 */
#include "ui/windows/StartupHelpWindow.h"

#include <QPushButton>
#include <QTextEdit>

#include "core/Globals.h"
#include "core/Logger.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/HelpTagWindow.h"
#include "ui/windows/RtfReader.h"

StartupHelpWindow::StartupHelpWindow(QWidget* parent)
    : QDialog(parent), text_(new QTextEdit(this)), button_(new QPushButton(this)) {
    setObjectName(QStringLiteral("StartupHelpWindow"));
    // "Untitled" is no name for a window on a Linux desktop: the program's name stands there.
    setWindowTitle(Globals::ExpandPlaceholders(QStringLiteral("#AppName#")));
    setFixedSize(678, 467);
    setModal(false);

    // Placed by hand inside 678 by 467: 20 + 638 + 20 = 678 across, and the button ends at 427 +
    // 20 = 447, leaving 20 below.
    text_->setGeometry(20, 20, 638, 395);
    text_->setFrameStyle(QFrame::Box | QFrame::Plain);
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::NoTextInteraction);
    text_->setFocusPolicy(Qt::NoFocus);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = text_->palette();
    p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xED));
    // Help text without a colour of its own appears in this one, as RtfReader sets no foreground
    // for it.
    p.setColor(QPalette::Text, QColor(0x1A, 0x1A, 0x1A));
    text_->setPalette(p);
    // Must come before LoadHelpText(), which replaces it only on success.
    text_->setPlainText(QStringLiteral("Text missing!"));

    button_->setGeometry(282, 427, 115, 20);
    button_->setObjectName(QStringLiteral("UnderstoodButton"));
    button_->setText(QStringLiteral("Understood!"));
    button_->setDefault(true);
    button_->setAutoDefault(true);
    button_->setFocus();
    connect(button_, &QPushButton::clicked, this, &StartupHelpWindow::UnderstoodButton_Action);

    LoadHelpText();
}

void StartupHelpWindow::LoadHelpText() {
    const HelpFiles::Located file = HelpFiles::locate(QStringLiteral("StartupHelp_"), HelpFiles::languageSuffix());
    if (!file.named) {
        Logger::lg(QStringLiteral("Help file StartupHelp wasn't found (1)"), QString());
        return;
    }
    const QString missing = QStringLiteral("Help file StartupHelp wasn't found at: ") + file.path;
    if (!file.exists) {
        Logger::lg(missing, QString());
        return;
    }
    const std::optional<QString> rtf = HelpFiles::readExpanded(file.path);
    if (!rtf) {
        // present but unreadable: the launch goes on with "Text missing!"
        Logger::lg(missing, QString());
        return;
    }
    RtfReader::read(*rtf, text_->document());
}

// Hiding keeps the loaded text, so showing the window again needs no reading.
void StartupHelpWindow::UnderstoodButton_Action() { hide(); }

void registerStartupHelpWindow() {
    WindowRegistry::registerFactory(WindowRegistry::StartupHelpWindow, [] { return new StartupHelpWindow(); });
}
