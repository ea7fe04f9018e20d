#pragma once
// A file or folder location, absent or present: the program's FolderItem. It holds one
// absolute POSIX path; a default-constructed item is nil. Value type, cheap to copy.
#include <QString>
#include <QStringList>

class FolderItem {
public:
    FolderItem() = default;
    // From an absolute or relative POSIX path (made absolute and clean).
    explicit FolderItem(const QString& posixPath);

    // From a path text of type 0 (colon), 1 (POSIX) or 2 (file URL); nil when it cannot be made.
    static FolderItem fromPath(const QString& path, int pathType);

    bool isNull() const { return path_.isEmpty(); }
    explicit operator bool() const { return !isNull(); }
    bool operator==(const FolderItem& o) const { return path_ == o.path_; }

    bool exists() const;       // without following a final symbolic link's absence
    bool isDirectory() const;  // an existing folder (a link to a folder counts)
    bool isSymLink() const;

    QString name() const;                // last component; "/" for the root
    FolderItem parent() const;           // nil for the root
    FolderItem child(const QString& name) const;  // no "/" inside name: taken as part of the name

    QString posixPath() const { return path_; }
    QString shellPath() const { return path_; }    // used only as an argument, never in a shell
    QString absolutePath() const;                  // type 0
    QString urlPath() const;                       // type 2

    qint64 length() const;  // bytes; 0 for a missing item

private:
    QString path_;
};
