#include "transfer/TargetFolderTree.h"

#include <QDir>
#include <QFileInfo>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "model/MediaItem.h"

namespace {

enum class Tree { Music, Movie, Podcast, Book, TVShow, ITunesU, VoiceMemo, Other };

Tree treeOf(qint32 kind) {
    switch (kind) {
    case 1: case 256: case 173531: case 32: case 33: return Tree::Music;
    case 2: return Tree::Movie;
    case 4: case 6: case 12: case 36: case 37: case 1024: case 8196: case 8198: case 8228: return Tree::Podcast;
    case 8: return Tree::Book;
    case 64: return Tree::TVShow;
    case 2097152: case 2097153: case 2097154: case 2097156: case 2105345: case 2105346: return Tree::ITunesU;
    case 1048576: case 1048577: return Tree::VoiceMemo;
    default: return Tree::Other;
    }
}

QString orFallback(const QString& text, const QString& fallback) {
    return text.trimmed().isEmpty() ? fallback : text;
}

// Cuts UTF-8 to at most maxBytes without splitting a code point.
QByteArray cutUtf8(QByteArray bytes, int maxBytes) {
    if (maxBytes < 1) maxBytes = 1;
    if (bytes.size() <= maxBytes) return bytes;
    qsizetype end = maxBytes;
    while (end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80) --end;
    bytes.truncate(end);
    return bytes;
}

}  // namespace

QString TargetFolderTree::ReplaceColons(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char(':'), QLatin1Char(';'));
    return out;
}

QString TargetFolderTree::safeComponent(const QString& text, int maxBytes) {
    QString out = ReplaceColons(text);
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QChar(0), QLatin1Char('_'));
    if (out.isEmpty()) out = QStringLiteral("_");
    if (out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
    return QString::fromUtf8(cutUtf8(out.toUtf8(), maxBytes));
}

QString TargetFolderTree::relativeFolder(const MediaItem& item) {
    const QString artist = safeComponent(orFallback(item.artist, QStringLiteral("Unknown Artist")));
    const QString album = safeComponent(orFallback(item.album, QStringLiteral("Unknown Album")));
    const QString colon = QStringLiteral(":");
    switch (treeOf(item.mediaKind)) {
    case Tree::Music:
        if (item.compilation == 1) return QStringLiteral("Music:Compilations:") + album + colon;
        return QStringLiteral("Music:") + artist + colon + album + colon;
    case Tree::Movie: return QStringLiteral("Movies:") + safeComponent(item.name) + colon;
    case Tree::Podcast: return QStringLiteral("Podcasts:") + album + colon;
    case Tree::Book: return QStringLiteral("Audiobooks:") + artist + colon;
    case Tree::TVShow:
        return QStringLiteral("TV Shows:") + artist + colon + QStringLiteral("Season ") +
               QString::number(item.seasonNumber) + colon + QString::number(item.episodeNumber) + colon;
    case Tree::ITunesU: return QStringLiteral("iTunes U:") + album + colon;
    case Tree::VoiceMemo: return QStringLiteral("Voice Memos:");
    case Tree::Other: break;
    }
    return QStringLiteral("Unknown Category:") + album + colon;
}

QString TargetFolderTree::fileName(const MediaItem& item) {
    const int extBytes = int(item.fileExtension.toUtf8().size());
    const QString name = safeComponent(item.name, 255 - StampBytes - 1 - extBytes);
    return name + QLatin1Char('.') + item.fileExtension;
}

QString TargetFolderTree::BuildTargetPath(const MediaItem& item, const QString& basePath) {
    QString step = QStringLiteral("start");
    const QString sanitisedName = safeComponent(item.name);
    try {
        const QString folderPath = basePath + relativeFolder(item);
        const QString targetPath = folderPath + fileName(item);

        step = QStringLiteral("check/create folders");
        if (known_.count(folderPath)) {
            if (FolderItem::fromPath(folderPath, 0).isDirectory()) return targetPath;
            known_.clear();  // something went (the base folder deleted): test every level again
        }
        QStringList pieces = folderPath.split(QLatin1Char(':'));
        if (!pieces.isEmpty()) pieces.removeLast();
        const auto walk = [&](bool trustKnown) {
            QString prefix;
            for (const QString& piece : pieces) {
                prefix += piece + QLatin1Char(':');
                if (trustKnown && known_.count(prefix)) continue;
                const FolderItem level = FolderItem::fromPath(prefix, 0);
                if (level.isNull()) continue;
                if (!level.exists()) QDir().mkdir(level.posixPath());  // failures show below
                if (level.isDirectory()) known_.insert(prefix);
            }
        };
        walk(true);
        if (!FolderItem::fromPath(folderPath, 0).isDirectory()) {
            // A level remembered may have gone since (the base folder deleted): test them all.
            known_.clear();
            walk(false);
        }
        const FolderItem folder = FolderItem::fromPath(folderPath, 0);
        if (folder.isNull()) throw IOException(QStringLiteral("Could not resolve ") + folderPath, 0);
        if (!folder.isDirectory()) {
            known_.erase(folderPath);
            return QStringLiteral("Error; final folder does not exist: ") + folder.absolutePath();
        }
        return targetPath;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("BuildTargetPath"), step, false, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("BuildTargetPath"), step, false, true,
                                           false);
    }
    return QStringLiteral("Error; getting/creating path(") + step + QStringLiteral("): ") + sanitisedName;
}

QString TargetFolderTree::outsideBase(const FolderItem& target, const QString& basePath) {
    const QString refusal = QStringLiteral("Error; outside the target folder: ") +
                            (target.isNull() ? QString() : target.absolutePath());
    const FolderItem base = FolderItem::fromPath(basePath, 0);
    if (target.isNull() || base.isNull()) return refusal;
    const QString realBase = QFileInfo(base.posixPath()).canonicalFilePath();
    const QString realFolder = QFileInfo(target.parent().posixPath()).canonicalFilePath();
    if (realBase.isEmpty() || realFolder.isEmpty() || !Paths::isInside(realFolder, realBase)) return refusal;
    return QString();
}
