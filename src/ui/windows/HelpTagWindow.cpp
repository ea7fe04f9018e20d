/*
 * Finds the RTF help file for a topic, loads it into a text area and fits a frameless tag to the
 * text. ShowHelpTag() runs the whole path: locate, read, set margins, measure, resize, move and
 * show. The order matters because the position depends on the final height. Two stacked text areas
 * make up the tag, the back one drawing the border and the front one holding the text. The tag
 * ends its own life: a failed load and a hide by the program both lead to deleteLater().
 */
#include "ui/windows/HelpTagWindow.h"

#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextEdit>

#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "ui/widgets/WindowPictures.h"
#include "ui/windows/RtfReader.h"

namespace HelpFiles {
namespace {
// While this is unset, languageSuffix() asks the system for the language.
std::optional<QString> g_languageOverride;
}

QString languageSuffix() {
    return g_languageOverride ? *g_languageOverride : SystemEnvironment::languageName();
}

void setLanguageOverride(std::optional<QString> language) { g_languageOverride = std::move(language); }

QString folder() { return AppResources::path(QStringLiteral("HelpTags/")); }

// Tries the wanted language first, then English: "LogView_" with "german" gives
// "LogView_german.rtf", then "LogView_english.rtf". An unusable topic returns with named false,
// while an unusable language word only skips the first try.
Located locate(const QString& topic, const QString& language) {
    // Topics and language words are our own constants; anything that would name
    // another folder makes no file name at all.
    auto plainName = [](const QString& s) {
        return !s.contains(QLatin1Char('/')) && !s.contains(QChar(0)) && s != QLatin1String("..");
    };
    Located result;
    if (topic.isEmpty() || !plainName(topic)) return result;
    result.named = true;
    if (plainName(language)) {
        const QString first = folder() + topic + language + QStringLiteral(".rtf");
        if (QFileInfo::exists(first)) {
            result.exists = true;
            result.path = first;
            return result;
        }
    }
    // The path is filled in even if the file does not exist, so the caller can name it in its
    // message.
    result.path = folder() + topic + QStringLiteral("english.rtf");
    result.exists = QFileInfo::exists(result.path);
    return result;
}

std::optional<QString> readExpanded(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // A longer file is cut here. Latin-1 decoding makes one character per byte, so the byte limit
    // is also the character limit before expansion.
    const QByteArray bytes = f.read(RtfReader::kMaxSourceChars);
    // read() can return an empty or partial array on failure, so the error state is what tells a
    // failed read from a short file.
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    // RTF is 7-bit; stray 8-bit bytes are Windows-1252, which the reader maps.
    return RtfReader::expandPlaceholders(QString::fromLatin1(bytes));
}

const std::vector<Topic>& topics() {
    // The entries keep bare pointers, so topics must be string literals or live as long as the
    // table.
    static const std::vector<Topic> table = {
        {"ButtonEjectiPod_", 310},
        {"ButtonTurnOffiTunesSync_", 370},
        {"TransferOnlyMissingItems_", 420},
        {"TransferButton_", 400},
        {"TransferTarget_", 400},
        {"ShowSmartPlaylists_", 250},
        {"PlaylistPrefix_", 400},
        {"ContentView_", 400},
        {"CategoryView_", 520},
        {"LogView_", 250},
        {"Preference_AppToForeground_", 310},
        {"Preference_GrowContentView_", 300},
        {"Preference_ShowGreyItems_", 460},
    };
    return table;
}

int widthOf(const QString& topic) {
    for (const Topic& t : topics())
        if (topic == QLatin1String(t.topic)) return t.width;
    return 0;
}

}  // namespace HelpFiles

namespace {

std::function<QPoint()> g_pointer;

// An empty source function means the real cursor position.
QPoint pointerNow() { return g_pointer ? g_pointer() : QCursor::pos(); }

void styleTextArea(QTextEdit* area) {
    area->setReadOnly(true);
    area->setTextInteractionFlags(Qt::NoTextInteraction);
    area->setFocusPolicy(Qt::NoFocus);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette p = area->palette();
    p.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xED));
    p.setColor(QPalette::Text, Qt::black);
    area->setPalette(p);
    area->clear();
}

}  // namespace

HelpTagWindow::HelpTagWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      borderText_(new QTextEdit(this)),
      tagText_(new QTextEdit(this)) {
    setWindowTitle(QString());
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xF8, 0xF8, 0xCF));
    setPalette(p);

    styleTextArea(borderText_);
    borderText_->setFrameStyle(QFrame::Box | QFrame::Plain);
    borderText_->setLineWidth(1);
    styleTextArea(tagText_);
    tagText_->setFrameStyle(QFrame::NoFrame);
    // Removes Qt's default document margin, so the insets come from setTextMargins() and
    // layoutTexts() alone.
    tagText_->document()->setDocumentMargin(0);
    // The border area covers the entire tag, so the text area has to lie above it to be seen.
    tagText_->raise();
    // Mouse events in a scroll area go to its viewport, so the filters are installed there and not
    // on the text edits.
    borderText_->viewport()->installEventFilter(this);
    tagText_->viewport()->installEventFilter(this);

    resize(472, 293);
    // A hidden widget gets its resize event only when it is shown, so the areas are placed
    // directly here.
    layoutTexts();
}

void HelpTagWindow::setPointerSource(std::function<QPoint()> source) { g_pointer = std::move(source); }

void HelpTagWindow::showTopic(int width, const QString& topic) {
    // Has no parent and is not kept anywhere; it deletes itself once hidden or when loading fails.
    auto* tag = new HelpTagWindow();
    tag->ShowHelpTag(width, topic, 0, QString());
}

void HelpTagWindow::ShowHelpTag(int width, const QString& topic, int extraHeight, const QString& title) {
    setWindowTitle(title);
    resize(width, height());

    const HelpFiles::Located file = HelpFiles::locate(topic, HelpFiles::languageSuffix());
    if (!file.named) {
        Logger::lg(QStringLiteral("Help file wasn't found (1)"), QStringLiteral("toUser FontRed"));
        giveUp();
        return;
    }
    const QString missing = QStringLiteral("Help file wasn't found at: ") + file.path;
    if (!file.exists) {
        Logger::lg(missing, QStringLiteral("toUser FontRed"));
        giveUp();
        return;
    }
    const std::optional<QString> rtf = HelpFiles::readExpanded(file.path);
    if (!rtf) {
        // present but unreadable: said like a missing file, never thrown out of the button
        Logger::lg(missing, QStringLiteral("toUser FontRed"));
        giveUp();
        return;
    }
    QTextDocument* doc = tagText_->document();
    RtfReader::read(*rtf, doc);

    setTextMargins(doc);
    const QString plain = tagText_->toPlainText();
    // One font stands for the whole text when measuring: the one at position 1, or at 0 if there
    // are fewer than two characters.
    const int at = plain.size() < 2 ? 0 : 1;
    // Measured at the width the text really wraps at, with the margins added back.
    const int measured = FileStringUtils::textHeight(plain, width - TextInset * 2, RtfReader::fontNameAt(doc, at),
                                                     RtfReader::pointSizeAt(doc, at), false);
    // A measured height of 100 with no extra gives 118. A measured height of 20 would give 38,
    // which the minimum size raises to 64.
    resize(width, measured + 2 * (TextInset - 1) + extraHeight);  // the 64 x 64 minimum holds

    const QPoint pointer = pointerNow();
    // Needs the final height. With the pointer at (500, 400) and a height of 118 the tag goes to
    // (490, 292), so its bottom edge is at 410 and the pointer is inside it, near the lower left
    // corner.
    move(pointer.x() - 10, pointer.y() + 10 - height());
    show();
    raise();
    activateWindow();
}

// Deferred deletion, because ShowHelpTag() is still running on this object.
void HelpTagWindow::giveUp() { deleteLater(); }

bool HelpTagWindow::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate) {
        // Pushes the tag back from the top and left screen edges once it is active. The second
        // move reads the y just set, so a tag at (4, 20) ends at (10, 53).
        if (y() < 53) move(x(), 53);
        if (x() < 10) move(10, y());
    } else if (e->type() == QEvent::WindowDeactivate) {
        // Hiding only schedules the deletion, so the base call below still has a live object.
        hide();
    }
    return QWidget::event(e);
}

bool HelpTagWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
        hide();
        return true;  // handled: nothing gets selected
    }
    return QWidget::eventFilter(watched, e);
}

void HelpTagWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutTexts();
}

// Clicks and deactivation just call hide(); the deletion happens here for both. A hide by the
// window system is spontaneous and keeps the tag.
void HelpTagWindow::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // A tag is never shown again; the next help request makes a new one.
    if (!e->spontaneous()) deleteLater();
}

// The text area starts 10 pixels in from the left border but only 1 from the others; the
// document keeps the text 10 pixels from the border on those sides too.
void HelpTagWindow::setTextMargins(QTextDocument* doc) {
    // Works on a copy of the format, which takes effect only when it is set back on the frame.
    QTextFrameFormat f = doc->rootFrame()->frameFormat();
    f.setLeftMargin(0);
    f.setTopMargin(TextInset - 1);
    f.setRightMargin(TextInset - 1);
    f.setBottomMargin(TextInset - 1);
    doc->rootFrame()->setFrameFormat(f);
}

void HelpTagWindow::layoutTexts() {
    borderText_->setGeometry(0, 0, width(), height());
    // Leaves 10 pixels at the left and 1 on each other side: a tag of 310 x 118 gets a text area
    // of 299 x 116.
    tagText_->setGeometry(10, 1, width() - 11, height() - 2);
}
