#pragma once
// The common way the bridge's operations drive iTunes through AppleScript (the handler
// frame). An operation describes its handler in a HandlerCall and hands it to
// ITunesBridge::runHandler, which:
//   1. checks the gate (iTunes running, or responsive with a time-out and tries, or none);
//      a failed gate answers GateFailed and logs nothing;
//   2. finds the operation's compiled script, or makes it: a slot operation's object goes
//      into its slot before it is compiled and stays there even when compiling fails (later
//      calls skip compiling and take the run-error path); a table operation's object is
//      entered under its key only after it compiled;
//   3. on a compile error logs the compile-error text with "sendErrMsg" and answers
//      CompileFailed (unless checkCompile is off: the run then fails instead);
//   4. sets UnicodeText after a successful compile, runs the handler with its parameters
//      and on a run error logs the operation's run-error text (report form, user form, or
//      nothing when the caller words its own);
//   5. answers the run's ResultDisplayString (or Result).
//
// Locking: a script is compiled, run and read (error, result) under its own lock, so
// callers on different threads never see each other's results; the bridge's state mutex
// is held only to find or fill a table entry. No lock is held across the gate, a wait,
// the version read or LibraryLock.
//
// Use (an operation with one slot):
//     HandlerCall call;
//     call.slot = &removeTracksSlot_;
//     call.tag = "RemoveDisconnectedTracks";
//     call.gate = HandlerCall::Gate::Responsive; call.gateTimeout = 10; call.gateTries = 6;
//     call.sourceLines = [] { return QStringList{"on RemoveDisconnectedTracks(x)", ...}; };
//     call.handler = "RemoveDisconnectedTracks"; call.params = {QString()};
//     call.runError = HandlerCall::RunError::User;
//     call.runErrorText = "Error removing disconnected tracks(";
//     const HandlerOutcome out = runHandler(call);
//     if (!out.ok()) return false;
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/applescript/AppleScript.h"

// The compiled script of an operation with one fixed source: empty at start, filled by
// the first call that gets past the gate, never emptied or replaced.
struct ScriptSlot {
    std::mutex lock;  // held while the script is compiled, run and its answer read
    std::unique_ptr<AppleScript> script;
};

// The compiled scripts of an operation whose source depends on its arguments, by key.
// An entry is added only for a script that compiled; none is ever removed.
struct ScriptTable {
    struct Entry {
        std::mutex lock;  // held while the script is run and its answer read
        AppleScript script;
    };
    std::map<QString, std::shared_ptr<Entry>> entries;  // guarded by the bridge's state mutex
};

struct HandlerCall {
    enum class Gate {
        None,
        Running,     // ITunesBridge::iTunes_isRunning must answer True
        Responsive,  // ITunesBridge::iTunes_isResponsive(gateTimeout, gateTries) must answer True
    };
    enum class RunError {
        Report,  // "Error " + runErrorText + "(" + version + "): " + number + ": " + message, "sendErrMsg"
        User,    // runErrorText + number + ": " + message, "toUser FontRed"
        Caller,  // nothing logged: the operation words its own
    };

    Gate gate = Gate::None;
    int gateTimeout = 0;
    int gateTries = 0;

    // One of the two: the operation's slot, or its table and the key of this call.
    ScriptSlot* slot = nullptr;
    ScriptTable* table = nullptr;
    QString key;

    // The handler's source lines, joined with LF (none after the last) before compiling;
    // asked only when a script is made.
    std::function<QStringList()> sourceLines;
    // Compile-error text: "Error sCompile " + tag + "(" + version + "): Range(" + True/False +
    // ": " + start + "-" + end + "): " + number + ": " + message. compileErrorText, when
    // set, words it instead (it gets the version text).
    QString tag;
    std::function<QString(const AppleScriptError&, const QString& version)> compileErrorText;
    // False: the compilation is not tested and UnicodeText is not set (a script that did not
    // compile fails at its run).
    bool checkCompile = true;

    QString handler;
    QStringList params;  // one text per handler parameter, in the handler's order

    RunError runError = RunError::Report;
    QString runErrorText;  // the report form's tag, or the user form's opening

    bool takeResult = false;  // Result instead of ResultDisplayString
};

struct HandlerOutcome {
    enum class Stage { GateFailed, CompileFailed, RunFailed, Done };
    Stage stage = Stage::GateFailed;
    QString result;          // Done: the result text; RunFailed: whatever the failed run left
    AppleScriptError error;  // CompileFailed, RunFailed
    bool ok() const { return stage == Stage::Done; }
};
