/*
 * Looks for tags at the two ends of a file. A version 3 or 4 ID3v2 header at the front settles the
 * matter: its frames are walked and the function returns even when they gave nothing, so the last
 * 128 bytes count only without such a header. Text frames go through decodeText, and two of them
 * on to numberPair or genreText. No error is reported: a file that cannot be opened gives the same
 * empty result as one without tags.
 */
#include "itunes_standin/FileTags.h"

#include <QFile>
#include <QStringDecoder>

namespace {

// The header can declare up to 2^28 - 1 bytes, so the read is capped; a frame that crosses the cap
// fails the length test in the walk and ends it.
constexpr qint64 kMaxTagBytes = 4 * 1024 * 1024;

// Seven bits count in each byte: 00 00 02 01 is 2 * 128 + 1 = 257, where plain32 gives 513.
quint32 synchsafe(const uchar* p) { return (p[0] & 0x7f) << 21 | (p[1] & 0x7f) << 14 | (p[2] & 0x7f) << 7 | (p[3] & 0x7f); }
quint32 plain32(const uchar* p) { return quint32(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

QString decodeText(const QByteArray& data) {
    if (data.isEmpty()) return {};
    const uchar enc = uchar(data[0]);
    QByteArray body = data.mid(1);
    QString s;
    switch (enc) {
    case 0: s = QString::fromLatin1(body); break;
    case 1: {
        QStringDecoder d(QStringDecoder::Utf16, QStringDecoder::Flag::ConvertInitialBom);
        // Without a byte order mark the first decoder stays, and it assumes the machine's own
        // order.
        if (body.startsWith("\xfe\xff")) d = QStringDecoder(QStringDecoder::Utf16BE);
        else if (body.startsWith("\xff\xfe")) d = QStringDecoder(QStringDecoder::Utf16LE);
        if (body.size() >= 2 && (body.startsWith("\xfe\xff") || body.startsWith("\xff\xfe"))) body.remove(0, 2);
        s = d.decode(body);
        break;
    }
    case 2: s = QStringDecoder(QStringDecoder::Utf16BE).decode(body); break;
    default: s = QString::fromUtf8(body); break;
    }
    const qsizetype nul = s.indexOf(QChar(0));  // the first of several values
    if (nul >= 0) s.truncate(nul);
    return s.trimmed();
}

// "3/12" gives 3 and 12; "3" leaves *second as it was, and text that is no number gives 0.
void numberPair(const QString& text, int* first, int* second) {
    const QStringList parts = text.split('/');
    *first = parts.value(0).trimmed().toInt();
    if (second && parts.size() > 1) *second = parts.value(1).trimmed().toInt();
}

QString genreText(QString g) {
    // "(17)" or "(17)Rock": the text after the number, else the number itself.
    if (g.startsWith('(')) {
        const qsizetype close = g.indexOf(')');
        if (close > 0 && close + 1 < g.size()) return g.mid(close + 1);
    }
    return g;
}

}  // namespace

FileTags readFileTags(const QString& path) {
    FileTags tags;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return tags;
    const QByteArray head = f.read(10);
    if (head.size() == 10 && head.startsWith("ID3") && (uchar(head[3]) == 3 || uchar(head[3]) == 4)) {
        const int version = uchar(head[3]);
        const qint64 size = std::min<qint64>(synchsafe(reinterpret_cast<const uchar*>(head.constData()) + 6), kMaxTagBytes);
        const QByteArray tag = f.read(size);
        qsizetype pos = 0;
        while (pos + 10 <= tag.size()) {
            const uchar* p = reinterpret_cast<const uchar*>(tag.constData()) + pos;
            if (p[0] == 0) break;  // padding
            const QByteArray id(reinterpret_cast<const char*>(p), 4);
            const quint32 len = version == 4 ? synchsafe(p + 4) : plain32(p + 4);
            // The loop condition keeps this difference from going below zero, so the cast cannot
            // wrap.
            if (len > quint32(tag.size() - pos - 10)) break;
            const QByteArray data = tag.mid(pos + 10, len);
            if (id.startsWith('T')) {
                const QString text = decodeText(data);
                if (id == "TIT2") tags.title = text;
                else if (id == "TPE1") tags.artist = text;
                else if (id == "TALB") tags.album = text;
                else if (id == "TCON") tags.genre = genreText(text);
                else if (id == "TRCK") numberPair(text, &tags.trackNumber, &tags.trackCount);
                else if (id == "TYER" || id == "TDRC") tags.year = text.left(4).toInt();
            }
            pos += 10 + qsizetype(len);
        }
        return tags;
    }
    if (f.size() >= 128 && f.seek(f.size() - 128)) {
        const QByteArray v1 = f.read(128);
        if (v1.startsWith("TAG")) {
            auto field = [&](int at, int n) { return QString::fromLatin1(v1.mid(at, n)).section(QChar(0), 0, 0).trimmed(); };
            tags.title = field(3, 30);
            tags.artist = field(33, 30);
            tags.album = field(63, 30);
            tags.year = field(93, 4).toInt();
            // ID3v1.1 keeps a track number in the last comment byte, told apart from text by the
            // zero before it.
            if (v1[125] == 0 && v1[126] != 0) tags.trackNumber = uchar(v1[126]);
        }
    }
    return tags;
}
