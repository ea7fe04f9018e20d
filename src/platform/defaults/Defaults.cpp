/*
 * Keeps preferences in one property list per domain and words the results as the defaults tool
 * does. Every write of a value ends in writeValue(), which loads the whole dictionary, changes one
 * key and saves it all again; removal follows the same path. Reads load the dictionary too and
 * hand the value out either as it is or as printed text. One mutex is held from load to save, so
 * threads do not overwrite each other's keys.
 */
#include "platform/defaults/Defaults.h"
#include "platform/instance/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <mutex>

namespace Defaults {
namespace {

// loadLocked() and saveLocked() expect the caller to hold it and do not take it themselves.
std::mutex g_mutex;  // one writer per domain file inside this process

QString notExist(const QString& domain, const QString& key) {
    // Both names go in with one arg() call, so a "%2" inside the domain is not taken for a
    // placeholder.
    return QStringLiteral("\nThe domain/default pair of (%1, %2) does not exist\n").arg(domain, key);
}

QString quoteForArray(const QString& s) {
    // defaults quotes each array element and escapes quotes and backslashes.
    QString out;
    out.reserve(s.size() + 2);
    out += '"';
    for (QChar c : s) {
        // The text a"b comes out as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

QString dataForm(const QByteArray& data) {
    const QByteArray hex = data.toHex();
    QString out;
    // Digits, blanks and two brackets: six bytes need 12 + 1 + 2 = 15 characters.
    out.reserve(hex.size() + hex.size() / 8 + 2);
    out += '<';
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i > 0) out += ' ';
        out += QString::fromLatin1(hex.mid(i, 8));
    }
    out += '>';
    return out;
}

QString printForm(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
    case QMetaType::Int: return QString::number(v.toLongLong());
    // Seventeen significant digits bring any double back exactly, at the price of 0.1 printing as
    // 0.10000000000000001.
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 17);
    case QMetaType::QByteArray: return dataForm(v.toByteArray());
    case QMetaType::QStringList: {
        const QStringList list = v.toStringList();
        // The general form below would put an empty line between the brackets.
        if (list.isEmpty()) return QStringLiteral("(\n)");
        QStringList quoted;
        for (const QString& s : list) quoted << QStringLiteral("    ") + quoteForArray(s);
        return QStringLiteral("(\n") + quoted.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
    }
    case QMetaType::QDateTime:
        // The "+0000" is fixed text, so the time must be turned to UTC first.
        return v.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    default: return v.toString();
    }
}

// A missing file counts as an empty dictionary, so the first write can create it. A file that
// cannot be opened or decoded gives nullopt instead, which keeps writeValue() from replacing it
// with a dictionary of one key.
std::optional<QVariantMap> loadLocked(const QString& file, bool* readable) {
    *readable = true;
    QFile f(file);
    if (!f.exists()) return QVariantMap();
    if (!f.open(QIODevice::ReadOnly)) {
        *readable = false;
        return std::nullopt;
    }
    auto map = decodePlist(f.readAll());
    if (!map) *readable = false;
    return map;
}

bool saveLocked(const QString& file, const QVariantMap& map) {
    const QString dir = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    // mkpath() leaves the mode to the umask, so the folder is narrowed at each save.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // QSaveFile writes to a temporary file and renames it in commit(); a return before that leaves
    // the old file as it was.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The result needs no check here: a failed write makes commit() fail.
    out.write(encodePlist(map));
    if (!out.commit()) return false;
    return QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// An empty answer means success, and setValue() relies on it, so each way to fail must return some
// text.
QString writeValue(const QString& domain, const QString& key, const QVariant& v) {
    if (!validDomain(domain)) return QStringLiteral("Rep argument is not a dictionary\nDefaults have not been changed.\n");
    if (key.isEmpty()) return QStringLiteral("Key is empty\nDefaults have not been changed.\n");
    std::lock_guard<std::mutex> lock(g_mutex);
    bool readable = true;
    const QString file = fileFor(domain);
    auto map = loadLocked(file, &readable);
    if (!map) return QStringLiteral("Could not read domain %1\nDefaults have not been changed.\n").arg(domain);
    map->insert(key, v);
    if (!saveLocked(file, *map))
        return QStringLiteral("Could not write domain %1; exiting\n").arg(domain);
    return {};
}

// Hex digits with blanks or line ends between them; nullopt for anything else.
std::optional<QByteArray> parseHex(const QString& text) {
    QByteArray digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        // Comparing code units refuses the digits of other scripts, which QChar::isDigit() would
        // accept.
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex) return std::nullopt;
        digits.append(char(u));
    }
    // fromHex() skips bad input rather than reporting it, so all checks come before it. "0a 1" has
    // three digits and is refused; empty text passes as empty data.
    if (digits.size() % 2 != 0) return std::nullopt;
    return QByteArray::fromHex(digits);
}

// The counterpart of readElement(): a type added here needs a branch there and in printForm(). An
// int comes back as a qlonglong, since both are written as "integer".
void writeElement(QXmlStreamWriter& w, const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool: w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false")); break;
    case QMetaType::Int:
    case QMetaType::LongLong: w.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong())); break;
    case QMetaType::Double: w.writeTextElement(QStringLiteral("real"), QString::number(v.toDouble(), 'g', 17)); break;
    case QMetaType::QByteArray:
        w.writeTextElement(QStringLiteral("data"), QString::fromLatin1(v.toByteArray().toBase64()));
        break;
    case QMetaType::QStringList:
        w.writeStartElement(QStringLiteral("array"));
        for (const QString& s : v.toStringList()) w.writeTextElement(QStringLiteral("string"), s);
        w.writeEndElement();
        break;
    case QMetaType::QDateTime:
        // ISODate has whole seconds, so milliseconds are dropped.
        w.writeTextElement(QStringLiteral("date"), v.toDateTime().toUTC().toString(Qt::ISODate));
        break;
    default: w.writeTextElement(QStringLiteral("string"), v.toString()); break;
    }
}

// On success the reader stands at the element's end tag, where decodePlist() expects it when it
// looks for the next key.
std::optional<QVariant> readElement(QXmlStreamReader& r) {
    const QString name = r.name().toString();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        r.skipCurrentElement();
        return QVariant(name == QLatin1String("true"));
    }
    if (name == QLatin1String("array")) {
        QStringList list;
        while (r.readNextStartElement()) {
            // Arrays hold texts only; any other element makes the whole file undecodable.
            if (r.name() != QLatin1String("string")) return std::nullopt;
            list << r.readElementText();
        }
        return QVariant(list);
    }
    // readElementText() takes a child element as an error, so a nested dictionary with entries is
    // refused here.
    const QString text = r.readElementText();
    if (r.hasError()) return std::nullopt;
    if (name == QLatin1String("string")) return QVariant(text);
    if (name == QLatin1String("integer")) {
        bool ok = false;
        const qlonglong n = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (name == QLatin1String("real")) return QVariant(text.trimmed().toDouble());
    // Base64 may be wrapped and indented: simplified() turns line ends and tabs into blanks, then
    // the blanks go.
    if (name == QLatin1String("data")) return QVariant(QByteArray::fromBase64(text.simplified().remove(' ').toLatin1()));
    if (name == QLatin1String("date")) {
        QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!dt.isValid()) return std::nullopt;
        return QVariant(dt.toUTC());
    }
    return std::nullopt;
}

}  // namespace

QString folder() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = UserFolders::home() + QStringLiteral("/.config");
    return base + QStringLiteral("/ferrylark-defaults");
}

// The domain becomes a file name: a slash could lead out of the folder, and a leading dot would
// allow ".." or a hidden file.
bool validDomain(const QString& domain) {
    if (domain.isEmpty() || domain.size() > 200) return false;
    if (domain.startsWith('.') || domain.contains('/') || domain.contains(QChar(0)) || domain.contains('\\'))
        return false;
    return true;
}

QString fileFor(const QString& domain) {
    if (!validDomain(domain)) return {};
    return folder() + '/' + domain + QStringLiteral(".plist");
}

Output read(const QString& domain, const QString& key) {
    auto v = value(domain, key);
    // A refused domain, an unreadable file and a missing key all give this same answer.
    if (!v) return {1, notExist(domain, key)};
    return {0, printForm(*v) + '\n'};
}

std::optional<QVariant> value(const QString& domain, const QString& key) {
    if (!validDomain(domain)) return std::nullopt;
    std::lock_guard<std::mutex> lock(g_mutex);
    bool readable = true;
    auto map = loadLocked(fileFor(domain), &readable);
    if (!map) return std::nullopt;
    auto it = map->constFind(key);
    if (it == map->constEnd()) return std::nullopt;
    return *it;
}

bool setValue(const QString& domain, const QString& key, const QVariant& v) {
    return writeValue(domain, key, v).isEmpty();
}

QString writeBool(const QString& domain, const QString& key, bool v) { return writeValue(domain, key, QVariant(v)); }
QString writeString(const QString& domain, const QString& key, const QString& v) {
    return writeValue(domain, key, QVariant(v));
}
QString writeInt(const QString& domain, const QString& key, qint64 v) {
    return writeValue(domain, key, QVariant(qlonglong(v)));
}
QString writeArray(const QString& domain, const QString& key, const QStringList& v) {
    return writeValue(domain, key, QVariant(v));
}
QString writeData(const QString& domain, const QString& key, const QString& hexText) {
    auto bytes = parseHex(hexText);
    if (!bytes) return QStringLiteral("Command line interface to a user's defaults.\nData must be given in hexadecimal digits.\nDefaults have not been changed.\n");
    return writeValue(domain, key, QVariant(*bytes));
}

Output remove(const QString& domain, const QString& key) {
    if (!validDomain(domain)) return {1, notExist(domain, key)};
    std::lock_guard<std::mutex> lock(g_mutex);
    bool readable = true;
    const QString file = fileFor(domain);
    auto map = loadLocked(file, &readable);
    // Returns before saving, so a missing key leaves the file untouched. Removing the last key
    // keeps the file, with an empty dictionary.
    if (!map || !map->contains(key)) return {1, notExist(domain, key)};
    map->remove(key);
    if (!saveLocked(file, *map)) return {1, QStringLiteral("Could not write domain %1; exiting\n").arg(domain)};
    return {0, {}};
}

QByteArray encodePlist(const QVariantMap& dict) {
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    // A negative indent means tabs, here one per level.
    w.setAutoFormattingIndent(-1);
    w.writeStartDocument();
    w.writeDTD(QStringLiteral(
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    w.writeStartElement(QStringLiteral("plist"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    w.writeStartElement(QStringLiteral("dict"));
    // QVariantMap iterates in key order, so equal dictionaries give equal bytes.
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        w.writeTextElement(QStringLiteral("key"), it.key());
        writeElement(w, it.value());
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// Expects keys and values in turn. One value it cannot read fails the whole text, since a partial
// map would lose the other keys at the next save.
std::optional<QVariantMap> decodePlist(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    if (!r.readNextStartElement() || r.name() != QLatin1String("plist")) return std::nullopt;
    if (!r.readNextStartElement() || r.name() != QLatin1String("dict")) return std::nullopt;
    QVariantMap map;
    while (r.readNextStartElement()) {
        if (r.name() != QLatin1String("key")) return std::nullopt;
        const QString key = r.readElementText();
        if (!r.readNextStartElement()) return std::nullopt;
        auto v = readElement(r);
        if (!v) return std::nullopt;
        // Of two equal keys the later one wins.
        map.insert(key, *v);
    }
    // The loop ends the same way at the closing tag and at broken XML. Without this test, a file
    // cut off after a complete pair would pass as a shorter dictionary.
    if (r.hasError()) return std::nullopt;
    return map;
}

}  // namespace Defaults
