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
#include "core/FileStringUtils.h"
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
    // Most names need none of the changes below: they are kept as they are (and shared).
    // Three UTF-8 bytes at most per UTF-16 unit outside surrogates.
    const bool asItIs =
        !text.isEmpty() && text.front() != QLatin1Char('.') && text.size() * 3 <= qsizetype(maxBytes) &&
        std::none_of(text.cbegin(), text.cend(),
                     [&policy](QChar c) {
                         return c == QLatin1Char(':') || c == QLatin1Char('/') || c.unicode() == 0 || c.isSurrogate() ||
                                (policy.sanitize && NamePolicy::refused(c)) || (policy.asciiOnly && c.unicode() >= 0x80);
                     }) &&
        !(policy.sanitize && (text.back() == QLatin1Char('.') || text.back() == QLatin1Char(' '))) &&
        !(policy.deviceNames && NamePolicy::deviceNameLength(text) > 0);
    if (asItIs) return text;
    QString out = policy.replaceRefused(ReplaceColons(text));
    out.replace(QLatin1Char('/'), QLatin1Char('_'));
    out.replace(QChar(0), QLatin1Char('_'));
    if (out.isEmpty()) out = QStringLiteral("_");
    if (out.startsWith(QLatin1Char('.'))) out.prepend(QLatin1Char('_'));
    // Before the cut, which keeps a name's first letters.
    out = policy.markDeviceName(out);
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
    const QString extension = policy.replaceRefused(item.fileExtension);
    const int extBytes = int(extension.toUtf8().size());
    const QString name = safeComponent(item.name, 255 - StampBytes - 1 - extBytes, policy);
    return policy.dropTrailing(name + QLatin1Char('.') + extension);
}

TargetFolderTree::~TargetFolderTree() { closeBase(); }

void TargetFolderTree::forgetMade() {
    made_.clear();
    swept_.clear();
    last_ = {};
}

void TargetFolderTree::closeBase() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    forgetMade();
    record_.close();
    noted_.clear();
    if (baseFd_ >= 0) ::close(baseFd_);
    baseFd_ = -1;
    if (baseBelowFd_ >= 0) ::close(baseBelowFd_);
    baseBelowFd_ = -1;
    for (const OtherFileSystem& o : others_) {
        ::close(o.fd);
        if (o.below >= 0) ::close(o.below);
    }
    others_.clear();
    placedAny_ = false;
    baseSyncsEachFile_ = false;
    notKeptTold_.clear();
    base_.clear();
    basePosix_.clear();
    baseNative_.clear();
    baseProblem_.clear();
    policy_ = {};
    goneTold_ = false;
}

QString TargetFolderTree::openBase(const QString& basePath) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    baseNative_ = native;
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
    // What killed runs left in the folders their records list goes, then this run's record.
    record_.open(fd);
    baseFd_ = fd;
    baseDev_ = quint64(st.st_dev);
    baseIno_ = quint64(st.st_ino);
    baseSyncsEachFile_ = TargetVolume::syncsEachFile(fd);
    if (baseSyncsEachFile_) baseBelowFd_ = TargetVolume::openDriveBelow(fd);
    return {};
}

TargetFolderTree::Place TargetFolderTree::place(const MediaItem& item, const QString& basePath, const QString* folder) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Place p;
    if (basePath != base_ || (baseFd_ < 0 && baseProblem_.isEmpty())) {
        p.toUser = openBase(basePath);  // a problem is told once, by whoever opened the base
        folder = nullptr;               // named for another base
    }
    if (baseFd_ < 0) {
        p.error = QStringLiteral("Error; ") + baseProblem_;
        return p;
    }
    // The base must still be the folder opened: not deleted, not unmounted (the folder
    // beneath shows then), not replaced.
    struct stat st {};
    if (::stat(baseNative_.constData(), &st) != 0 || quint64(st.st_dev) != baseDev_ ||
        quint64(st.st_ino) != baseIno_ || !S_ISDIR(st.st_mode)) {
        const QString gone = QStringLiteral("The target folder is gone: ") + base_;
        p.error = QStringLiteral("Error; ") + gone;
        if (!goneTold_) p.toUser = gone;
        goneTold_ = true;
        return p;
    }

    const QString relative = folder ? *folder : folderOf(item);
    p.name = Paths::swapColonSlash(fileName(item, policy_));
    p.folderFd = baseFd_;
    if (!last_.relative.isNull() && relative == last_.relative) {
        // The item before went to this folder: made and swept by now.
        p.folderPath = last_.folderPath;
        p.folderRelative = last_.folderRelative;
        p.folderPosix = last_.folderPosix;
        p.syncEachFile = last_.syncEachFile;
        return p;
    }
    p.folderPath = basePath + relative;
    const QString below = Paths::swapColonSlash(relative);  // "Music/Artist/Album/"
    p.folderRelative = QFile::encodeName(below);
    p.folderPosix = below.isEmpty() ? basePosix_ : basePosix_ + QLatin1Char('/') + below.chopped(1);
    if (!made_.contains(relative)) {
        QStringList levels = relative.split(QLatin1Char(':'));
        levels.removeLast();
        if (!makeLevels(levels, basePath, p)) return p;
    }
    if (!swept_.contains(relative)) {
        // Only a killed run leaves temporaries of ours; this run removes those it meets.
        const int fd = MediaFileCopy::openFolderBeneath(baseFd_, p.folderRelative);
        if (fd >= 0) {
            MediaFileCopy::removeLeftTemporaries(fd);
            ::close(fd);
        }
        swept_.insert(relative);
    }
    if (!noted_.contains(relative)) {
        record_.note(p.folderRelative);  // before the first temporary there
        noted_.insert(relative);
    }
    p.syncEachFile = syncsEachFile(made_.value(relative, baseDev_));
    last_ = {relative, p.folderPath, p.folderRelative, p.folderPosix, p.syncEachFile};
    placedAny_ = true;
    return p;
}

TargetFolderTree::NotKept TargetFolderTree::flush() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!placedAny_ || baseFd_ < 0) return {};
    struct Held {
        int fd;
        QString posix;
        bool syncsEachFile;
        int below;
    };
    std::vector<Held> held{{baseFd_, basePosix_, baseSyncsEachFile_, baseBelowFd_}};
    for (const OtherFileSystem& o : others_) held.push_back({o.fd, o.posix, o.syncsEachFile, o.below});
    const Held* failed = nullptr;
    int failure = 0;
    bool wholeComputer = false;
    for (const Held& h : held) {
        int err = ::syncfs(h.fd) == 0 ? 0 : errno;
        // A FUSE daemon writes files of its own onto the drive below (an encrypted folder's
        // key of each folder it makes) that no sync of a copy reaches: that drive is synced
        // too, or the whole computer where it is not known.
        if (err == 0 && h.syncsEachFile) {
            if (h.below < 0) wholeComputer = true;
            else if (::syncfs(h.below) != 0) err = errno;
        }
        if (err == 0 || failed) continue;
        failed = &h;
        failure = err;
    }
    if (wholeComputer) ::sync();
    return failed ? notKept(failed->fd, failed->posix, failure) : NotKept{};
}

TargetFolderTree::NotKept TargetFolderTree::notKept(int fd, const QString& folder, int err) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    NotKept k;
    const QString drive = TargetVolume::driveOf(fd, folder);
    k.toUser = QStringLiteral("The drive ") + drive + QStringLiteral(" could not keep the copies: ") +
               FileStringUtils::errnoText(err);
    k.error = QStringLiteral("Error; ") + k.toUser;
    // Told once a run for each drive, by its first error: one that failed a copy's sync and
    // then turned read-only is one drive that failed.
    if (notKeptTold_.contains(drive)) k.toUser.clear();
    else notKeptTold_.insert(drive);
    return k;
}

bool TargetFolderTree::syncsEachFile(quint64 dev) const {
    if (dev == baseDev_) return baseSyncsEachFile_;
    const auto other = std::find_if(others_.cbegin(), others_.cend(), [dev](const OtherFileSystem& o) { return o.dev == dev; });
    return other != others_.cend() && other->syncsEachFile;
}

TargetFolderTree::Place TargetFolderTree::makeFolderAgain(const MediaItem& item, const QString& basePath) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    forgetMade();
    return place(item, basePath);
}

bool TargetFolderTree::makeLevels(const QStringList& below, const QString& basePath, Place& p) {
    QStringList keys;  // "Music:", "Music:Artist:", ...
    QString key;
    for (const QString& level : below) keys << (key += level + QLatin1Char(':'));
    qsizetype known = std::max<qsizetype>(below.size() - 1, 0);
    while (known > 0 && !made_.contains(keys[known - 1])) --known;
    int parent = baseFd_;
    quint64 parentDev = known > 0 ? made_.value(keys[known - 1]) : baseDev_;
    if (known > 0) {
        parent = MediaFileCopy::openFolderBeneath(baseFd_, QFile::encodeName(Paths::swapColonSlash(keys[known - 1])));
        if (parent < 0) {
            // Deleted or changed since: looked at again from the base.
            forgetMade();
            known = 0;
            parent = baseFd_;
            parentDev = baseDev_;
        }
    }
    const auto letGo = [&] {
        if (parent >= 0 && parent != baseFd_) ::close(parent);
    };
    for (qsizetype i = known; i < below.size(); ++i) {
        const QByteArray name = QFile::encodeName(Paths::swapColonSlash(below[i]));
        const bool madeNow = ::mkdirat(parent, name.constData(), 0755) == 0;
        int err = madeNow ? 0 : errno;
        quint64 dev = parentDev;  // a folder made now is on its parent's file system
        if (err == EEXIST) {
            // Found, not made: a folder, not a link (nothing is made through a link, wherever
            // it leads) nor a file.
            struct stat st {};
            err = ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno
                  : S_ISLNK(st.st_mode)                                             ? ELOOP
                  : !S_ISDIR(st.st_mode)                                            ? ENOTDIR
                                                                                    : 0;
            // Another drive mounted here: held, so that the run's end syncs it too (a folder
            // made now is on its parent's).
            if (err == 0) dev = quint64(st.st_dev);
            if (err == 0 && dev != baseDev_ &&
                std::none_of(others_.cbegin(), others_.cend(), [dev](const OtherFileSystem& o) { return o.dev == dev; })) {
                const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) {
                    const bool eachFile = TargetVolume::syncsEachFile(fd);
                    others_.push_back({dev, fd, basePosix_ + QLatin1Char('/') + Paths::swapColonSlash(keys[i]).chopped(1),
                                       eachFile, eachFile ? TargetVolume::openDriveBelow(fd) : -1});
                }
            }
        }
        int next = -1;
        if (err == 0 && i + 1 < below.size()) {
            next = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) err = errno;
        }
        if (err != 0) {
            letGo();
            const QString level = basePosix_ + QLatin1Char('/') + Paths::swapColonSlash(keys[i]).chopped(1);
            p.error = err == ELOOP ? QStringLiteral("Error; outside the target folder: ") + basePath + keys[i]
                                   : QStringLiteral("Error; cannot make folder ") + FolderItem(level).absolutePath() +
                                         QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err));
            p.toUser = p.error;
            return false;
        }
        made_.insert(keys[i], dev);
        parentDev = dev;
        if (madeNow) swept_.insert(keys[i]);  // a new folder holds nothing left over
        letGo();
        parent = next;
    }
    letGo();
    return true;
}

QString TargetFolderTree::BuildTargetPath(const MediaItem& item, const QString& basePath) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    QString step = QStringLiteral("start");
    const QString sanitisedName = safeComponent(item.name);
    try {
        step = QStringLiteral("check/create folders");
        const Place p = place(item, basePath);
        if (!p.error.isEmpty()) return p.error;
        // A folder known from before may have been deleted since: made again.
        const int fd = MediaFileCopy::openFolderBeneath(p.folderFd, p.folderRelative);
        if (fd >= 0) ::close(fd);
        else if (const Place again = makeFolderAgain(item, basePath); !again.error.isEmpty()) return again.error;
        return p.folderPath + Paths::swapColonSlash(p.name);
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("BuildTargetPath"), step, false, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("BuildTargetPath"), step, false, true,
                                           false);
    }
    return QStringLiteral("Error; getting/creating path(") + step + QStringLiteral("): ") + sanitisedName;
}
