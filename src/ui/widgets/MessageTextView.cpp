/*
 * Keeps messages as paragraphs of one text document and recolours them in place. Paragraph numbers
 * are the document's block numbers, counted from 0, and a running fade holds on to one of them.
 * Whatever replaces the whole text therefore drops the fade, while appending a paragraph completes
 * it first.
 */
#include "ui/widgets/MessageTextView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/widgets/MessageFade.h"

MessageTextView::MessageTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);  // every colour step would be an undo step
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    fade_ = new MessageFade([this](int p, unsigned rgb) { setParagraphColor(p, rgb); }, this);
    connect(fade_, &MessageFade::finished, this, &MessageTextView::fadeFinished);
}

int MessageTextView::paragraphCount() const { return document()->blockCount(); }

void MessageTextView::clear() {
    fade_->drop();
    QTextEdit::clear();
}

void MessageTextView::setPlainText(const QString& text) {
    fade_->drop();
    QTextEdit::setPlainText(text);
}

// A new block is always opened before the text goes in. An empty document already has one block,
// so the first paragraph appended to it gets number 1 and block 0 stays empty.
int MessageTextView::appendParagraph(const QString& text, const LineStyle& style) {
    fade_->finish();
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    block.setAlignment(style.centered ? Qt::AlignHCenter : Qt::AlignLeft);
    QTextCharFormat chars;
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSize(style.pointSize > 0 ? style.pointSize : 12);
    f.setBold(style.bold);
    chars.setFont(f);
    chars.setForeground(QColor(Qt::white));
    c.insertBlock(block, chars);
    c.insertText(text, chars);  // plain text: no markup is read from it
    // The cursor stands after the inserted text, so this is the number of the block in which the
    // text ends.
    const int n = c.block().blockNumber();
    c.movePosition(QTextCursor::End);
    // Moving the view's own cursor to the end also scrolls the new paragraph into sight.
    setTextCursor(c);
    return n;
}

void MessageTextView::fadeParagraph(int paragraph, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) {
    if (paragraph < 0 || paragraph >= paragraphCount()) return;
    fade_->start(paragraph, colours, stepMicros, finalRgb);
}

void MessageTextView::setParagraphColor(int paragraph, unsigned rgb) {
    const QTextBlock b = document()->findBlockByNumber(paragraph);
    if (!b.isValid()) return;
    QTextCursor c(b);
    // Selects the paragraph's text, since a format is merged into the selection.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat f;
    f.setForeground(QColor::fromRgb(rgb & 0xFFFFFFu));
    // Merging changes only the foreground; font, size and weight set by appendParagraph() stay.
    c.mergeCharFormat(f);
    viewport()->update();
}

void MessageTextView::scrollToParagraph(int paragraph) {
    const QTextBlock b = document()->findBlockByNumber(paragraph);
    if (!b.isValid()) return;
    QTextCursor c(b);
    setTextCursor(c);
    ensureCursorVisible();
}

QString MessageTextView::paragraphText(int paragraph) const { return document()->findBlockByNumber(paragraph).text(); }

QColor MessageTextView::paragraphColour(int paragraph) const {
    const QTextBlock b = document()->findBlockByNumber(paragraph);
    // A block's length counts its separator, so an empty paragraph has length 1 and no character
    // to take a colour from.
    if (!b.isValid() || b.length() <= 1) return {};
    QTextCursor c(b);
    // charFormat() describes the character before the cursor, so the cursor first steps over the
    // first character.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return c.charFormat().foreground().color();
}

bool MessageTextView::fading() const { return fade_->running(); }
