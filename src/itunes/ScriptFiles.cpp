/*
 * Finds a compiled script by name in a list of folders and runs it. The runners share one path
 * through run, which resolves the file at every call, so a changed folder takes effect with the
 * next call. The folder override is the only state, guarded by a mutex.
 */
#include "itunes/ScriptFiles.h"

#include <QDir>
#include <QFileInfo>
#include <mutex>

#include "core/SpecialFolders.h"
#include "platform/applescript/AppleScript.h"

namespace ScriptFiles {

namespace {
std::mutex g_mutex;
QString g_folder;

QString run(const char* name, const QStringList& arguments) {
    return runScriptFile(scriptFile(QString::fromLatin1(name)), arguments);
}
}  // namespace

QStringList searchFolders() {
    {
        // A set folder replaces the default list instead of being added to it.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_folder.isEmpty()) return {g_folder};
    }
    // With the program in /opt/x/bin, the third folder becomes /opt/x/share/ferrylark/scripts,
    // because cleanPath folds the "..".
    const QString app = SpecialFolders::applicationFolder().posixPath();
    // The program folder's resources first (build tree and installed copy alike).
    return {app + QStringLiteral("/Contents/Resources/scripts"), app + QStringLiteral("/scripts"), QDir::cleanPath(app + QStringLiteral("/../share/ferrylark/scripts")),
            QDir::cleanPath(app + QStringLiteral("/../resources/scripts"))};
}

void setScriptsFolder(const QString& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

QString scriptFile(const QString& name) {
    const QStringList folders = searchFolders();
    const QString fileName = name + QStringLiteral(".scpt");
    for (const QString& folder : folders) {
        const QString file = folder + QLatin1Char('/') + fileName;
        if (QFileInfo(file).isFile()) return file;
    }
    // The list holds one or four folders, so first() is valid.
    return folders.first() + QLatin1Char('/') + fileName;
}

QString s4466(const QStringList& arguments) { return run("s4466", arguments); }
QString s2468(const QStringList& arguments) { return run("s2468", arguments); }
QString s2554(const QStringList& arguments) { return run("s2554", arguments); }
QString s1324(const QStringList& arguments) { return run("s1324", arguments); }

}  // namespace ScriptFiles
