/*
 * Carries script handler calls to an engine and brings back a result text or an error number with
 * its message. An AppleScript object must compile its source first; ExecuteEvent then checks the
 * call against the compiled program, builds a request and hands it to the engine taken at
 * construction. runScriptFile skips compiling and picks its handler from an entry line in a file.
 * The scripted engine answers from registered functions and records what it was asked, while the
 * wire functions turn requests and replies into single JSON lines.
 */
#include "platform/applescript/AppleScript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Guards only the pointer below; an engine's run is called without this lock.
std::mutex g_engineMutex;
std::shared_ptr<AppleScriptEngine> g_engine;

QString notUnderstood(const QString& handler) {
    return QStringLiteral("«script» doesn’t understand the “%1” message.").arg(handler);
}
}  // namespace

// Creates the socket engine on first use. The returned shared_ptr keeps an engine alive for its
// holder even when setCurrent puts another in its place.
std::shared_ptr<AppleScriptEngine> AppleScriptEngine::current() {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    if (!g_engine) g_engine = std::make_shared<SocketAppleScriptEngine>();
    return g_engine;
}

// Setting null makes the next current() create a new socket engine. AppleScript objects that
// already exist keep the engine they took.
void AppleScriptEngine::setCurrent(std::shared_ptr<AppleScriptEngine> engine) {
    std::lock_guard<std::mutex> lock(g_engineMutex);
    g_engine = std::move(engine);
}

AppleScript::AppleScript() : engine_(AppleScriptEngine::current()) {}
AppleScript::AppleScript(std::shared_ptr<AppleScriptEngine> engine) : engine_(std::move(engine)) {}

void AppleScript::Compile(const QString& source) {
    result_.clear();
    compiled_ = AppleScriptCompiler::compile(source, &program_, &error_);
}

void AppleScript::ExecuteEvent(const QString& handler, const QStringList& params) {
    result_.clear();
    error_ = AppleScriptError();
    // Nothing compiled, another handler name and a wrong number of parameters all end in the same
    // -1708. Since compiled_ is tested first, program_ is not consulted after a failed compile.
    if (!compiled_ || handler.compare(program_.handler, Qt::CaseInsensitive) != 0 ||
        params.size() != program_.paramCount) {
        error_.Errorcode = -1708;
        error_.Message = notUnderstood(handler);
        return;
    }
    AppleScriptRequest req;
    req.handler = program_.handler;
    req.params = params;
    req.property = program_.property;
    req.source = program_.source;
    // A timeoutParam of 0 or more is an index into params. The count check above covers the access
    // only as long as that index is below paramCount.
    if (program_.timeoutParam >= 0) {
        bool ok = false;
        const int seconds = params[program_.timeoutParam].trimmed().toInt(&ok);
        if (!ok) {
            error_.Errorcode = -1700;
            error_.Message = QStringLiteral("Can’t make \"%1\" into type number.").arg(params[program_.timeoutParam]);
            return;
        }
        // At least one second: "90" gives 90000 ms, "0" and "-5" give 1000.
        req.timeoutMs = std::max(1, seconds) * 1000;
    } else {
        req.timeoutMs = program_.timeoutSeconds * 1000;
    }
    AppleScriptReply reply = engine_ ? engine_->run(req) : AppleScriptReply::fail(-600, "Application isn’t running.");
    if (reply.error != 0) {
        // These two handlers wrap all their work in a try block and answer from it.
        const QString h = program_.handler.toLower();
        // The failure becomes the answer "false" and error_ stays clear, so callers must read the
        // result to learn of it.
        if (h == QLatin1String("itunes_responsive")) {
            result_ = QStringLiteral("false");
            return;
        }
        if (h == QLatin1String("addmediafile")) {
            // For "a.mp3" failing with -43 and "not found" the result is
            // errorASmainMIa(att2)(a.mp3)(not found: -43), again with error_ left clear.
            result_ = QStringLiteral("errorASmainMIa(att2)(%1)(%2: %3)").arg(params.value(0), reply.message).arg(reply.error);
            return;
        }
        error_.Errorcode = reply.error;
        error_.Message = reply.message;
        return;
    }
    result_ = reply.result;
}

QString runScriptFile(const QString& file, const QStringList& args) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("errorASmain(-43: script file not found)");
    // The entry line must lie within the first 64 KB; anything after that is not seen.
    const QString text = QString::fromUtf8(f.read(64 * 1024));
    QString entry;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("entry "), Qt::CaseInsensitive)) {
            // Drops the six characters of "entry "; the first such line wins.
            entry = line.mid(6).trimmed();
            break;
        }
    }
    const QString e = entry.toLower();
    // These two entries are answered here, without asking an engine.
    if (e == QLatin1String("s2468")) return QStringLiteral("true");
    if (e == QLatin1String("s4466")) return QStringLiteral("app not found");
    if (e != QLatin1String("s2554") && e != QLatin1String("s1324"))
        return QStringLiteral("errorASmain(-2753: the script file names no known entry)");
    AppleScriptRequest req;
    req.handler = e;
    req.params = args;
    req.timeoutMs = 120000;
    auto engine = AppleScriptEngine::current();
    const AppleScriptReply reply = engine->run(req);
    // Failures come back as text in the return value. The message is filled in last, so a percent
    // marker inside it is not replaced.
    if (reply.error != 0) return QStringLiteral("errorASmain(%1: %2)").arg(reply.error).arg(reply.message);
    return reply.result;
}

// ---- scripted fake -------------------------------------------------------------------

AppleScriptReply ScriptedAppleScriptEngine::run(const AppleScriptRequest& request) {
    Handler h;
    {
        // The handler is copied under the lock and called after it is released: it may then use
        // this engine itself without deadlock, and a slow one does not hold up other threads. The
        // request is recorded before the lookup, so unanswered ones count too.
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(request);
        auto it = handlers_.find(request.handler.toLower());
        if (it != handlers_.end()) h = it->second;
    }
    if (!h) return AppleScriptReply::fail(-1708, notUnderstood(request.handler));
    return h(request);
}

void ScriptedAppleScriptEngine::on(const QString& handler, Handler h) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lower case here matches the lookup in run; registering a name again replaces its handler.
    handlers_[handler.toLower()] = std::move(h);
}

void ScriptedAppleScriptEngine::answer(const QString& handler, const QString& result) {
    on(handler, [result](const AppleScriptRequest&) { return AppleScriptReply::ok(result); });
}

void ScriptedAppleScriptEngine::fail(const QString& handler, int error, const QString& message) {
    on(handler, [error, message](const AppleScriptRequest&) { return AppleScriptReply::fail(error, message); });
}

std::vector<AppleScriptRequest> ScriptedAppleScriptEngine::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

int ScriptedAppleScriptEngine::count(const QString& handler) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c.handler.compare(handler, Qt::CaseInsensitive) == 0;
    return n;
}

// Forgets the recorded requests only; the registered handlers stay.
void ScriptedAppleScriptEngine::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// ---- wire ----------------------------------------------------------------------------

namespace AppleScriptWire {

QByteArray encodeRequest(const QString& handler, const QStringList& params, const QString& property,
                         const QString& source) {
    QJsonObject o;
    o.insert(QStringLiteral("handler"), handler);
    o.insert(QStringLiteral("params"), QJsonArray::fromStringList(params));
    if (!property.isEmpty()) o.insert(QStringLiteral("property"), property);
    if (!source.isEmpty()) o.insert(QStringLiteral("source"), source);
    // Compact JSON holds no raw line break, as those inside strings are escaped, so the final
    // newline alone marks the end of the request.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

namespace {

// A library's property list or playlist reply runs to tens of megabytes: the result text
// is written and read in one pass here instead of through a JSON document.
const QByteArray kResultOpening = QByteArrayLiteral("{\"result\":\"");
// encodeReply and decodeResultFast share both constants; changing the form on one side alone would
// send replies to the slower JSON parser.
const QByteArray kResultClosing = QByteArrayLiteral("\"}");

// Copies stretches that need no escape in one append. The cast to unsigned char matters: bytes of
// multi-byte UTF-8 characters may be negative as char and would be taken for control bytes.
void appendEscaped(QByteArray& out, const QByteArray& utf8) {
    static const char hex[] = "0123456789abcdef";
    const char* p = utf8.constData();
    const char* const end = p + utf8.size();
    while (p < end) {
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        out.append(run, p - run);
        if (p == end) break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\t': out.append("\\t", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        default: {
            // Only bytes below 0x20 get here, so the first two digits are always 00: 0x1b gives
            // 001b.
            const char u[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
        }
        }
    }
}

// Reads {"result":"..."} written as encodeReply writes it. False for any other form (the
// caller then takes the JSON parser), including \u escapes and bytes that are not UTF-8.
bool decodeResultFast(const QByteArray& line, QString* result) {
    // A line still carrying its newline fails the ending test and goes to the JSON parser, which
    // accepts trailing white space.
    if (!line.startsWith(kResultOpening) || !line.endsWith(kResultClosing)) return false;
    const char* p = line.constData() + kResultOpening.size();
    const char* const end = line.constData() + line.size() - kResultClosing.size();
    // Opening and closing may overlap on one quote: {"result":"} passes both tests above, yet has
    // no closed string.
    if (p > end) return false;
    QByteArray utf8;
    utf8.reserve(end - p);
    while (p < end) {
        const char* run = p;
        while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
        utf8.append(run, p - run);
        if (p == end) break;
        if (*p != '\\' || p + 1 == end) return false;  // a bare quote or control byte, or a lone backslash
        const char e = p[1];
        p += 2;
        switch (e) {
        case '"': utf8.append('"'); break;
        case '\\': utf8.append('\\'); break;
        case '/': utf8.append('/'); break;
        case 'n': utf8.append('\n'); break;
        case 't': utf8.append('\t'); break;
        case 'r': utf8.append('\r'); break;
        case 'b': utf8.append('\b'); break;
        case 'f': utf8.append('\f'); break;
        default: return false;
        }
    }
    // fromUtf8 would silently put replacement characters for bad bytes, so they are turned away
    // first.
    if (!utf8.isValidUtf8()) return false;
    *result = QString::fromUtf8(utf8);
    return true;
}

}  // namespace

QByteArray encodeReply(const AppleScriptReply& reply) {
    if (reply.error == 0) {
        const QByteArray utf8 = reply.result.toUtf8();
        QByteArray out;
        // Room for the text, a sixteenth more for escapes, and the frame: 1600 bytes reserve 1716.
        // More escapes only make the buffer grow.
        out.reserve(utf8.size() + utf8.size() / 16 + 16);
        out += kResultOpening;
        appendEscaped(out, utf8);
        out += kResultClosing;
        out += '\n';
        return out;
    }
    QJsonObject o;
    o.insert(QStringLiteral("error"), reply.error);
    o.insert(QStringLiteral("message"), reply.message);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// On false, the caller's reply is left as it was. An "error" key takes precedence over a "result"
// in the same object.
bool decodeReply(const QByteArray& line, AppleScriptReply* reply) {
    QString fast;
    if (decodeResultFast(line, &fast)) {
        *reply = AppleScriptReply::ok(fast);
        return true;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const QJsonObject o = doc.object();
    if (o.contains(QStringLiteral("error"))) {
        *reply = AppleScriptReply::fail(o.value(QStringLiteral("error")).toInt(-1),
                                        o.value(QStringLiteral("message")).toString());
        // Error 0 means success to the callers, so an error reply carrying 0 becomes -1, as does
        // one whose error is not a number.
        if (reply->error == 0) reply->error = -1;
        return true;
    }
    if (!o.value(QStringLiteral("result")).isString()) return false;
    *reply = AppleScriptReply::ok(o.value(QStringLiteral("result")).toString());
    return true;
}

}  // namespace AppleScriptWire
