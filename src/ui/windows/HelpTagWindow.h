#pragma once
// A small pale-yellow tag beside the pointer showing one help topic. Every help button
// makes a new one and calls ShowHelpTag; the tag hides at a click into it or when
// another window becomes active, and deletes itself once hidden (so make it with new).
//
// Help files are RTF in the resource folder's "HelpTags": "<topic><language>.rtf",
// falling back to "<topic>english.rtf"; the startup guide is the topic "StartupHelp_".
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QTextEdit;

namespace HelpFiles {

struct Located {
    bool named = false;  // false: no file name could be made from the topic
    bool exists = false;
    QString path;        // the file to read, or the English file that is missing
};

// The language word of the help file names (SystemEnvironment::languageName, or the
// override).
QString languageSuffix();
// For tests: a fixed language word; nullopt restores the user's language.
void setLanguageOverride(std::optional<QString> language);

QString folder();  // the "HelpTags" folder below the resource root, ending in "/"
Located locate(const QString& topic, const QString& language);

// The file's text with the placeholders expanded for RTF; nullopt when it cannot be read.
std::optional<QString> readExpanded(const QString& path);

struct Topic {
    const char* topic;
    int width;
};
// Every topic the program opens, with the width its help button passes.
const std::vector<Topic>& topics();
// The width of a topic of that table; 0 for any other.
int widthOf(const QString& topic);

}  // namespace HelpFiles

class HelpTagWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpTagWindow(QWidget* parent = nullptr);

    // Loads the topic, sizes the tag to its text and shows it beside the pointer. A
    // missing or unreadable file is logged in red and the tag, never shown, goes away.
    void ShowHelpTag(int width, const QString& topic, int extraHeight, const QString& title);

    // The usual call of a help button: a new tag for the topic.
    static void showTopic(int width, const QString& topic);

    QTextEdit* borderText() const { return borderText_; }
    QTextEdit* tagText() const { return tagText_; }
    // How far the text stands from the tag's border on every side.
    static constexpr int TextInset = 10;

    // Where the pointer is, on the screen; for tests (empty restores QCursor::pos).
    static void setPointerSource(std::function<QPoint()> source);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void giveUp();
    void layoutTexts();
    static void setTextMargins(class QTextDocument* doc);

    QTextEdit* borderText_;
    QTextEdit* tagText_;
};
