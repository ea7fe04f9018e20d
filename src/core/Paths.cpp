/*
 * Converts between colon paths, POSIX paths and file URLs, with the POSIX form in the middle.
 * Paths are first cleaned as text, then matched against the current mount table to find their
 * volume. Colon paths use that volume's name in place of its mount point, and each component has
 * ":" and "/" swapped. Failed conversions to POSIX give an empty string, so callers must test for
 * it.
 */
#include "core/Paths.h"

#include <QDir>
#include <QStringList>
#include <QUrl>

#include "core/TextCI.h"
#include "platform/volumes/MountTable.h"

namespace Paths {

// A relative path is taken from the process's current directory. Empty input stays empty instead
// of becoming that directory.
QString cleanPosix(const QString& posixPath) {
    if (posixPath.isEmpty()) return {};
    QString p = QDir::cleanPath(posixPath.startsWith('/') ? posixPath : QDir::current().absoluteFilePath(posixPath));
    // cleanPath keeps a ".." above the root; on disk "/.." is "/".
    while (p == QLatin1String("/..") || p.startsWith(QLatin1String("/../"))) p.remove(0, 3);
    // "/.." loses its three characters above and would end up empty; "/../a" becomes "/a".
    if (p.isEmpty()) p = QStringLiteral("/");
    return p;
}

bool isInside(const QString& path, const QString& folder) {
    const QString p = cleanPosix(path), f = cleanPosix(folder);
    if (p.isEmpty() || f.isEmpty()) return false;
    // Needs its own case: f + '/' would be "//", which no cleaned path starts with.
    if (f == QLatin1String("/")) return true;
    // The added "/" keeps "/media/ipod2" from counting as inside "/media/ipod".
    return p == f || p.startsWith(f + '/');
}

// The longest mount point containing the path wins: with "/media" and "/media/IPOD" mounted,
// "/media/IPOD/a" belongs to "IPOD". Paths on skipped file systems fall to the enclosing volume,
// at the latest the root.
VolumeOf volumeOf(const QString& posixPath) {
    const QString p = cleanPosix(posixPath);
    QString best = QStringLiteral("/");
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (MountTable::isPseudoOrNetwork(m.fsType)) continue;
        const QString mp = cleanPosix(m.mountPoint);
        if (mp.size() > best.size() && isInside(p, mp)) best = mp;
    }
    if (best == QLatin1String("/")) return {rootVolumeName, best};
    return {best.section('/', -1), best};
}

QString mountPointOfVolume(const QString& volumeName) {
    if (TextCI::equals(volumeName, rootVolumeName)) return QStringLiteral("/");
    // Later mounts hide earlier ones on the same point; the last match wins.
    QString found;
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (MountTable::isPseudoOrNetwork(m.fsType)) continue;
        const QString mp = cleanPosix(m.mountPoint);
        // "/" has an empty last component, so without the first test an empty volume name would
        // match it.
        if (mp != QLatin1String("/") && TextCI::equals(mp.section('/', -1), volumeName)) found = mp;
    }
    return found;
}

// Is its own inverse: "AC:DC" becomes "AC/DC" and back, so both directions use it.
QString swapColonSlash(const QString& name) {
    QString out = name;
    for (QChar& c : out) {
        if (c == ':') c = '/';
        else if (c == '/') c = ':';
    }
    return out;
}

QString colonToPosix(const QString& colonPath) {
    if (colonPath.isEmpty() || colonPath.startsWith(':')) return {};
    QStringList parts = colonPath.split(':');
    const QString volume = parts.takeFirst();
    if (volume.isEmpty()) return {};
    // The volume name is a colon-path name like the others: its "/" is a ":" on disk.
    QString base = mountPointOfVolume(swapColonSlash(volume));
    if (base.isEmpty()) return {};
    while (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();  // folder's ":"
    QString out = base;
    for (const QString& part : parts) {
        // Refusing these keeps the result below the volume's mount point; "iPod:a::b" is refused
        // too.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
        // The root's base already ends in "/", so "Root:home" gives "/home", not "//home".
        if (!out.endsWith('/')) out += '/';
        out += swapColonSlash(part);
    }
    return out;
}

QString posixToColon(const QString& posixPath, bool isFolder) {
    const QString p = cleanPosix(posixPath);
    if (p.isEmpty()) return {};
    const VolumeOf v = volumeOf(p);
    QString rest = p.mid(v.mountPoint.size());
    QStringList parts;
    // SkipEmptyParts drops the slash left after a mount point: "/media/IPOD/a/b" leaves "/a/b",
    // which gives "a" and "b".
    for (const QString& part : rest.split('/', Qt::SkipEmptyParts)) parts << swapColonSlash(part);
    QString out = swapColonSlash(v.name);
    if (!parts.isEmpty()) out += ':' + parts.join(':');
    // A volume by itself gets the ":" even when isFolder is false: "/" becomes "Root:".
    if (isFolder || parts.isEmpty()) out += ':';
    return out;
}

QString urlToPosix(const QString& url) {
    QUrl u(url);
    // isLocalFile looks at the scheme only, so the host is tested separately below.
    if (!u.isValid() || !u.isLocalFile()) return {};
    // "file://localhost/..." (as iTunes writes it) is this machine; any other host is not.
    if (TextCI::equals(u.host(), QStringLiteral("localhost"))) u.setHost(QString());
    if (!u.host().isEmpty()) return {};
    return cleanPosix(u.toLocalFile());
}

QString posixToUrl(const QString& posixPath, bool isFolder) {
    QString p = cleanPosix(posixPath);
    // The root already ends in "/" and gets no second one.
    if (isFolder && !p.endsWith('/')) p += '/';
    return QString::fromUtf8(QUrl::fromLocalFile(p).toEncoded());
}

}  // namespace Paths
