#pragma once
// The mounted file systems of this machine, read from the kernel's mount table.
// Tests install a fake table.
#include <QList>
#include <QString>
#include <memory>

struct MountEntry {
    QString source;      // device or pseudo source ("/dev/sdb1", "tmpfs")
    QString mountPoint;  // absolute POSIX path
    QString fsType;      // "vfat", "ext4", "tmpfs", ...
};

class MountTable {
public:
    virtual ~MountTable() = default;
    virtual QList<MountEntry> mounts() const = 0;

    // The table in use: the real one unless a test installed another.
    static std::shared_ptr<MountTable> current();
    static void setCurrent(std::shared_ptr<MountTable> table);  // nullptr restores the real one

    // A field of the kernel's mount tables, its octal escapes (blank, tab, newline,
    // backslash) decoded.
    static QString unescape(const QByteArray& field);
    // Kernel and network file systems that hold no user volume (and may hang a scan).
    static bool isPseudoOrNetwork(const QString& fsType);
};

// Reads /proc/self/mounts (octal escapes decoded).
class LinuxMountTable : public MountTable {
public:
    explicit LinuxMountTable(QString file = QStringLiteral("/proc/self/mounts")) : file_(std::move(file)) {}
    QList<MountEntry> mounts() const override;
    static QList<MountEntry> parse(const QByteArray& text);

private:
    QString file_;
};

class FakeMountTable : public MountTable {
public:
    explicit FakeMountTable(QList<MountEntry> entries = {}) : entries_(std::move(entries)) {}
    QList<MountEntry> mounts() const override { return entries_; }
    QList<MountEntry> entries_;
};
