#include "transfer/TargetFolderTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "devices/MediaFileCopy.h"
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

QString orFallback(const QString& text, const QString& fallback) {
    // Blank: nothing but white space (what trimmed() would empty), looked at in place.
    const bool blank = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
    return blank ? fallback : text;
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
    return out.isEmpty() && policy.sanitize ? QStringLiteral("_") : out;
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

TargetFolderTree::~TargetFolderTree() { closeBase(); }

void TargetFolderTree::dropLevels(size_t keep) {
    while (levels_.size() > keep) {
        ::close(levels_.back().fd);
        levels_.pop_back();
    }
}

void TargetFolderTree::forgetHeld() {
    dropLevels(0);
    made_.clear();
    swept_.clear();
}

void TargetFolderTree::closeBase() {
    forgetHeld();
    if (baseFd_ >= 0) ::close(baseFd_);
    baseFd_ = -1;
    base_.clear();
    basePosix_.clear();
    baseProblem_.clear();
    policy_ = {};
    goneTold_ = problemTold_ = false;
}

QString TargetFolderTree::openBase(const QString& basePath) {
    closeBase();
    base_ = basePath;
    const FolderItem base = FolderItem::fromPath(basePath, 0);
    const QString shown = base.isNull() ? basePath : base.absolutePath();
    const auto refuse = [&](const QString& reason) {
        baseProblem_ = QStringLiteral("Cannot write to the target folder ") + shown + QStringLiteral(": ") + reason;
        return baseProblem_;
    };
    if (base.isNull()) return refuse(QStringLiteral("it cannot be found"));
    basePosix_ = base.posixPath();
    const QByteArray native = QFile::encodeName(basePosix_);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 && errno == ENOENT) QDir().mkpath(basePosix_);  // missing levels
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return refuse(QString::fromLocal8Bit(std::strerror(err)));
    }
    // What a killed run left of its probes here goes; then which names the target takes.
    MediaFileCopy::removeLeftTemporaries(fd);
    policy_ = TargetVolume::probeNames(fd);
    // A real write: permissions, a read-only mount and a full inode table all show here.
    const QByteArray probe = MediaFileCopy::temporaryName();
    const int w = ::openat(fd, probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (w < 0) {
        const int err = errno;
        ::close(fd);
        return refuse(QString::fromLocal8Bit(std::strerror(err)));
    }
    ::close(w);
    ::unlinkat(fd, probe.constData(), 0);
    baseFd_ = fd;
    baseDev_ = quint64(st.st_dev);
    baseIno_ = quint64(st.st_ino);
    return {};
}

int TargetFolderTree::openLevel(int parentFd, const QString& relative, const QByteArray& diskName, bool* madeNow) {
    *madeNow = false;
    const bool known = made_.contains(relative);
    if (!known) {
        if (::mkdirat(parentFd, diskName.constData(), 0755) == 0) *madeNow = true;
        else if (errno != EEXIST) return -1;
    }
    int fd = ::openat(parentFd, diskName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && known) {
        // Deleted since: made again below a base that is still there.
        made_.remove(relative);
        swept_.remove(relative);
        return openLevel(parentFd, relative, diskName, madeNow);
    }
    if (fd >= 0) made_.insert(relative);
    return fd;
}

TargetFolderTree::Place TargetFolderTree::place(const MediaItem& item, const QString& basePath) {
    Place p;
    if (basePath != base_ || (baseFd_ < 0 && baseProblem_.isEmpty())) openBase(basePath);
    if (baseFd_ < 0) {
        p.error = QStringLiteral("Error; ") + baseProblem_;
        if (!problemTold_) p.toUser = baseProblem_;
        problemTold_ = true;
        return p;
    }
    // The base must still be the folder opened: not deleted, not unmounted (the folder
    // beneath shows then), not replaced.
    struct stat st {};
    if (::stat(QFile::encodeName(basePosix_).constData(), &st) != 0 || quint64(st.st_dev) != baseDev_ ||
        quint64(st.st_ino) != baseIno_ || !S_ISDIR(st.st_mode)) {
        const QString gone = QStringLiteral("The target folder is gone: ") + base_;
        p.error = QStringLiteral("Error; ") + gone;
        if (!goneTold_) p.toUser = gone;
        goneTold_ = true;
        return p;
    }

    const QString relative = relativeFolder(item, policy_);
    QStringList below = relative.split(QLatin1Char(':'));
    below.removeLast();
    p.folderPath = basePath + relative;
    p.name = Paths::swapColonSlash(fileName(item, policy_));
    p.folderPosix = basePosix_;
    for (const QString& piece : below) p.folderPosix += QLatin1Char('/') + Paths::swapColonSlash(piece);
    // Folders held from the last item may have been deleted since: walked again from the base.
    QString rel;
    Walk walk = walkLevels(below, basePath, true, p, &rel);
    if (walk == Walk::HeldGone) {
        forgetHeld();
        walk = walkLevels(below, basePath, false, p, &rel);
    }
    if (walk == Walk::Failed) return p;
    p.folderFd = levels_.empty() ? baseFd_ : levels_.back().fd;
    if (!swept_.contains(rel)) {
        // Only a killed run leaves temporaries of ours; this run removes those it meets.
        MediaFileCopy::removeLeftTemporaries(p.folderFd);
        swept_.insert(rel);
    }
    return p;
}

TargetFolderTree::Walk TargetFolderTree::walkLevels(const QStringList& below, const QString& basePath,
                                                    bool mayFindGone, Place& p, QString* rel) {
    rel->clear();
    size_t depth = 0;
    bool openedAny = false;
    for (const QString& piece : below) {
        *rel += piece + QLatin1Char(':');
        if (depth < levels_.size() && levels_[depth].relative == *rel) {
            ++depth;
            continue;
        }
        dropLevels(depth);
        const int parent = depth == 0 ? baseFd_ : levels_[depth - 1].fd;
        bool madeNow = false;
        const QByteArray diskName = QFile::encodeName(Paths::swapColonSlash(piece));
        const int fd = openLevel(parent, *rel, diskName, &madeNow);
        // A folder above deleted since shows as ENOENT below it.
        if (fd < 0 && errno == ENOENT && depth > 0 && mayFindGone) return Walk::HeldGone;
        if (fd < 0) {
            struct stat ls {};
            const bool link = ::fstatat(parent, diskName.constData(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
            // Nothing is made through a link, wherever it leads.
            p.error = link ? QStringLiteral("Error; outside the target folder: ") + basePath + *rel
                           : QStringLiteral("Error; final folder does not exist: ") + FolderItem(p.folderPosix).absolutePath();
            p.toUser = p.error;
            return Walk::Failed;
        }
        if (madeNow) swept_.insert(*rel);  // a new folder holds nothing left over
        levels_.push_back(Level{*rel, fd});
        ++depth;
        openedAny = true;
    }
    dropLevels(depth);
    // A held folder used as it is: no link left to it means deleted.
    struct stat st {};
    if (!openedAny && depth > 0 && mayFindGone && (::fstat(levels_.back().fd, &st) != 0 || st.st_nlink == 0))
        return Walk::HeldGone;
    return Walk::Done;
}

QString TargetFolderTree::BuildTargetPath(const MediaItem& item, const QString& basePath) {
    QString step = QStringLiteral("start");
    const QString sanitisedName = safeComponent(item.name);
    try {
        step = QStringLiteral("check/create folders");
        const Place p = place(item, basePath);
        if (!p.error.isEmpty()) return p.error;
        return p.folderPath + Paths::swapColonSlash(p.name);
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("BuildTargetPath"), step, false, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("BuildTargetPath"), step, false, true,
                                           false);
    }
    return QStringLiteral("Error; getting/creating path(") + step + QStringLiteral("): ") + sanitisedName;
}
