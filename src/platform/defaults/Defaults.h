#pragma once
// The `defaults` preferences store of the Mac, on Linux: one property-list file per domain,
// $XDG_CONFIG_HOME/ferrylark-defaults/<domain>.plist (folder 0700, files 0600, written
// atomically). This folder is what the iTunes code calls the user's Preferences folder;
// our iTunes stand-in reads and writes its own domains here too.
//
// Two faces:
//  - the command's: read() answers what `defaults read DOMAIN KEY` prints, with its exit
//    code; the write functions answer what `defaults write` prints: nothing on success,
//    a complaint otherwise. Callers parse these texts exactly as they would the tool's.
//  - a typed one (value/setValue) for programs that own a domain.
// Safe from any thread; another process sees a domain file either old or new, never half.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace Defaults {

struct Output {
    int exitCode = 0;
    QString text;  // what the tool prints (ends with a line end when not empty)
};

// The store's folder; created (0700) on first write.
QString folder();
// The file of a domain; empty for a name that is not a plain file name.
QString fileFor(const QString& domain);
bool validDomain(const QString& domain);

// `defaults read DOMAIN KEY`. Forms by type: text as is; Boolean 1/0; integer and real in
// decimal; data "<0a1b2c3d 4e5f>" (groups of four bytes); array
// "(\n    \"a\",\n    \"b\"\n)"; date "2011-06-06 13:45:23 +0000". A missing domain or key:
// exit 1 and "The domain/default pair of (DOMAIN, KEY) does not exist".
Output read(const QString& domain, const QString& key);

// `defaults write DOMAIN KEY -bool|-string|-int|-data|-array ...`. Answer: empty on success,
// else the complaint. -data takes hexadecimal digits only (blanks and line ends allowed
// between them, an even count); anything else is refused and nothing is written.
QString writeBool(const QString& domain, const QString& key, bool value);
QString writeString(const QString& domain, const QString& key, const QString& value);
QString writeInt(const QString& domain, const QString& key, qint64 value);
QString writeData(const QString& domain, const QString& key, const QString& hexText);
QString writeArray(const QString& domain, const QString& key, const QStringList& values);
// `defaults delete DOMAIN KEY`: exit 1 with the "does not exist" text when missing.
Output remove(const QString& domain, const QString& key);

// Typed access. Values: bool, qlonglong, double, QString, QByteArray (data), QStringList
// (array of texts), QDateTime (date).
std::optional<QVariant> value(const QString& domain, const QString& key);
// False when the domain name is refused or the file cannot be written.
bool setValue(const QString& domain, const QString& key, const QVariant& value);

// The plist codec (also used by tests): dictionary of key -> value as above.
QByteArray encodePlist(const QVariantMap& dict);
// nullopt when the text is not a readable property list with a top-level dictionary.
std::optional<QVariantMap> decodePlist(const QByteArray& xml);

}  // namespace Defaults
