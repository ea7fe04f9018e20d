#pragma once
// The AppleScript runner of the Mac (the MBS `AppleScriptMBS` object and the framework's
// compiled-script-file runner), on Linux. There is no AppleScript here: a script object
// "compiles" by reading its source for the few things the iTunes code puts in it (which
// handler, how many parameters, which track property, which source, the time-out) and
// runs by sending one request for that handler to an engine:
//   - SocketAppleScriptEngine (the default): our iTunes stand-in `ferrylark-itunes` over
//     its Unix socket, starting it when nothing listens, as `tell application` does;
//   - ScriptedAppleScriptEngine: a fake answering from a table, for tests;
//   - the stand-in's in-process engine (src/itunes_standin), installed with setCurrent.
//
// Use, as the bridge does:
//   AppleScript s;                                 // the engine current at creation
//   s.Compile(lines.join('\n'));
//   if (s.Lasterror() != 0) { auto e = s.Error(); ... e.RangeStart ... }
//   s.setUnicodeText(true);
//   s.ExecuteEvent("getProperties", {"name"});    // blocks; no event loop
//   if (s.Lasterror() != 0) { ... s.Error().Errorcode / Message ... }
//   QString text = s.ResultDisplayString();
//
// A script object is used by one thread at a time (the caller serialises); engines are
// safe from any thread, and each call waits on its own socket.
//
// Error numbers: -2741 compile error (with the offending range); -1708 a handler run on a
// script that did not compile, or one it does not define; -1712 time-out; -609 the
// stand-in died during the call; -600 it is not running and cannot be started; -50 a
// request the stand-in refuses; -1728 missing object, -10006 read-only property, -1700 no
// coercion, -43 no file, -54 busy (from the stand-in's handlers).
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct AppleScriptError {
    int Errorcode = 0;
    QString Message;
    bool RangeAvailable = false;
    int RangeStart = 0;
    int RangeEnd = 0;
};

// One handler call as it goes to an engine (and, as JSON, over the socket).
struct AppleScriptRequest {
    QString handler;        // e.g. "getProperties"
    QStringList params;     // the handler's parameters, as texts
    QString property;       // the track property the source names (getProperties, getmeta, setmeta)
    QString source;         // the source id of `tell source id"…"`, empty for the library
    int timeoutMs = 120000; // from `with timeout of N seconds`, default 120 s
};

struct AppleScriptReply {
    int error = 0;          // 0: result holds the handler's answer
    QString message;
    QString result;

    static AppleScriptReply ok(const QString& r) { return {0, {}, r}; }
    static AppleScriptReply fail(int e, const QString& m) { return {e, m, {}}; }
};

class AppleScriptEngine {
public:
    virtual ~AppleScriptEngine() = default;
    // Runs one handler and waits for its answer (at most request.timeoutMs, then -1712).
    virtual AppleScriptReply run(const AppleScriptRequest& request) = 0;

    // The engine new script objects and runScriptFile use. Default: the socket engine.
    static std::shared_ptr<AppleScriptEngine> current();
    static void setCurrent(std::shared_ptr<AppleScriptEngine> engine);  // nullptr: default again

    // After a start: waits (at most timeoutMs) until the engine can be talked to, while
    // `starting` holds. Engines without a process to wait for answer true at once.
    virtual bool awaitReady(int timeoutMs, const std::function<bool()>& starting) {
        (void)timeoutMs;
        (void)starting;
        return true;
    }
};

// One start of the stand-in at a time in this process: whoever starts it (the socket
// engine finding nothing listening, the bridge's launch) holds this lock from the start
// until it listens or is known to have failed, so a second caller waits for that start
// and then talks to the one stand-in. The gate refuses every start while it answers false
// (the program's quit has begun).
namespace StandInStart {
std::timed_mutex& lock();
void setGate(std::function<bool()> mayStart);
bool mayStart();
// A stand-in that refuses to start (a library it cannot use) leaves its reason, the line
// it writes to stderr, in this file of the runtime folder; a start that listens removes it.
QString refusalFile();
// The reason left by the last refused start, taken (the file goes); empty when none.
QString takeRefusal();
}  // namespace StandInStart

// What the compile step found in a source.
struct AppleScriptProgram {
    QString handler;        // as written in "on NAME(...)"
    int paramCount = 0;
    QStringList paramNames;
    QString property;       // empty when the handler names none
    QString source;         // empty for the library
    int timeoutSeconds = 120;
    int timeoutParam = -1;  // index of the parameter that holds the time-out, or -1
};

namespace AppleScriptCompiler {
// The handlers the layer knows, with their parameter counts.
const std::map<QString, int>& knownHandlers();  // keys in lower case
// Track properties a source may name: all of them (getProperties, getmeta) and the ones
// that can be set (setmeta).
bool isReadableProperty(const QString& property);
bool isSettableProperty(const QString& property);
const QStringList& readableProperties();
const QStringList& settableProperties();
// Parses a source; on failure fills `error` (-2741, message, range) and returns false.
bool compile(const QString& source, AppleScriptProgram* program, AppleScriptError* error);
}  // namespace AppleScriptCompiler

class AppleScript {
public:
    AppleScript();  // uses AppleScriptEngine::current()
    explicit AppleScript(std::shared_ptr<AppleScriptEngine> engine);

    void Compile(const QString& source);
    bool Compiled() const { return compiled_; }
    int Lasterror() const { return error_.Errorcode; }
    AppleScriptError Error() const { return error_; }
    bool UnicodeText() const { return unicode_; }
    void setUnicodeText(bool on) { unicode_ = on; }
    // Runs a handler of the compiled source with text parameters; clears the last result
    // first. A source that did not compile, or a handler it does not define: -1708.
    void ExecuteEvent(const QString& handler, const QStringList& params);
    QString Result() const { return result_; }
    QString ResultDisplayString() const { return result_; }

    const AppleScriptProgram& program() const { return program_; }

private:
    std::shared_ptr<AppleScriptEngine> engine_;
    AppleScriptProgram program_;
    AppleScriptError error_;
    QString result_;
    bool compiled_ = false;
    bool unicode_ = false;
};

// The framework's runner of compiled script files (ExecuteAppleScriptWithReturn). A script
// file is a text file whose line "entry NAME" names what it runs: "s2554" and "s1324" go
// to iTunes through the current engine (which starts the stand-in when needed); "s2468"
// answers "true"; "s4466" answers "app not found". Failures answer a text that starts
// with "errorASmain(": a missing or unreadable file, an unknown entry, a failed run
// ("errorASmain(NUMBER: MESSAGE)").
QString runScriptFile(const QString& file, const QStringList& args);

// The stand-in's socket: "ferrylark-itunes.socket" in the user's runtime folder.
QString iTunesSocketPath();
// The stand-in's version file (its "version.plist", key CFBundleShortVersionString) for the
// stand-in program at `programPath`: share/ferrylark-itunes/version.plist in the program's
// folder (build tree) or in its parent (installed as bin/ and share/). Empty when missing.
QString standInVersionFile(const QString& programPath);

// Talks to the stand-in over its socket. Connections are kept for reuse, one per call in
// progress. When nothing listens, the stand-in is started through AppRegistry
// ("com.apple.iTunes") and waited for within the call's time-out.
class SocketAppleScriptEngine : public AppleScriptEngine {
public:
    explicit SocketAppleScriptEngine(QString socketPath = QString());
    ~SocketAppleScriptEngine() override;
    AppleScriptReply run(const AppleScriptRequest& request) override;
    // Sends a protocol request (e.g. "version", "quit", "test.fail") as it stands.
    AppleScriptReply send(const QString& handler, const QStringList& params, int timeoutMs = 10000,
                          bool launch = false);
    void setLaunchAllowed(bool on) { launchAllowed_ = on; }
    int launches() const { return launches_; }
    bool awaitReady(int timeoutMs, const std::function<bool()>& starting) override;

private:
    AppleScriptReply exchange(const QByteArray& line, int timeoutMs, bool launch);
    int takeConnection();
    void giveBack(int fd);
    bool startStandIn(qint64* pid);
    // Under StandInStart's lock: connects, starting the stand-in when nothing listens.
    AppleScriptReply connectStarting(const QDeadlineTimer& deadline, int* fd);

    QString path_;
    std::mutex mutex_;
    std::vector<int> idle_;
    std::atomic<bool> launchAllowed_{true};
    std::atomic<int> launches_{0};
};

// A fake engine for tests: answers from handlers set per name (case-insensitive), records
// every request. An unset handler answers -1708.
class ScriptedAppleScriptEngine : public AppleScriptEngine {
public:
    using Handler = std::function<AppleScriptReply(const AppleScriptRequest&)>;
    AppleScriptReply run(const AppleScriptRequest& request) override;
    void on(const QString& handler, Handler h);
    void answer(const QString& handler, const QString& result);          // always this result
    void fail(const QString& handler, int error, const QString& message);  // always this error
    std::vector<AppleScriptRequest> calls() const;
    int count(const QString& handler) const;
    void clearCalls();

private:
    mutable std::mutex mutex_;
    std::map<QString, Handler> handlers_;
    std::vector<AppleScriptRequest> calls_;
};

// JSON lines of the socket protocol (shared by the client and the stand-in).
namespace AppleScriptWire {
QByteArray encodeRequest(const QString& handler, const QStringList& params, const QString& property,
                         const QString& source);
QByteArray encodeReply(const AppleScriptReply& reply);
// nullopt-like: false when the line is not a reply object.
bool decodeReply(const QByteArray& line, AppleScriptReply* reply);
}  // namespace AppleScriptWire
