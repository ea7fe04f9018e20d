/*
 * Works out the user's folders from environment variables each time one is asked for, keeping no
 * state of its own. The base folders go through xdg(), desktop and music through userDir(), which
 * also searches user-dirs.dirs, and both fall back to a path below home(). The XDG folders are
 * neither created nor checked for existence here, so a caller that writes must allow for a missing
 * one.
 */
#include "core/SpecialFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/instance/UserFolders.h"

namespace SpecialFolders {
namespace {
// An unset variable and one set to nothing both come back empty, so callers treat them alike.
QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString xdg(const char* var, const QString& fallbackBelowHome) {
    const QString v = env(var);
    // A relative value is ignored: XDG_CACHE_HOME=tmp gives .cache below home, not a folder that
    // depends on the working directory.
    if (!v.isEmpty() && v.startsWith('/')) return v;
    return home().posixPath() + '/' + fallbackBelowHome;
}

// Reads XDG_<NAME>_DIR from the environment or user-dirs.dirs.
QString userDir(const char* key, const QString& fallback) {
    const QString direct = env(key);
    if (!direct.isEmpty()) return direct;
    QFile f(xdg("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    if (f.open(QIODevice::ReadOnly)) {
        const QRegularExpression re(QStringLiteral("^%1=\"(.*)\"$").arg(QLatin1String(key)));
        for (const QByteArray& line : f.readAll().split('\n')) {
            auto m = re.match(QString::fromUtf8(line.trimmed()));
            if (m.hasMatch()) {
                QString v = m.captured(1);
                // With home /home/u, "$HOME/Sound" becomes /home/u/Sound. A value that is still
                // not absolute is passed over and the search goes on.
                v.replace(QLatin1String("$HOME"), home().posixPath());
                if (v.startsWith('/')) return v;
            }
        }
    }
    return home().posixPath() + '/' + fallback;
}
}  // namespace

FolderItem home() { return FolderItem(UserFolders::home()); }
FolderItem preferences() { return FolderItem(xdg("XDG_CONFIG_HOME", ".config") + "/Ferrylark"); }
FolderItem logs() { return FolderItem(xdg("XDG_STATE_HOME", ".local/state") + "/Ferrylark/Logs"); }
FolderItem internetCache() { return FolderItem(xdg("XDG_CACHE_HOME", ".cache")); }
FolderItem applicationSupport() { return FolderItem(xdg("XDG_DATA_HOME", ".local/share") + "/Ferrylark"); }
FolderItem desktop() { return FolderItem(userDir("XDG_DESKTOP_DIR", "Desktop")); }
FolderItem music() { return FolderItem(userDir("XDG_MUSIC_DIR", "Music")); }
FolderItem temporary() {
    const QString t = env("TMPDIR");
    return FolderItem(t.isEmpty() ? QStringLiteral("/tmp") : t);
}
FolderItem applicationFolder() {
    if (QCoreApplication::instance()) return FolderItem(QCoreApplication::applicationDirPath());
    // Qt needs its application object to tell the folder; before that exists, the link to the
    // running binary is resolved instead.
    return FolderItem(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).parent();
}
}  // namespace SpecialFolders
