/*
 * Reads raw text from the system and turns it into single facts about the machine and its user.
 * The SysInfoParse functions work only on the text passed in, so they can be tried without the
 * real files, while LinuxSystemFacts fetches that text from files, the password database or a
 * command. Callers reach the active object through SystemFacts::current(), which shares one
 * instance under g_mutex. A source that can't be read mostly shows up as empty text, and the
 * fallbacks key on that.
 */
#include "platform/sysinfo/SystemFacts.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>
#include <mutex>

#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/processes/CommandRunner.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<SystemFacts> g_facts;

// Single-quoted text is taken literally, double-quoted text loses its backslashes, and anything
// else comes back unchanged. The size check stops a lone quote mark from counting as both ends.
QString unquote(const QString& v) {
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.mid(1, v.size() - 2);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        QString out;
        const QString in = v.mid(1, v.size() - 2);
        for (int i = 0; i < in.size(); ++i) {
            // Skips the backslash and keeps the character after it, so a\"b gives a"b; a backslash
            // at the very end has nothing to escape and stays.
            if (in[i] == '\\' && i + 1 < in.size()) ++i;
            out.append(in[i]);
        }
        return out;
    }
    return v;
}

// One entry of the password database for this user.
struct PwEntry {
    QString name;
    QString gecos;
};

std::optional<PwEntry> passwordEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no fixed limit to report.
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A return of 0 with a null result means that no entry exists, which differs from a failed
    // lookup, but both end as nullopt.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return std::nullopt;
    // The fields of pw point into buf, so they must be copied before buf goes away.
    return PwEntry{QString::fromLocal8Bit(pw.pw_name), QString::fromLocal8Bit(pw.pw_gecos ? pw.pw_gecos : "")};
}
}  // namespace

namespace SysInfoParse {

QMap<QString, QString> osRelease(const QByteArray& text) {
    QMap<QString, QString> out;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const int eq = line.indexOf('=');
        if (eq <= 0) continue;
        // Only the first '=' splits the line, so a value may contain more of them. A repeated key
        // keeps its last value.
        out.insert(line.left(eq).trimmed(), unquote(line.mid(eq + 1).trimmed()));
    }
    return out;
}

QString distributionName(const QByteArray& osReleaseText) {
    const auto m = osRelease(osReleaseText);
    if (!m.value("PRETTY_NAME").isEmpty()) return m.value("PRETTY_NAME");
    const QString name = m.value("NAME");
    const QString version = m.value("VERSION");
    if (!name.isEmpty() && !version.isEmpty()) return name + ' ' + version;
    return name;
}

QString cpuModel(const QByteArray& cpuinfoText) {
    QString fallback;
    for (const QByteArray& raw : cpuinfoText.split('\n')) {
        const int colon = raw.indexOf(':');
        if (colon < 0) continue;
        const QString key = QString::fromUtf8(raw.left(colon)).trimmed();
        const QString value = QString::fromUtf8(raw.mid(colon + 1)).trimmed();
        if (value.isEmpty()) continue;
        if (key.compare(QLatin1String("model name"), Qt::CaseInsensitive) == 0) return value;
        // The first match is kept while the search for "model name" goes on. The digit test
        // refuses a core index such as "Processor : 0"; value is known to be non-empty here, so
        // at(0) is valid.
        if (fallback.isEmpty() &&
            (key == QLatin1String("Hardware") || key == QLatin1String("cpu") ||
             (key == QLatin1String("Processor") && !value.at(0).isDigit())))
            fallback = value;
    }
    return fallback;
}

QString mailtoHandler(const QString& output) {
    const QString first = output.section('\n', 0, 0).trimmed();
    // ".desktop" is 8 characters long, so the size test refuses a suffix with no name before it.
    if (!first.endsWith(QLatin1String(".desktop")) || first.size() <= 8) return {};
    if (first.contains('/') || first.contains(' ')) return {};
    return first;
}

QString gecosFullName(const QString& gecos) { return gecos.section(',', 0, 0).trimmed(); }

}  // namespace SysInfoParse

std::shared_ptr<SystemFacts> SystemFacts::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Created on first use, and again after setCurrent(nullptr). Callers that hold an earlier
    // object keep it alive through their own pointer.
    if (!g_facts) g_facts = std::make_shared<LinuxSystemFacts>();
    return g_facts;
}

void SystemFacts::setCurrent(std::shared_ptr<SystemFacts> facts) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_facts = std::move(facts);
}

QByteArray LinuxSystemFacts::read(const QString& path) const {
    // Plain concatenation, so path must begin with a slash when root_ is a folder.
    QFile f(root_ + path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 1 MiB; anything longer is cut off there.
    return f.read(1024 * 1024);
}

std::optional<QString> LinuxSystemFacts::shortUserName() const {
    auto e = passwordEntry();
    if (!e) return std::nullopt;
    return e->name;
}

std::optional<QString> LinuxSystemFacts::fullUserName() const {
    auto e = passwordEntry();
    if (!e) return std::nullopt;
    const QString full = SysInfoParse::gecosFullName(e->gecos);
    // An account without a full name falls back to the login name.
    return full.isEmpty() ? e->name : full;
}

QString LinuxSystemFacts::model() const {
    QString m = QString::fromUtf8(read(QStringLiteral("/sys/class/dmi/id/product_name"))).trimmed();
    if (m.isEmpty()) {
        // ARM boards name themselves in the device tree (NUL-terminated).
        m = QString::fromUtf8(read(QStringLiteral("/proc/device-tree/model"))).remove(QChar(0)).trimmed();
    }
    return m.isEmpty() ? QSysInfo::currentCpuArchitecture() : m;
}

QByteArray LinuxSystemFacts::cpuInfo() const { return read(QStringLiteral("/proc/cpuinfo")); }

bool LinuxSystemFacts::bigEndian() const { return QSysInfo::ByteOrder == QSysInfo::BigEndian; }

QString LinuxSystemFacts::machine() const { return QSysInfo::currentCpuArchitecture(); }

QByteArray LinuxSystemFacts::osRelease() const {
    QByteArray t = read(QStringLiteral("/etc/os-release"));
    if (t.isEmpty()) t = read(QStringLiteral("/usr/lib/os-release"));
    return t;
}

QString LinuxSystemFacts::kernel() const { return QSysInfo::kernelType() + ' ' + QSysInfo::kernelVersion(); }

QString LinuxSystemFacts::mailtoHandler() const {
    const CommandResult r = CommandRunner::current()->run(
        QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/mailto")},
        5000);
    if (!r.started || r.timedOut || r.exitCode != 0) return {};
    return SysInfoParse::mailtoHandler(r.output);
}
