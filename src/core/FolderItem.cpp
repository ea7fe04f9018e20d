/*
 * Turns path texts into one clean POSIX path and answers questions about it by asking the file
 * system anew at each call, since nothing but the path is stored. A step that can't give a place
 * returns a nil item, and a nil item answers with false, 0, an empty text or another nil item, so
 * steps can be chained and tested once at the end.
 */
#include "core/FolderItem.h"

#include <QFileInfo>

#include "core/Paths.h"

FolderItem::FolderItem(const QString& posixPath) : path_(Paths::cleanPosix(posixPath)) {}

FolderItem FolderItem::fromPath(const QString& path, int pathType) {
    if (path.isEmpty()) return {};
    QString posix;
    switch (pathType) {
        case 0: posix = Paths::colonToPosix(path); break;
        case 1: posix = path; break;
        case 2: posix = Paths::urlToPosix(path); break;
        default: return {};
    }
    if (posix.isEmpty()) return {};
    return FolderItem(posix);
}

bool FolderItem::exists() const {
    if (isNull()) return false;
    QFileInfo fi(path_);
    // exists() follows a link to its target, so without the second test a dangling link would
    // count as missing.
    return fi.exists() || fi.isSymLink();
}

bool FolderItem::isDirectory() const { return !isNull() && QFileInfo(path_).isDir(); }

bool FolderItem::isSymLink() const { return !isNull() && QFileInfo(path_).isSymLink(); }

QString FolderItem::name() const {
    if (isNull()) return {};
    if (path_ == QLatin1String("/")) return path_;
    return path_.section('/', -1);
}

FolderItem FolderItem::parent() const {
    if (isNull() || path_ == QLatin1String("/")) return {};
    const qsizetype slash = path_.lastIndexOf('/');
    // For "/a" the slash is at 0 and the parent is "/"; for "/a/b" it is at 2, which leaves "/a".
    return FolderItem(slash <= 0 ? QStringLiteral("/") : path_.left(slash));
}

FolderItem FolderItem::child(const QString& name) const {
    if (isNull()) return {};
    QString n = name;
    n.replace('/', ':');  // a name never leaves its folder
    if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..")) return {};
    return FolderItem(path_ == QLatin1String("/") ? '/' + n : path_ + '/' + n);
}

QString FolderItem::absolutePath() const { return isNull() ? QString() : Paths::posixToColon(path_, isDirectory()); }

QString FolderItem::urlPath() const { return isNull() ? QString() : Paths::posixToUrl(path_, isDirectory()); }

qint64 FolderItem::length() const { return isNull() ? 0 : QFileInfo(path_).size(); }
