// Reading a handler source for what the engines need. Only the forms the iTunes code
// writes are understood; anything else that matters is a compile error, so a property
// or source id that is not plainly one of ours never reaches the stand-in.
#include <QRegularExpression>

#include "platform/applescript/AppleScript.h"

namespace AppleScriptCompiler {
namespace {

// Turns a handler source into an AppleScriptProgram by matching trimmed lines against a few fixed
// patterns. compile splits the source into lines that remember their offsets, finds the “on” line,
// checks name, parameters and closing “end”, then scans the body for the time-out, the source id
// and the track property. Handler and property names match in any letter case and are stored in
// the spelling of the lists here. The first problem ends the parse through fail, with a range in
// the source. The tables are built once and then only read, so compile keeps no state of its own
// between calls.
const QStringList& canonicalHandlers() {
    static const QStringList names{
        "itunes_responsive", "getProperties", "GetDevices", "RemoveDisconnectedTracks", "CountDisconnectedTracks",
        "AddMediaFile", "getmeta", "setmeta", "PlaylistsRemoveByPrefix", "addTrackToPlaylist", "SetVolume", "Pause",
        "playTrack", "SetTrackPosition", "DoSomething"};
    return names;
}

// Looks a name up without regard to case and gives back the list's spelling, so “BPM” becomes
// “bpm”. An empty result means not found, so the lists must hold no empty entry.
QString canonical(const QStringList& list, const QString& name) {
    for (const QString& c : list)
        if (c.compare(name, Qt::CaseInsensitive) == 0) return c;
    return {};
}

struct Line {
    QString text;   // trimmed
    int start = 0;  // offset of the trimmed text in the source
};

// Records where each trimmed text begins in the source, so that a match position within a line
// plus start is a source offset. With “on a(x)” followed by a line of two spaces and “end”, the
// second raw line begins at 8 and its start is 10. Blank lines are kept.
std::vector<Line> splitLines(const QString& source) {
    std::vector<Line> lines;
    int pos = 0;
    for (const QString& raw : source.split('\n')) {
        int lead = 0;
        while (lead < raw.size() && raw[lead].isSpace()) ++lead;
        lines.push_back({raw.trimmed(), pos + lead});
        // The 1 stands for the newline that split removed; without it the offsets would fall one
        // further short with each line.
        pos += int(raw.size()) + 1;
    }
    return lines;
}

// Always returns false, so a check can report and leave compile in one statement. The end of the
// range is exclusive, as capturedEnd is.
bool fail(AppleScriptError* e, const QString& message, int start, int end) {
    e->Errorcode = -2741;
    e->Message = message;
    e->RangeAvailable = true;
    e->RangeStart = start;
    e->RangeEnd = end;
    return false;
}

}  // namespace

// compile looks up name.toLower() exactly, so a key with a capital would never be found. Each key
// also needs its spelling in canonicalHandlers, otherwise compile could succeed with an empty
// handler name.
const std::map<QString, int>& knownHandlers() {
    static const std::map<QString, int> known{
        {"itunes_responsive", 1}, {"getproperties", 1}, {"getdevices", 1}, {"removedisconnectedtracks", 1},
        {"countdisconnectedtracks", 1}, {"addmediafile", 1}, {"getmeta", 1}, {"setmeta", 2},
        {"playlistsremovebyprefix", 2},
        {"addtracktoplaylist", 2}, {"setvolume", 1}, {"pause", 1}, {"playtrack", 2}, {"settrackposition", 1},
        {"dosomething", 1}};
    return known;
}

// A name added here becomes readable too, because readableProperties starts from this list.
const QStringList& settableProperties() {
    static const QStringList list{
        "album artist", "album rating", "bpm", "category", "comment", "composer", "played date", "skipped date",
        "description", "track number", "track count", "episode ID", "episode number", "EQ", "grouping",
        "played count", "rating", "bookmarkable", "season number", "show", "skipped count", "shufflable",
        "sort album", "sort album artist", "sort artist", "sort composer", "sort name", "sort show", "start",
        "finish", "year", "name", "artist", "album", "genre", "disc number", "disc count"};
    return list;
}

const QStringList& readableProperties() {
    static const QStringList list = [] {
        QStringList l = settableProperties();
        // These are the read-only names: getProperties and getmeta accept them, while a setmeta
        // source that names one does not compile.
        l << "id" << "persistent id" << "location" << "bit rate" << "duration" << "long description";
        return l;
    }();
    return list;
}

bool isReadableProperty(const QString& p) { return !canonical(readableProperties(), p).isEmpty(); }
bool isSettableProperty(const QString& p) { return !canonical(settableProperties(), p).isEmpty(); }

// Resets both outputs first, so nothing of an earlier compile survives. After a false return the
// program may be partly filled and only the error has meaning.
bool compile(const QString& source, AppleScriptProgram* program, AppleScriptError* error) {
    *program = AppleScriptProgram();
    *error = AppleScriptError();
    const std::vector<Line> lines = splitLines(source);

    static const QRegularExpression onRe(QStringLiteral("^on\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*\\((.*)\\)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    // An index equal to lines.size() means that no “on” line was found. The first match wins, and
    // m keeps its captures for the checks below.
    size_t onIndex = lines.size();
    QRegularExpressionMatch m;
    for (size_t i = 0; i < lines.size(); ++i) {
        m = onRe.match(lines[i].text);
        if (m.hasMatch()) {
            onIndex = i;
            break;
        }
    }
    if (onIndex == lines.size())
        return fail(error, QStringLiteral("Expected “on” but found end of script."), 0, int(source.size()));

    const Line& on = lines[onIndex];
    const QString name = m.captured(1);
    auto known = knownHandlers().find(name.toLower());
    if (known == knownHandlers().end())
        return fail(error, QStringLiteral("The handler “%1” is not understood.").arg(name),
                    on.start + int(m.capturedStart(1)), on.start + int(m.capturedEnd(1)));
    const QString paramText = m.captured(2).trimmed();
    QStringList params;
    // “()” has to give an empty list, since splitting an empty text would yield one empty name.
    // “(a,,b)” does yield one, and the next check refuses it.
    if (!paramText.isEmpty())
        for (const QString& p : paramText.split(',')) params << p.trimmed();
    for (const QString& p : params)
        if (p.isEmpty() || p.contains(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]"))))
            return fail(error, QStringLiteral("Expected a parameter name."), on.start + int(m.capturedStart(2)),
                        on.start + int(m.capturedEnd(2)));
    if (params.size() != known->second)
        return fail(error,
                    QStringLiteral("“%1” takes %2 parameter(s), not %3.").arg(name).arg(known->second).arg(params.size()),
                    on.start + int(m.capturedStart(2)), on.start + int(m.capturedEnd(2)));
    program->handler = canonical(canonicalHandlers(), name);
    program->paramCount = int(params.size());
    program->paramNames = params;

    // The closing "end" or "end NAME" is the last line that is not empty.
    size_t last = lines.size();
    while (last > onIndex + 1 && lines[last - 1].text.isEmpty()) --last;
    // last is one past the closing line. The loop above stops right below the “on” line, so a
    // source with nothing under it gives an empty closing text and counts as unclosed.
    const QString closing = last > onIndex + 1 ? lines[last - 1].text : QString();
    const bool closed = closing.compare(QLatin1String("end"), Qt::CaseInsensitive) == 0 ||
                        closing.compare(QLatin1String("end ") + name, Qt::CaseInsensitive) == 0;
    if (!closed)
        return fail(error, QStringLiteral("Expected “end” or “end %1” but found end of script.").arg(name),
                    int(source.size()), int(source.size()));

    static const QRegularExpression timeoutRe(QStringLiteral("^with\\s+timeout\\s+of\\s+(\\S+)\\s+seconds?$"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Not anchored at the start, so the tell may follow other words on its line. The rest of the
    // line is captured whole, so that the check below can refuse whatever is not just a quoted id.
    static const QRegularExpression sourceRe(QStringLiteral("\\btell\\s+source\\s+id\\s*(.*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The lazy capture ends where the fixed tail first fits: “return delim & album artist of
    // (every file track of library playlist 1) as text” captures “album artist”.
    static const QRegularExpression getPropRe(
        QStringLiteral("^return\\s+delim\\s*&\\s*(.+?)\\s+of\\s+\\(every file track of library playlist 1\\)\\s+as\\s+text$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression propertyReadLine(QStringLiteral("^return\\s+(.+?)\\s+of\\s+track\\s+id\\s+tID$"),
                                                     QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression propertyWriteLine(
        QStringLiteral("^set\\s+(.+?)\\s+of\\s+track\\s+id\\s+tID\\s+to\\s+(value|theDate)$"),
        QRegularExpression::CaseInsensitiveOption);

    const QString lower = program->handler.toLower();
    // For handlers that work on no property propRe stays null, and neither the search nor the
    // final check applies to them.
    const QRegularExpression* propRe = lower == "getproperties" ? &getPropRe
                                       : lower == "getmeta"     ? &propertyReadLine
                                       : lower == "setmeta"     ? &propertyWriteLine
                                                                : nullptr;
    bool propertyFound = false;
    for (size_t i = onIndex + 1; i < last; ++i) {
        const Line& l = lines[i];
        auto t = timeoutRe.match(l.text);
        if (t.hasMatch()) {
            const QString v = t.captured(1);
            bool isNumber = false;
            const int n = v.toInt(&isNumber);
            int paramIndex = -1;
            for (int k = 0; k < params.size(); ++k)
                if (params[k].compare(v, Qt::CaseInsensitive) == 0) paramIndex = k;
            // A positive number wins over a parameter of the same name. “30” sets timeoutSeconds
            // to 30; “t” with the parameters (ids, t) sets timeoutParam to 1 and leaves the
            // seconds at 120. A “0”, or a number too large for an int, fails unless a parameter is
            // called that.
            if (isNumber && n > 0) {
                program->timeoutSeconds = n;
            } else if (paramIndex >= 0) {
                program->timeoutParam = paramIndex;
            } else {
                return fail(error, QStringLiteral("Expected a number of seconds but found “%1”.").arg(v),
                            l.start + int(t.capturedStart(1)), l.start + int(t.capturedEnd(1)));
            }
        }
        auto s = sourceRe.match(l.text);
        if (s.hasMatch()) {
            const QString q = s.captured(1);
            const bool quoted = q.size() >= 2 && q.startsWith('"') && q.endsWith('"');
            const QString id = quoted ? q.mid(1, q.size() - 2) : QString();
            // Eighteen digits still fit a signed 64-bit number. Requiring at least one keeps a
            // stored id from being empty, which would mean the library.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
            if (!quoted || !digits.match(id).hasMatch())
                return fail(error, QStringLiteral("Expected a source id but found “%1”.").arg(q),
                            l.start + int(s.capturedStart(1)), l.start + int(s.capturedEnd(1)));
            // Naming the same id again is accepted; a different one is refused, as a request
            // carries a single source.
            if (!program->source.isEmpty() && program->source != id)
                return fail(error, QStringLiteral("A script tells one source only."), l.start + int(s.capturedStart(1)),
                            l.start + int(s.capturedEnd(1)));
            program->source = id;
        }
        if (propRe) {
            auto p = propRe->match(l.text);
            if (p.hasMatch()) {
                const QString prop = p.captured(1);
                const QString canon =
                    canonical(lower == "setmeta" ? settableProperties() : readableProperties(), prop);
                if (canon.isEmpty())
                    return fail(error, QStringLiteral("Expected end of line but found “%1”.").arg(prop),
                                l.start + int(p.capturedStart(1)), l.start + int(p.capturedEnd(1)));
                program->property = canon;
                propertyFound = true;
            }
        }
    }
    // Without this check a getmeta whose return line has another form would compile and reach the
    // engine with an empty property. The range covers the whole “on” line, as no single word is at
    // fault.
    if (propRe && !propertyFound)
        return fail(error, QStringLiteral("Expected a track property in “%1”.").arg(name), on.start,
                    on.start + int(on.text.size()));
    return true;
}

}  // namespace AppleScriptCompiler
