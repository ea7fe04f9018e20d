/*
 * Turns a media kind number into a display text and a category playlist key, writes an item's
 * fields to the log, and cuts the extension out of a file location. Text and key both go through
 * one grouping of the kind numbers, so a number added there changes both together. The lookups and
 * the extension work on their arguments alone and need no item.
 */
#include "model/MediaItem.h"

#include "core/Logger.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"

MediaItem::MediaItem(bool) : dateFormat(QStringLiteral("YYMMDD HHMMSS")) {}

void MediaItem::Log(const QString& mode) const {
    const QString eol = QStringLiteral("\n");
    // The leading break counts as the first of the five lines; "full" adds six more.
    QString text = eol;
    text += QStringLiteral("artist: ") + artist + eol;
    text += QStringLiteral("name: ") + name + eol;
    text += QStringLiteral("album: ") + album + eol;
    text += QStringLiteral("genre: ") + genre + eol;
    if (TextCI::equals(mode, QStringLiteral("full"))) {
        text += QStringLiteral("mks: ") + kindText + eol;
        text += QStringLiteral("mki: ") + QString::number(mediaKind) + eol;
        text += QStringLiteral("fileType: ") + fileType + eol;
        text += QStringLiteral("size: ") + QString::number(size) + eol;
        text += QStringLiteral("path source: ") + sourcePath + eol;
        // A guarded mark, unlike the plain fields above: get() copies it under its lock, as the
        // copy worker may be writing it.
        text += QStringLiteral("path target: ") + targetPath.get() + eol;
    }
    Logger::lg(text, QString());
}

QString MediaItem::categoryText() const { return categoryTextFor(mediaKind); }

namespace {
enum class Group { Music, Movie, Podcast, Book, MusicVideo, TVShow, ITunesU, VoiceMemo, Other };

// Matches whole numbers, not bits: 2 is Movie but 6 is Podcast, and an unlisted combination such
// as 3 falls to Other. An item whose mediaKind is still 0 lands there too.
Group groupOf(qint32 kind) {
    switch (kind) {
    case 1: case 256: case 173531:
        return Group::Music;
    case 2:
        return Group::Movie;
    case 6: case 8198: case 4: case 8196: case 12: case 36: case 1024: case 8228: case 37:
        return Group::Podcast;
    case 8:
        return Group::Book;
    case 32: case 33:
        return Group::MusicVideo;
    case 64:
        return Group::TVShow;
    case 2097152: case 2097153: case 2105345: case 2097156: case 2097154: case 2105346:
        return Group::ITunesU;
    case 1048577: case 1048576:
        return Group::VoiceMemo;
    default:
        return Group::Other;
    }
}
}  // namespace

QString MediaItem::categoryTextFor(qint32 mediaKind) {
    switch (groupOf(mediaKind)) {
    case Group::Music: return UIText::Music();
    case Group::Movie: return UIText::Movie();
    case Group::Podcast: return QStringLiteral("Podcast");
    case Group::Book: return UIText::Book();
    case Group::MusicVideo: return UIText::MusicVideo();
    case Group::TVShow: return UIText::TVShow();
    case Group::ITunesU: return QStringLiteral("iTunes U");
    case Group::VoiceMemo: return UIText::VoiceMemo();
    case Group::Other: break;
    }
    return QStringLiteral("n/a");
}

// The three-digit prefix is part of the key; compared as text, the keys run from Music (300) to
// Unknown (990).
QString MediaItem::categoryKeyFor(qint32 mediaKind) {
    switch (groupOf(mediaKind)) {
    case Group::Music: return QStringLiteral("300 categoryPlaylist: All Music");
    case Group::MusicVideo: return QStringLiteral("400 categoryPlaylist: All Music Videos");
    case Group::Movie: return QStringLiteral("500 categoryPlaylist: All Movies");
    case Group::TVShow: return QStringLiteral("600 categoryPlaylist: All TV Shows");
    case Group::Podcast: return QStringLiteral("700 categoryPlaylist: All Podcasts");
    case Group::ITunesU: return QStringLiteral("800 categoryPlaylist: All iTunes U");
    case Group::Book: return QStringLiteral("900 categoryPlaylist: All Books");
    case Group::VoiceMemo: return QStringLiteral("950 categoryPlaylist: All Voice Memos");
    case Group::Other: break;
    }
    return QStringLiteral("990 categoryPlaylist: All Unknown");
}

QString MediaItem::extensionFromLocation(const QString& location) {
    // The file name is what follows the last separator of either path form.
    const qsizetype sep = std::max(location.lastIndexOf(QLatin1Char(':')), location.lastIndexOf(QLatin1Char('/')));
    // With no separator sep is -1, so the whole location is the file name. Cutting the folders off
    // first keeps a dot in "a.b/song" from counting.
    const QString fileName = location.mid(sep + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    const QString ext = fileName.mid(dot + 1);
    // "song." ends here with an empty text; ".mp3" passes and gives "mp3".
    if (ext.isEmpty() || ext.size() > 10) return QString();
    for (QChar c : ext) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!ok) return QString();
    }
    // Letter case is kept: "x:Song.M4A" gives "M4A".
    return ext;
}
