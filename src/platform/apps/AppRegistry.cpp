#include "platform/apps/AppRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <mutex>

#include "platform/instance/InstanceLock.h"
#include "platform/sysinfo/SystemFacts.h"
#include "platform/instance/UserFolders.h"

namespace {
// Guards both globals below. It is not recursive: code that holds it must not call current(),
// setCurrent() or the functions for the own identifier.
std::mutex g_mutex;
std::shared_ptr<AppRegistry> g_registry;
QString g_ownId;

// Splits an Exec value into words: blanks separate, "..." quotes (with \-escapes).
QStringList execWords(const QString& value) {
    QStringList words;
    QString cur;
    // `have` marks a word that had quotes, so "" still counts as an empty word instead of
    // vanishing.
    bool inQuote = false, have = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (inQuote) {
            if (c == '\\' && i + 1 < value.size()) {
                cur.append(value[++i]);
            } else if (c == '"') {
                inQuote = false;
            } else {
                cur.append(c);
            }
        } else if (c == '"') {
            // Quotes do not end a word: a"b c"d is the single word ab cd.
            inQuote = true;
            have = true;
        } else if (c.isSpace()) {
            if (have || !cur.isEmpty()) words.append(cur);
            cur.clear();
            have = false;
        } else {
            cur.append(c);
        }
    }
    // The last word has no blank after it. An unclosed quote also ends here, with what it
    // gathered.
    if (have || !cur.isEmpty()) words.append(cur);
    return words;
}

// A program with a slash must be absolute and executable, so the answer never depends on the
// current folder; a bare name is searched on the PATH.
QString resolveProgram(const QString& program) {
    if (program.isEmpty()) return {};
    if (program.contains('/')) {
        QFileInfo fi(program);
        return fi.isAbsolute() && fi.isExecutable() ? fi.absoluteFilePath() : QString();
    }
    return QStandardPaths::findExecutable(program);
}
}  // namespace

namespace DesktopEntry {

QString execProgram(const QByteArray& desktopFileText) {
    bool inMain = false;
    for (const QByteArray& raw : desktopFileText.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith('[')) {
            // Any other group header turns this off, so the Exec keys of such groups are passed
            // over.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || !line.startsWith(QLatin1String("Exec"))) continue;
        const int eq = line.indexOf('=');
        // The test above also lets longer keys such as ExecFoo through; here the whole key must
        // match.
        if (eq < 0 || line.left(eq).trimmed() != QLatin1String("Exec")) continue;
        QStringList words = execWords(line.mid(eq + 1).trimmed());
        // "env A=1 B=2 foo %U" is cut down to "foo %U", which gives foo.
        if (!words.isEmpty() && words.first() == QLatin1String("env")) {
            words.removeFirst();
            while (!words.isEmpty() && words.first().contains('=')) words.removeFirst();
        }
        return words.isEmpty() ? QString() : words.first();
    }
    return {};
}

QStringList applicationFolders() {
    QStringList out;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = UserFolders::home() + QStringLiteral("/.local/share");
    out.append(home + QStringLiteral("/applications"));
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(':', Qt::SkipEmptyParts)) out.append(d + QStringLiteral("/applications"));
    return out;
}

// The first folder with the file wins, so the user's own entry hides a system-wide one of the same
// id. A slash is refused to keep the lookup directly inside those folders.
QString find(const QString& desktopId) {
    if (desktopId.isEmpty() || desktopId.contains('/')) return {};
    for (const QString& folder : applicationFolders()) {
        const QString p = folder + '/' + desktopId;
        if (QFileInfo(p).isFile()) return p;
    }
    return {};
}

}  // namespace DesktopEntry

const QStringList& AppRegistry::mailBundleIds() {
    static const QStringList ids{QStringLiteral("com.apple.mail"), QStringLiteral("com.microsoft.Entourage"),
                                 QStringLiteral("com.microsoft.Outlook")};
    return ids;
}

std::shared_ptr<AppRegistry> AppRegistry::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Made on first use, and again after setCurrent(nullptr).
    if (!g_registry) g_registry = std::make_shared<LinuxAppRegistry>();
    return g_registry;
}

void AppRegistry::setCurrent(std::shared_ptr<AppRegistry> registry) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_registry = std::move(registry);
}

void LinuxAppRegistry::setOwnBundleId(const QString& id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ownId = id;
}

QString LinuxAppRegistry::ownBundleId() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_ownId;
}

std::optional<AppEntry> LinuxAppRegistry::entryFor(const QString& bundleId, const QString& program) {
    const QString path = resolveProgram(program);
    if (path.isEmpty()) return std::nullopt;
    return AppEntry{bundleId, path, QFileInfo(path).fileName(), {}};
}

qint64 AppRegistry::standInOfThisSession() { return InstanceLock::holder(kITunesStandIn); }

std::optional<AppEntry> LinuxAppRegistry::find(const QString& bundleId) const {
    if (bundleId.isEmpty()) return std::nullopt;
    const QString own = ownBundleId();
    // An own identifier that was not set yet matches nothing.
    if (!own.isEmpty() && bundleId.compare(own, Qt::CaseInsensitive) == 0)
        return entryFor(bundleId, QCoreApplication::applicationFilePath());

    if (bundleId.compare(kITunesBundleId, Qt::CaseInsensitive) == 0) {
        // Installed beside the program, or on the PATH.
        const QString beside = QCoreApplication::applicationDirPath() + '/' + kITunesStandIn;
        // Without a copy beside the program, the bare name makes entryFor() search the PATH.
        auto entry = entryFor(bundleId, QFileInfo(beside).isExecutable() ? beside : QString(kITunesStandIn));
        if (entry) entry->sessionProcess = &AppRegistry::standInOfThisSession;
        return entry;
    }

    bool isMail = false;
    for (const QString& mail : mailBundleIds()) isMail |= bundleId.compare(mail, Qt::CaseInsensitive) == 0;
    // The mailto handler is used as a desktop id as it stands; other identifiers get the suffix,
    // so "org.foo.Bar" looks for "org.foo.Bar.desktop".
    const QString desktopId = isMail ? SystemFacts::current()->mailtoHandler() : bundleId + QStringLiteral(".desktop");
    if (desktopId.isEmpty()) return std::nullopt;
    const QString file = DesktopEntry::find(desktopId);
    if (file.isEmpty()) return std::nullopt;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reads 262144 bytes at most. Without an Exec key in them the program is empty, and entryFor()
    // answers nullopt.
    return entryFor(bundleId, DesktopEntry::execProgram(f.read(256 * 1024)));
}

std::optional<AppEntry> FakeAppRegistry::find(const QString& bundleId) const {
    auto it = entries.find(bundleId.toLower());
    if (it == entries.end()) return std::nullopt;
    return *it;
}

void FakeAppRegistry::add(const QString& bundleId, const QString& program) {
    // Lower-case keys make find() ignore case like the real registry. The program is stored
    // unresolved, and a second add() replaces the first.
    entries.insert(bundleId.toLower(), AppEntry{bundleId, program, QFileInfo(program).fileName(), {}});
}
