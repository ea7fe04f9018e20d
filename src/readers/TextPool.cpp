/*
 * Keeps repeated texts once, in two independent tables, one looked up by raw bytes and one by the
 * text, each with its own kMaxTexts limit.
 */
#include "readers/TextPool.h"

QString TextPool::fromBytes(QByteArrayView raw, QString (*decode)(QByteArrayView)) {
    // The look-up key points at the caller's bytes; only a kept key is copied.
    const QByteArray probe = QByteArray::fromRawData(raw.data(), raw.size());
    const auto it = byBytes_.constFind(probe);
    if (it != byBytes_.cend()) return it.value();
    // The decoder is not part of the key: the same bytes later return this text whichever decoder
    // comes along.
    QString text = decode(raw);
    if (byBytes_.size() >= kMaxTexts) return text;
    return byBytes_.insert(raw.toByteArray(), fillingItsBlock(text)).value();
}

QString TextPool::shared(const QString& text) {
    const auto it = texts_.constFind(text);
    if (it != texts_.cend()) return *it;
    if (texts_.size() >= kMaxTexts) return text;
    return *texts_.insert(fillingItsBlock(text));
}

QString TextPool::fillingItsBlock(QString text) {
    if (text.capacity() != text.size()) text.squeeze();
    return text;
}
