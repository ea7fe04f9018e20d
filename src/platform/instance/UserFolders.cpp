/*
 * Finds folders that the effective user owns and can write, by walking candidates in a fixed order
 * and pairing each with a reason that is empty when the folder will do. runtimePlaces does the
 * walk: it takes the session's runtime folder as it stands and hands the private folders to
 * makePrivateFolder, which makes or checks them. runtimeFolder picks the first place without a
 * reason, and home falls back on it last. Nothing is remembered between calls, so each one looks
 * at the environment and the disk anew.
 */
#include "platform/instance/UserFolders.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace UserFolders {
namespace {

QString errnoWords(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// A relative value counts as unset: it would name a different folder in each process, depending on
// its working directory.
QString envPath(const char* name) {
    const QString v = QFile::decodeName(qgetenv(name));
    return v.startsWith(QLatin1Char('/')) ? v : QString();
}

// Why this user cannot keep files in `folder` (which must be its own), empty when it can.
QString whyNotOwnFolder(const QString& folder) {
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) return errnoWords(errno);
    if (!S_ISDIR(st.st_mode)) return errnoWords(ENOTDIR);
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
    if (::access(native.constData(), W_OK | X_OK) != 0) return errnoWords(errno);
    return QString();
}

QString passwordHome() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The entry's strings lie inside `buffer`, so the path is copied into a QString before the
    // buffer goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QString();
    const QString dir = QFile::decodeName(found->pw_dir);
    return dir.startsWith(QLatin1Char('/')) ? dir : QString();
}

QString privateName() { return QStringLiteral("ferrylark-%1").arg(::geteuid()); }

}  // namespace

QString makePrivateFolder(const QString& base, const QString& name, Making making) {
    const QByteArray native = QFile::encodeName(base + QLatin1Char('/') + name);
    // EEXIST is no failure yet, as the checks below judge what is there. The umask can only take
    // bits away from 0700, so a folder made here is not open to others.
    if (making == Making::Make && ::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return errnoWords(errno);
    // What is there now, not followed: a link someone left in a shared folder is not ours.
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) return errnoWords(errno);
    if (!S_ISDIR(st.st_mode)) return S_ISLNK(st.st_mode) ? QStringLiteral("it is a link") : errnoWords(ENOTDIR);
    if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to another user");
    // 077 covers the group's and others' bits: mode 0755 leaves 055, so Make narrows the folder to
    // 0700 while LookOnly refuses it.
    if ((st.st_mode & 077) != 0) {
        if (making == Making::LookOnly) return QStringLiteral("others may enter it");
        if (::chmod(native.constData(), 0700) != 0) return errnoWords(errno);
    }
    if (::access(native.constData(), W_OK | X_OK) != 0) return errnoWords(errno);
    return QString();
}

QList<Place> runtimePlaces(bool all, Making making) {
    QList<Place> places;
    // Tells the walk to stop at the place just added. With `all` true it stays false, so unusable
    // places are listed with their reasons too.
    auto usable = [&] { return !all && !places.isEmpty() && places.last().why.isEmpty(); };

    if (const QString runtime = envPath("XDG_RUNTIME_DIR"); !runtime.isEmpty()) {
        places.append({runtime, whyNotOwnFolder(runtime)});
        if (usable()) return places;
    }
    QStringList bases;
    if (const QString tmp = envPath("TMPDIR"); !tmp.isEmpty()) bases << tmp;
    bases << QStringLiteral("/tmp");
    // TMPDIR may itself be /tmp, which would otherwise be tried and listed twice.
    bases.removeDuplicates();
    for (const QString& base : bases) {
        places.append({base + QLatin1Char('/') + privateName(), makePrivateFolder(base, privateName(), making)});
        if (usable()) return places;
    }
    QString cache = envPath("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        QString h = envPath("HOME");
        if (h.isEmpty()) h = passwordHome();
        if (!h.isEmpty()) cache = h + QStringLiteral("/.cache");
    }
    if (!cache.isEmpty()) {
        // A look makes no cache home either; the check below finds what is there.
        const bool cacheHome = making == Making::LookOnly ||
                               ::mkdir(QFile::encodeName(cache).constData(), 0700) == 0 || errno == EEXIST;
        const QString why =
            cacheHome ? makePrivateFolder(cache, QStringLiteral("ferrylark-runtime"), making) : errnoWords(errno);
        places.append({cache + QStringLiteral("/ferrylark-runtime"), why});
    }
    return places;
}

// Walks in Make mode, so merely asking for the folder can create it.
QString runtimeFolder() {
    for (const Place& p : runtimePlaces(false))
        if (p.why.isEmpty()) return p.folder;
    return QString();
}

QString home() {
    if (const QString h = envPath("HOME"); !h.isEmpty()) return h;
    if (const QString h = passwordHome(); !h.isEmpty()) return h;
    return runtimeFolder();
}

}  // namespace UserFolders
