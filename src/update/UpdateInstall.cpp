/*
 * Replaces a marked program folder by an unpacked release and starts the result. install does its
 * checking in the ".incoming" sibling, swaps that with the live folder through exchange and parks
 * the old release as ".previous". The parked copy is what runPendingRelaunch swaps back when the
 * start fails, and what removePreviousAfterLaunch deletes from the new process. The folder to
 * relaunch is handed over in a variable under a mutex: scheduleRelaunch sets it,
 * runPendingRelaunch takes it.
 */
#include "update/UpdateInstall.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <filesystem>
#include <mutex>

#include "core/FileStringUtils.h"
#include "core/FolderItem.h"
#include "core/Logger.h"
#include "core/SingleInstance.h"
#include "core/SpecialFolders.h"
#include "update/UpdateArchive.h"
#include "platform/instance/UserFolders.h"

#ifndef RENAME_EXCHANGE
// For C library headers that lack the name; the value has to equal the kernel's flag bit for
// renameat2.
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace UpdateInstall {

namespace {
// Guards the three strings below. It is not recursive, so code holding it must not call
// programName, programFolder or the setters.
std::mutex g_mutex;
QString g_folderOverride;
QString g_relaunchFolder;
QString g_programNameOverride;

// Removal is best effort: the error_code overload reports file errors instead of throwing, and the
// code is dropped here. A caller that needs certainty has to look again, as
// removePreviousAfterLaunch does. Symbolic links inside the tree are deleted, not followed.
void removeTree(const QString& path) {
    if (path.isEmpty()) return;
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ec);
}

bool plainRename(const QString& from, const QString& to) {
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}
}  // namespace

Marker readMarker(const QString& folder) {
    Marker m;
    QFile f(folder + u'/' + kMarkerName);
    if (!f.open(QIODevice::ReadOnly)) return m;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(64 * 1024));
    if (!doc.isObject()) return m;
    const QJsonObject o = doc.object();
    m.version = o.value(QStringLiteral("version")).toString();
    m.build = o.value(QStringLiteral("build")).toString();
    m.valid = !m.version.isEmpty() && !m.build.isEmpty();
    return m;
}

FolderKind classify(const QString& folderIn) {
    const QString folder = QDir(folderIn).absolutePath();
    // /usr/lib/ferrylark is caught here, /usr/local/lib/ferrylark goes on to the next test. This
    // comes before the marker is read, so a packaged folder counts as package-managed even with a
    // valid marker.
    if ((folder.startsWith(QStringLiteral("/usr/")) || folder == QStringLiteral("/usr")) &&
        !folder.startsWith(QStringLiteral("/usr/local/")))
        return FolderKind::PackageManaged;
    if (!readMarker(folder).valid) return FolderKind::Unmarked;
    // The install makes the new folder beside this one and swaps them; the old one is
    // emptied later. A real write answers for read-only mounts and security modules too.
    if (!FileStringUtils::folder_canWrite(FolderItem(incomingFolder(folder))) ||
        !FileStringUtils::folder_canWrite(FolderItem(folder).child(QStringLiteral(".write-test"))))
        return FolderKind::NotWritable;
    return FolderKind::Updatable;
}

QString programName() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_programNameOverride.isEmpty() ? QStringLiteral("ferrylark") : g_programNameOverride;
}

void setProgramNameForTests(const QString& name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_programNameOverride = name;
}

QString programFolder() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_folderOverride.isEmpty()) return g_folderOverride;
    }
    return SpecialFolders::applicationFolder().posixPath();
}

void setProgramFolderForTests(const QString& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folderOverride = folder;
}

// absolutePath drops a trailing slash, so "/opt/x/" gives "/opt/x.previous" beside the folder and
// not a name inside it. Having the same parent is what lets a plain rename move the folders.
QString previousFolder(const QString& folder) { return QDir(folder).absolutePath() + QStringLiteral(".previous"); }
QString incomingFolder(const QString& folder) { return QDir(folder).absolutePath() + QStringLiteral(".incoming"); }

bool exchange(const QString& a, const QString& b, QString* error) {
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0) return true;
    // These codes say that the kernel or the file system does not support the flag. Another error,
    // such as a missing permission, is reported at once with nothing moved.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        if (error) *error = QStringLiteral("cannot exchange the folders: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // No atomic exchange on this file system: a -> tmp, b -> a, tmp -> b, undoing on failure.
    const QString tmp = a + QStringLiteral(".exchange");
    removeTree(tmp);
    if (!plainRename(a, tmp)) {
        if (error) *error = QStringLiteral("cannot move ") + a;
        return false;
    }
    if (!plainRename(b, a)) {
        plainRename(tmp, a);
        if (error) *error = QStringLiteral("cannot move ") + b;
        return false;
    }
    if (!plainRename(tmp, b)) {
        // Here `a` holds the folder that came from `b`, and tmp the one from `a`. `a` has to be
        // vacated first, since a rename onto a folder with content fails.
        plainRename(a, b);
        plainRename(tmp, a);
        if (error) *error = QStringLiteral("cannot move ") + tmp;
        return false;
    }
    return true;
}

bool install(const QString& folderIn, const QString& archive, const UpdateInfo& info, QString* error) {
    const QString folder = QDir(folderIn).absolutePath();
    const QString incoming = incomingFolder(folder);
    const QString previous = previousFolder(folder);
    removeTree(incoming);  // left by an attempt that died halfway
    if (!UpdateArchive::extract(archive, incoming, error)) return false;
    // Checked before the swap, while the live folder is still untouched. Version and build are
    // compared as text, so a marker with "60" does not match an announced "0060".
    const Marker m = readMarker(incoming);
    if (!m.valid || m.version != info.version || m.build != info.build) {
        removeTree(incoming);
        if (error) *error = QStringLiteral("the downloaded release is not version %1 (build %2)").arg(info.version, info.build);
        return false;
    }
    if (!QFileInfo(incoming + u'/' + programName()).isFile()) {
        removeTree(incoming);
        if (error) *error = QStringLiteral("the downloaded release holds no program");
        return false;
    }
    removeTree(previous);  // an earlier update whose relaunch never cleaned up
    if (!exchange(incoming, folder, error)) {
        removeTree(incoming);
        return false;
    }
    // `incoming` now holds the old release.
    if (!plainRename(incoming, previous)) {
        QString ignored;
        exchange(incoming, folder, &ignored);
        removeTree(incoming);
        if (error) *error = QStringLiteral("cannot keep the old release as ") + previous;
        return false;
    }
    return true;
}

void scheduleRelaunch(const QString& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_relaunchFolder = folder.isEmpty() ? QString() : QDir(folder).absolutePath();
}

bool relaunchPending() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_relaunchFolder.isEmpty();
}

bool runPendingRelaunch() {
    QString folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        folder = g_relaunchFolder;
        // Taken and cleared under one lock, so a second call finds nothing to start. The lock must
        // end with this block because programName below takes it again.
        g_relaunchFolder.clear();
    }
    if (folder.isEmpty()) return false;
    InstanceGuard::release();
    const QString program = folder + u'/' + programName();
    // Started in the home, or where the home cannot be entered (gone, another user's), in
    // the program folder: a start refused for its folder would swap a good release back.
    QString where = UserFolders::home();
    if (!QFileInfo(where).isDir() || ::access(QFile::encodeName(where).constData(), X_OK) != 0) where = folder;
    if (QProcess::startDetached(program, {}, where)) return true;
    // The new release does not start: bring the old one back and start that.
    const QString previous = previousFolder(folder);
    QString error;
    if (QFileInfo(previous).isDir() && exchange(folder, previous, &error)) {
        // After the exchange `previous` holds the release that failed to start. `program` is the
        // same path as before but now names the old release's file.
        removeTree(previous);
        QProcess::startDetached(program, {}, where);
    }
    return false;
}

bool removePreviousAfterLaunch(const QString& folderIn) {
    const QString folder = QDir(folderIn.isEmpty() ? programFolder() : folderIn).absolutePath();
    if (!readMarker(folder).valid) return false;
    const QString previous = previousFolder(folder);
    // isDir follows links, hence the separate link test: a symbolic link of that name is left
    // alone.
    if (!QFileInfo(previous).isDir() || QFileInfo(previous).isSymLink()) return false;
    removeTree(previous);
    return !QFileInfo::exists(previous);
}

}  // namespace UpdateInstall
