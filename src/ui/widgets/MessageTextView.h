#pragma once
// A message text area: a read-only text view whose paragraphs carry their own colour,
// size, weight and alignment. Texts are inserted as plain text, never as markup.
#include <QColor>
#include <QTextEdit>

#include "core/MessageViews.h"

class MessageFade;

class MessageTextView : public QTextEdit, public MessageTextArea {
    Q_OBJECT
public:
    explicit MessageTextView(QWidget* parent = nullptr);

    int paragraphCount() const override;
    void clear() override;
    void setPlainText(const QString& text) override;
    int appendParagraph(const QString& text, const LineStyle& style) override;
    void fadeParagraph(int paragraph, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) override;
    void setParagraphColor(int paragraph, unsigned rgb) override;
    void scrollToParagraph(int paragraph) override;

    QString paragraphText(int paragraph) const;
    QColor paragraphColour(int paragraph) const;  // of its first character
    bool fading() const;

Q_SIGNALS:
    void fadeFinished(int paragraph);

private:
    MessageFade* fade_;
};
