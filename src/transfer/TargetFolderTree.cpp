#include "transfer/TargetFolderTree.h"

#include <QDir>
#include <QFileInfo>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "model/MediaItem.h"
#include "transfer/TargetVolume.h"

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

constexpr size_t MaxRemembered = 2048;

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

QString TargetFolderTree::safeComponent(const QString& text, int maxBytes, const NamePolicy& policy) {
    QString out = policy.replaceRefused(ReplaceColons(text));
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QChar(0), QLatin1Char('_'));
    if (out.isEmpty()) out = QStringLiteral("_");
    if (out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
    // Dropped after the cut, which may end the name on a blank.
    out = policy.dropTrailing(QString::fromUtf8(cutUtf8(out.toUtf8(), maxBytes)));
    return out.isEmpty() ? QStringLiteral("_") : out;
}

QString TargetFolderTree::relativeFolder(const MediaItem& item, const NamePolicy& policy) {
    const QString artist = safeComponent(orFallback(item.artist, QStringLiteral("Unknown Artist")), 255, policy);
    const QString album = safeComponent(orFallback(item.album, QStringLiteral("Unknown Album")), 255, policy);
    const QString colon = QStringLiteral(":");
    switch (treeOf(item.mediaKind)) {
    case Tree::Music:
        if (item.compilation == 1) return QStringLiteral("Music:Compilations:") + album + colon;
        return QStringLiteral("Music:") + artist + colon + album + colon;
    case Tree::Movie: return QStringLiteral("Movies:") + safeComponent(item.name, 255, policy) + colon;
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

QString TargetFolderTree::fileName(const MediaItem& item, const NamePolicy& policy) {
    const int extBytes = int(item.fileExtension.toUtf8().size());
    const QString name = safeComponent(item.name, 255 - StampBytes - 1 - extBytes, policy);
    return policy.dropTrailing(name + QLatin1Char('.') + policy.replaceRefused(item.fileExtension));
}

QString TargetFolderTree::basePosix(const QString& basePath) {
    if (basePath != base_) {
        base_ = basePath;
        const FolderItem base = FolderItem::fromPath(basePath, 0);
        basePosix_ = base.isNull() ? QString() : base.posixPath();
        realBase_.clear();
        realFolders_.clear();
        known_.clear();
        probed_ = false;
    }
    return basePosix_;
}

QString TargetFolderTree::BuildTargetPath(const MediaItem& item, const QString& basePath, FolderItem* targetFile) {
    QString step = QStringLiteral("start");
    const QString sanitisedName = safeComponent(item.name);
    try {
        if (!probed_) {
            policy_ = TargetVolume::probeNames(basePosix(basePath));
            probed_ = true;
        }
        const QString relative = relativeFolder(item, policy_);
        const QString folderPath = basePath + relative;
        const QString name = fileName(item, policy_);
        const QString targetPath = folderPath + name;

        step = QStringLiteral("check/create folders");
        const QString base = basePosix(basePath);
        if (base.isEmpty()) throw IOException(QStringLiteral("Could not resolve ") + basePath, 0);
        // Below the base the levels are the sanitised names themselves.
        QStringList below = relative.split(QLatin1Char(':'));
        below.removeLast();
        QString posixFolder = base;
        for (const QString& level : below) posixFolder += QLatin1Char('/') + Paths::swapColonSlash(level);
        const auto done = [&] {
            if (targetFile) *targetFile = FolderItem(posixFolder + QLatin1Char('/') + Paths::swapColonSlash(name));
            return targetPath;
        };
        if (known_.count(folderPath)) {
            if (QFileInfo(posixFolder).isDir()) return done();
            known_.clear();  // something went (the base folder deleted): test every level again
            realFolders_.clear();
        }

        // A bounded memory of folders: a large device has tens of thousands of albums.
        if (known_.size() > MaxRemembered) known_.clear();
        QStringList baseLevels = basePath.split(QLatin1Char(':'));
        baseLevels.removeLast();
        const auto walk = [&](bool trustKnown) {
            QString prefix;
            for (const QString& piece : baseLevels) {
                prefix += piece + QLatin1Char(':');
                if (trustKnown && known_.count(prefix)) continue;
                const FolderItem level = FolderItem::fromPath(prefix, 0);
                if (level.isNull()) continue;
                if (!level.exists()) QDir().mkdir(level.posixPath());  // failures show below
                if (level.isDirectory()) known_.insert(prefix);
            }
            QString posix = base;
            for (const QString& piece : below) {
                prefix += piece + QLatin1Char(':');
                posix += QLatin1Char('/') + Paths::swapColonSlash(piece);
                if (trustKnown && known_.count(prefix)) continue;
                QFileInfo level(posix);
                if (!level.exists() && !level.isSymLink()) QDir().mkdir(posix);
                if (QFileInfo(posix).isDir()) known_.insert(prefix);
            }
        };
        walk(true);
        if (!QFileInfo(posixFolder).isDir()) {
            // A level remembered may have gone since (the base folder deleted): test them all.
            known_.clear();
            realFolders_.clear();
            walk(false);
        }
        if (!QFileInfo(posixFolder).isDir()) {
            known_.erase(folderPath);
            return QStringLiteral("Error; final folder does not exist: ") + FolderItem(posixFolder).absolutePath();
        }
        return done();
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("BuildTargetPath"), step, false, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("BuildTargetPath"), step, false, true,
                                           false);
    }
    return QStringLiteral("Error; getting/creating path(") + step + QStringLiteral("): ") + sanitisedName;
}

QString TargetFolderTree::outsideBase(const FolderItem& target, const QString& basePath, const QString& shownPath) {
    const QString refusal = QStringLiteral("Error; outside the target folder: ") + shownPath;
    const QString base = basePosix(basePath);
    if (target.isNull() || base.isEmpty()) return refusal;
    if (realBase_.isEmpty()) realBase_ = QFileInfo(base).canonicalFilePath();
    const QString folder = target.parent().posixPath();
    auto it = realFolders_.find(folder);
    if (it == realFolders_.end()) {
        if (realFolders_.size() > MaxRemembered) realFolders_.clear();
        it = realFolders_.emplace(folder, QFileInfo(folder).canonicalFilePath()).first;
    }
    if (realBase_.isEmpty() || it->second.isEmpty() || !Paths::isInside(it->second, realBase_)) return refusal;
    return QString();
}
