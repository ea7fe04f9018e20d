#pragma once
// One shared copy of each text that repeats across the tracks of a database: artists,
// albums, genres, file types, durations. Items hold implicitly shared QStrings, so a
// library of 50,000 tracks by a few thousand artists keeps a few thousand artist texts.
// One pool per thread; the texts it hands out may go to any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>

class TextPool {
public:
    // Beyond this many texts a pool only looks up: a database whose texts never repeat
    // must not hold a second table of them all.
    static constexpr qsizetype kMaxTexts = 16384;

    // The text of `raw` bytes: the pooled one when the same bytes came before, else
    // `decode(raw)`, kept for next time.
    QString fromBytes(QByteArrayView raw, QString (*decode)(QByteArrayView));
    // `text` itself, or an equal one that came before.
    QString shared(const QString& text);

private:
    // Kept texts fill their blocks: where addresses do not fit beside a length, items
    // share such a text's characters and copy any other (see CompactText).
    static QString fillingItsBlock(QString text);

    QHash<QByteArray, QString> byBytes_;
    QSet<QString> texts_;
};
