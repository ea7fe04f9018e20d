/*
 * Keeps one fixed table of track properties and converts their values between AppleScript text and
 * the stored QVariant. A caller looks a name up with find() and passes the Def on, to fromText()
 * for a text to be stored or to toText() for a stored value to be shown; the Def's type picks the
 * rule in both directions. Flags are stored as 0 or 1 and dates as dotted local-time text, so both
 * date conversions go through parseModelDate(). The table is the only shared state, built on first
 * use and constant afterwards.
 */
#include "itunes_standin/TrackProperties.h"

#include <QLocale>
#include <cmath>

namespace TrackProperties {

const std::vector<Def>& all() {
    using T = Type;
    // An entry's position is its index, by which DeviceSourceTrack::values is read, so an entry
    // put in the middle shifts all later ones. The vector never grows once built, which keeps the
    // pointers from find() valid.
    static const std::vector<Def> defs{
        {"id", "", T::Int, false},
        {"persistent id", "pid", T::Text, false},
        {"location", "", T::Text, false},
        {"name", "name", T::Text, true},
        {"artist", "artist", T::Text, true},
        {"album", "album", T::Text, true},
        {"genre", "genre", T::Text, true},
        {"bit rate", "bit_rate", T::Int, false},
        {"duration", "duration", T::Real, false},
        {"album artist", "album_artist", T::Text, true},
        {"album rating", "album_rating", T::Int, true},
        {"bpm", "bpm", T::Int, true},
        {"category", "category", T::Text, true},
        {"comment", "comment", T::Text, true},
        {"composer", "composer", T::Text, true},
        {"played date", "played_date", T::Date, true},
        {"skipped date", "skipped_date", T::Date, true},
        {"description", "description", T::Text, true},
        {"long description", "long_description", T::Text, false},
        {"episode ID", "episode_id", T::Text, true},
        {"disc number", "disc_number", T::Int, true},
        {"episode number", "episode_number", T::Int, true},
        {"disc count", "disc_count", T::Int, true},
        {"EQ", "eq", T::Text, true},
        {"grouping", "grouping", T::Text, true},
        {"played count", "played_count", T::Int, true},
        {"rating", "rating", T::Int, true},
        {"bookmarkable", "bookmarkable", T::Bool, true},
        {"season number", "season_number", T::Int, true},
        {"show", "show", T::Text, true},
        {"skipped count", "skipped_count", T::Int, true},
        {"shufflable", "shufflable", T::Bool, true},
        {"sort album", "sort_album", T::Text, true},
        {"sort album artist", "sort_album_artist", T::Text, true},
        {"sort artist", "sort_artist", T::Text, true},
        {"sort composer", "sort_composer", T::Text, true},
        {"sort name", "sort_name", T::Text, true},
        {"sort show", "sort_show", T::Text, true},
        {"start", "start", T::Real, true},
        {"finish", "finish", T::Real, true},
        {"track number", "track_number", T::Int, true},
        {"track count", "track_count", T::Int, true},
        {"year", "year", T::Int, true},
    };
    return defs;
}

const Def* find(const QString& name) {
    for (const Def& d : all())
        if (d.name.compare(name, Qt::CaseInsensitive) == 0) return &d;
    return nullptr;
}

// The distance from the start of the table, so "location" gives 2. The Def must be the table's own
// entry, as find() returns it; the address of a copy has no meaning here.
int indexOf(const Def* def) { return def ? int(def - all().data()) : -1; }

QString modelDateText(const QDateTime& dt) {
    return dt.toLocalTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"));
}

QDateTime parseModelDate(const QString& text) {
    QDateTime dt = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    // Second try for fields without leading zeros, such as "2011.6.6 9:5:3".
    if (!dt.isValid()) dt = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy.M.d H:m:s"));
    return dt;
}

QString appleScriptDateText(const QDateTime& dt) {
    // The C locale keeps day and month names English whatever the user's settings: "Monday, 6 June
    // 2011 at 13:45:23".
    return QLocale::c().toString(dt.toLocalTime(), QStringLiteral("dddd, d MMMM yyyy 'at' HH:mm:ss"));
}

QString realText(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0.0");
    QString s = QString::number(v, 'g', 15);
    // A whole number prints without a point, so 225 gives "225" and needs the ".0"; an exponent
    // form such as "1e+20" stays as it is.
    if (!s.contains('.') && !s.contains('e')) s += QStringLiteral(".0");
    return s;
}

QString toText(const Def& def, const QVariant& stored) {
    if (stored.isNull() || !stored.isValid()) {
        // Has to come before the default is used: a date's default is null as well, so the call
        // below would repeat without end.
        if (def.type == Type::Date) return QStringLiteral("missing value");
        return toText(def, defaultValue(def));
    }
    switch (def.type) {
    case Type::Text: return stored.toString();
    case Type::Int: return QString::number(stored.toLongLong());
    case Type::Real: return realText(stored.toDouble());
    case Type::Bool: return stored.toLongLong() != 0 ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Date: {
        const QDateTime dt = parseModelDate(stored.toString());
        return dt.isValid() ? appleScriptDateText(dt) : QStringLiteral("missing value");
    }
    }
    return {};
}

// Writes *stored only when it answers true, so a refused text leaves the caller's value alone. It
// does not look at def.settable.
bool fromText(const Def& def, const QString& text, QVariant* stored) {
    const QString t = text.trimmed();
    switch (def.type) {
    // Text keeps its outer spaces; the other types read the trimmed copy.
    case Type::Text: *stored = text; return true;
    case Type::Int: {
        bool ok = false;
        qlonglong n = t.toLongLong(&ok);
        if (!ok) {
            // A whole number written as a real is accepted: "3.0" gives 3, while "2.5" and an
            // empty text are refused.
            const double d = t.toDouble(&ok);
            if (!ok || !std::isfinite(d) || d != std::floor(d)) return false;
            n = qlonglong(d);
        }
        *stored = n;
        return true;
    }
    case Type::Real: {
        bool ok = false;
        const double d = t.toDouble(&ok);
        if (!ok || !std::isfinite(d)) return false;
        *stored = d;
        return true;
    }
    case Type::Bool:
        if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || t == QLatin1String("1")) {
            *stored = qlonglong(1);
            return true;
        }
        if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || t == QLatin1String("0")) {
            *stored = qlonglong(0);
            return true;
        }
        return false;
    case Type::Date: {
        // Parsed and written out again so that one form is stored: "2011.6.6 9:5:3" becomes
        // "2011.06.06 09:05:03".
        const QDateTime dt = parseModelDate(t);
        if (!dt.isValid()) return false;
        *stored = modelDateText(dt);
        return true;
    }
    }
    return false;
}

QVariant defaultValue(const Def& def) {
    switch (def.type) {
    case Type::Text: return QString();
    case Type::Int: return qlonglong(0);
    case Type::Real: return 0.0;
    // Shufflable is the one flag that starts as true.
    case Type::Bool: return qlonglong(def.column == QLatin1String("shufflable") ? 1 : 0);
    case Type::Date: return QVariant();
    }
    return {};
}

}  // namespace TrackProperties
