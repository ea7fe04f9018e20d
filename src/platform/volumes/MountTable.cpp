/*
 * Reads the kernel's mount table into entries and answers questions about it.
 * LinuxMountTable::mounts() feeds the file's text to parse(), which decodes each field with
 * unescape(). mountsOf() turns a folder and such a table into the records of the mounts it depends
 * on, recordsText() and recordsFromText() carry those as text, and notMounted() checks them
 * against a later table.
 */
#include "platform/volumes/MountTable.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<MountTable> g_table;
}  // namespace

QString MountTable::unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: "\040" is octal for 32, a blank. If they are
        // no octal number, the backslash is kept as it is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoded only once all bytes are together, as a UTF-8 letter may be made of several bytes.
    return QString::fromUtf8(out);
}

std::shared_ptr<MountTable> MountTable::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_table) g_table = std::make_shared<LinuxMountTable>();
    return g_table;
}

void MountTable::setCurrent(std::shared_ptr<MountTable> table) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_table = std::move(table);
}

// Compares the whole name, so "fuse.sshfs" needs its own entry beside "sshfs"; a type not listed,
// such as "tmpfs" or "fuseblk", answers false.
bool MountTable::isPseudoOrNetwork(const QString& fsType) {
    static const QSet<QString> kinds = {
        "proc", "sysfs", "devpts", "devtmpfs", "cgroup", "cgroup2", "securityfs", "debugfs",
        "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs",
        "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs", "ramfs", "nfs", "nfs4",
        "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs", "ceph", "glusterfs",
        "fuse.gvfsd-fuse", "fuse.portal", "squashfs"};
    return kinds.contains(fsType);
}

QList<MountEntry> LinuxMountTable::parse(const QByteArray& text) {
    QList<MountEntry> out;
    for (const QByteArray& line : text.split('\n')) {
        // Split before the escapes are decoded, so that a blank inside a mount point does not cut
        // it in two. The empty piece after the last newline has too few fields and is skipped.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3) continue;
        out.append(MountEntry{unescape(f[0]), unescape(f[1]), QString::fromUtf8(f[2])});
    }
    return out;
}

QList<MountEntry> LinuxMountTable::mounts() const {
    QFile f(file_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return parse(f.readAll());
}

namespace {
QString cleanMount(const QString& path) {
    const QString p = QDir::cleanPath(path);
    return p.isEmpty() ? path : p;
}

// The added slash keeps /media/usb from holding /media/usb2. The root needs its own test, since
// "/" plus a slash would match no ordinary path.
bool holds(const QString& mountPoint, const QString& path) {
    if (mountPoint == QLatin1String("/")) return true;
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

// A FUSE drive in a process of its own ("fuse", "fuse.bindfs", "fuse.gocryptfs"), not a
// kernel-served block device ("fuseblk").
bool isFuseOverSomething(const QString& fsType) {
    return fsType == QLatin1String("fuse") || fsType.startsWith(QLatin1String("fuse."));
}
}  // namespace

// With bindfs showing /srv/x at /media/a and ext4 on the root, the folder /media/a/b gives
// /media/a first; the search goes on from /srv/x and adds the root, where it ends as ext4 is no
// FUSE drive. A FUSE source that is not an absolute path ends the loop too.
QList<MountRecord> MountTable::mountsOf(const QString& folder, const QList<MountEntry>& table) {
    QList<MountRecord> out;
    QString path = cleanMount(folder);
    // A few levels at most: a folder shown by a drive shown by another is as deep as it gets.
    for (int level = 0; level < 8 && path.startsWith(QLatin1Char('/')); ++level) {
        const MountEntry* best = nullptr;
        QString bestPoint;
        for (const MountEntry& m : table) {
            const QString point = cleanMount(m.mountPoint);
            // Later mounts hide earlier ones on the same point: the last one of the longest wins.
            if (holds(point, path) && (!best || point.size() >= bestPoint.size())) {
                best = &m;
                bestPoint = point;
            }
        }
        if (!best) break;
        const MountRecord record{bestPoint, best->fsType};
        // A drive whose source leads back to a mount already listed would go round in circles.
        if (out.contains(record)) break;
        out.append(record);
        if (!isFuseOverSomething(best->fsType)) break;
        path = cleanMount(best->source);
    }
    return out;
}

std::optional<MountRecord> MountTable::notMounted(const QList<MountRecord>& mounts, const QList<MountEntry>& table) {
    for (const MountRecord& record : mounts) {
        if (record.mountPoint == QLatin1String("/")) continue;
        bool mounted = false;
        for (const MountEntry& m : table) mounted = mounted || cleanMount(m.mountPoint) == record.mountPoint;
        if (!mounted) return record;
    }
    return std::nullopt;
}

// Type first, then mount point: vfat on "/media/My Stick" becomes "vfat %2Fmedia%2FMy%20Stick".
// With blanks encoded, a blank can only be a separator.
QString MountTable::recordsText(const QList<MountRecord>& mounts) {
    QStringList parts;
    for (const MountRecord& m : mounts)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(m.fsType) + ' ' + QUrl::toPercentEncoding(m.mountPoint));
    return parts.join(QLatin1Char(' '));
}

QList<MountRecord> MountTable::recordsFromText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Records come in pairs. An odd count, or one bad pair below, drops the whole text instead of
    // giving back part of the mounts.
    if (parts.size() % 2 != 0) return {};
    QList<MountRecord> out;
    for (int k = 0; k < parts.size(); k += 2) {
        MountRecord m{QUrl::fromPercentEncoding(parts[k + 1].toLatin1()), QUrl::fromPercentEncoding(parts[k].toLatin1())};
        if (!m.mountPoint.startsWith(QLatin1Char('/')) || m.fsType.isEmpty()) return {};
        out.append(m);
    }
    return out;
}
