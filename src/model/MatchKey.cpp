#include "model/MatchKey.h"

#include "model/MediaItem.h"

namespace {
// Appends `text` lower-cased when it is plain ASCII (where lower case is the case fold);
// false when a character outside ASCII needs the full fold.
bool appendAsciiFolded(QString& out, QStringView text) {
    const QChar* in = text.constData();
    const qsizetype n = text.size();
    qsizetype at = out.size();
    out.resize(at + n);
    QChar* dst = out.data() + at;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = in[i].unicode();
        if (c >= 0x80) return false;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        dst[i] = QChar(c);
    }
    return true;
}
}  // namespace

QString mediaItemMatchKey(const MediaItem& item) {
    // The key fields beyond name and artist follow the fixed criteria "album,genre".
    const QChar sep(0x1F);
    QString key;
    key.reserve(item.name.size() + item.artist.size() + item.album.size() + item.genre.size() + 3);
    bool ascii = appendAsciiFolded(key, item.name.view());
    key += sep;
    ascii = ascii && appendAsciiFolded(key, item.artist.view());
    key += sep;
    ascii = ascii && appendAsciiFolded(key, item.album.view());
    key += sep;
    ascii = ascii && appendAsciiFolded(key, item.genre.view());
    if (ascii) return key;
    key.clear();
    key += item.name.view();
    key += sep;
    key += item.artist.view();
    key += sep;
    key += item.album.view();
    key += sep;
    key += item.genre.view();
    return std::move(key).toCaseFolded();
}
