#pragma once
// The track properties the stand-in knows: the whitelist of the AppleScript layer, each
// mapped to a fixed column of the library database. Names compare ignoring case.
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <vector>

namespace TrackProperties {

enum class Type { Text, Int, Real, Bool, Date };

struct Def {
    QString name;        // AppleScript's spelling, e.g. "sort album artist"
    QString column;      // the database column; "" for id and location
    Type type;
    bool settable;
};

const std::vector<Def>& all();
// nullptr when the name is not on the list.
const Def* find(const QString& name);
int indexOf(const Def* def);

// Dates travel in the model's text form "2011.06.06 13:45:23" (local time) into setmeta
// and --dump; AppleScript shows them in its own long form.
QString modelDateText(const QDateTime& dt);
QDateTime parseModelDate(const QString& text);  // invalid when not in that form
QString appleScriptDateText(const QDateTime& dt);
// AppleScript's text of a real number: "225.0", "2.5".
QString realText(double v);

// The AppleScript text of a stored value; `missing` values (null) give "missing value".
QString toText(const Def& def, const QVariant& stored);
// A text from setmeta to the stored value; false when it cannot be coerced (-1700).
bool fromText(const Def& def, const QString& text, QVariant* stored);
// The value a new track has when nothing set it.
QVariant defaultValue(const Def& def);

}  // namespace TrackProperties
