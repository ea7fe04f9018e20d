#include "platform/volumes/MountTable.h"

#include <QFile>
#include <QSet>
#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<MountTable> g_table;
}  // namespace

QString MountTable::unescape(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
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
