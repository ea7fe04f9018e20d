#pragma once
// Maps the bundle identifiers the program asks for to programs on this machine:
//  - the program's own identifier (set by the caller) to this program;
//  - "com.apple.iTunes" to our iTunes stand-in "ferrylark-itunes";
//  - the mail programs ("com.apple.mail", "com.microsoft.Entourage",
//    "com.microsoft.Outlook") to the program of the desktop's mailto handler;
//  - any other identifier to the program of the desktop entry "<id>.desktop", if any.
// Tests install a fake.
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct AppEntry {
    QString bundleId;
    QString program;         // absolute path of the executable
    QString executableName;  // its file name, as a process list shows it
    // A program that runs once per session (the iTunes stand-in, one per runtime folder):
    // the process that holds this session's copy, 0 when none. Only that process counts as
    // the program running; another session's copy is not ours to ask or to end.
    std::function<qint64()> sessionProcess;
};

namespace DesktopEntry {
// The program of the Exec key of the [Desktop Entry] group: its first word, unquoted,
// after an "env NAME=value ..." prefix. Empty when there is none.
QString execProgram(const QByteArray& desktopFileText);
// The folders searched for desktop entries: $XDG_DATA_HOME and $XDG_DATA_DIRS, each with
// "/applications".
QStringList applicationFolders();
// The file of a desktop id in those folders; empty when missing.
QString find(const QString& desktopId);
}  // namespace DesktopEntry

class AppRegistry {
public:
    virtual ~AppRegistry() = default;
    virtual std::optional<AppEntry> find(const QString& bundleId) const = 0;

    static std::shared_ptr<AppRegistry> current();
    static void setCurrent(std::shared_ptr<AppRegistry> registry);  // nullptr restores the real one

    static inline const QString kITunesBundleId = QStringLiteral("com.apple.iTunes");
    static inline const QString kITunesStandIn = QStringLiteral("ferrylark-itunes");
    static const QStringList& mailBundleIds();
    // The stand-in of this session: the holder of its instance lock in the runtime folder.
    static qint64 standInOfThisSession();
};

class LinuxAppRegistry : public AppRegistry {
public:
    std::optional<AppEntry> find(const QString& bundleId) const override;

    // The program's own identifier; set once by the caller that knows the constants.
    static void setOwnBundleId(const QString& id);
    static QString ownBundleId();

private:
    static std::optional<AppEntry> entryFor(const QString& bundleId, const QString& program);
};

class FakeAppRegistry : public AppRegistry {
public:
    std::optional<AppEntry> find(const QString& bundleId) const override;
    void add(const QString& bundleId, const QString& program);
    QMap<QString, AppEntry> entries;  // keys in lower case
};
