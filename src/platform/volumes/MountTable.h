#pragma once
// The mounted file systems of this machine, read from the kernel's mount table.
// Tests install a fake table.
#include <QList>
#include <QString>
#include <memory>
#include <optional>

struct MountEntry {
    QString source;      // device or pseudo source ("/dev/sdb1", "tmpfs")
    QString mountPoint;  // absolute POSIX path
    QString fsType;      // "vfat", "ext4", "tmpfs", ...
};

// A mount a folder lies on, as the mount table names it.
struct MountRecord {
    QString mountPoint;
    QString fsType;
    bool operator==(const MountRecord&) const = default;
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

    // The mounts `folder` (a path without links) lies on: the innermost mount holding it and,
    // where that is a FUSE drive showing a folder (bindfs, encrypted folders: the table names
    // the folder as the source), the mounts of that folder in turn. The drive of a folder is
    // there only while each of them is mounted: a share that ended leaves its mount point as a
    // bare folder on the drive above, and an encrypted folder over it reads that bare folder.
    static QList<MountRecord> mountsOf(const QString& folder, const QList<MountEntry>& table);
    // The first of `mounts` that nothing is mounted at in `table` now; none where each is (the
    // root always is). Whatever is mounted there counts: the same share under another device
    // number, or another stick.
    static std::optional<MountRecord> notMounted(const QList<MountRecord>& mounts, const QList<MountEntry>& table);
    // The records as one line of text for the settings, and back; a text that is no such
    // record gives none.
    static QString recordsText(const QList<MountRecord>& mounts);
    static QList<MountRecord> recordsFromText(const QString& text);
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
