// The handler frame: gates, compiling once, keeping a failed slot, table entries only
// after a good compile, the compile-error text and the two run-error forms.
#include "core/Globals.h"
#include "BridgeFixture.h"
#include "platform/AppleScriptSources.h"

namespace {

// Built for the property "name" on the library source. Its handler is the getProperties that the
// calls below run, with the property name as the one parameter.
QStringList goodSource() { return ITunesBridge::propertiesSource(QStringLiteral("name"), ITunesBridge::kLibrarySource); }
// The first line lost its closing parenthesis: the compiler refuses it with a range.
QStringList badSource() {
    // Just the first line is replaced and the rest stays valid, so the refusal comes from the
    // handler's opening line.
    QStringList l = goodSource();
    l[0] = QStringLiteral("on getProperties(theProperty");
    return l;
}

class HandlerFrame : public BridgeFixture {};

// Each case sends the same HandlerCall twice through one bridge. The second outcome shows what the
// first call left behind in its slot or table.
TEST_F(HandlerFrame, CompilesOnceKeepsFailedSlotsAndWordsErrors) {
    using Stage = HandlerOutcome::Stage;
    struct Case {
        const char* what;
        // True keeps the compiled script in a ScriptTable under the key "k", false in a single
        // ScriptSlot. The two differ after a failed compile.
        bool table;
        bool goodCode;
        HandlerCall::Gate gate;
        bool running;
        int engineError;  // 0: the handler answers "true"
        HandlerCall::RunError form;
        Stage first, second;
        int compiles;  // source builds over both calls
        int runs;      // handler runs reaching the engine over both calls
    };
    // With bad code the slot is filled by the failed compile, so the second call builds nothing (1
    // compile) and fails at the run. A table gets no entry, so the second call builds the source
    // again (2 compiles). Neither reaches the engine, hence 0 runs.
    const Case cases[] = {
        {"slot, good", false, true, HandlerCall::Gate::None, true, 0, HandlerCall::RunError::Report, Stage::Done,
         Stage::Done, 1, 2},
        {"slot, compile error: kept, then run errors", false, false, HandlerCall::Gate::None, true, 0,
         HandlerCall::RunError::Report, Stage::CompileFailed, Stage::RunFailed, 1, 0},
        {"table, compile error: nothing kept, compiled again", true, false, HandlerCall::Gate::None, true, 0,
         HandlerCall::RunError::Report, Stage::CompileFailed, Stage::CompileFailed, 2, 0},
        {"table, good", true, true, HandlerCall::Gate::None, true, 0, HandlerCall::RunError::Report, Stage::Done,
         Stage::Done, 1, 2},
        {"run error, report form", false, true, HandlerCall::Gate::None, true, -1728, HandlerCall::RunError::Report,
         Stage::RunFailed, Stage::RunFailed, 1, 2},
        {"run error, user form", false, true, HandlerCall::Gate::None, true, -1728, HandlerCall::RunError::User,
         Stage::RunFailed, Stage::RunFailed, 1, 2},
        {"gate: not running", false, true, HandlerCall::Gate::Running, false, 0, HandlerCall::RunError::Report,
         Stage::GateFailed, Stage::GateFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's engine serves all cases, so calls of the previous case would otherwise
        // count toward c.runs.
        engine->clearCalls();
        if (c.engineError) engine->fail(QStringLiteral("getProperties"), c.engineError, QStringLiteral("boom"));
        else engine->answer(QStringLiteral("getProperties"), QStringLiteral("true"));
        if (c.running) runStandIn();
        else stopStandIn();
        removeVersionFile();  // the messages then hold "n/a"
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        // The call holds just a pointer to one of these two, so both must live until the second
        // run is done.
        ScriptSlot slot;
        ScriptTable table;
        int compiles = 0;
        HandlerCall call;
        if (c.table) {
            call.table = &table;
            call.key = QStringLiteral("k");
        } else {
            call.slot = &slot;
        }
        call.gate = c.gate;
        // The source is asked for through this callback, which makes the count equal to the number
        // of builds: 1 for two good runs, 0 when the gate stops the call first.
        call.sourceLines = [&] {
            ++compiles;
            return c.goodCode ? goodSource() : badSource();
        };
        call.tag = QStringLiteral("Tag");
        call.handler = QStringLiteral("getProperties");
        call.params = {QStringLiteral("name")};
        call.runError = c.form;
        // The user text ends in an open parenthesis because code and message are appended to it:
        // "Error doing it(" becomes "Error doing it(-1728: boom". The report form takes a bare tag
        // and wraps it: "Error tg(n/a): -1728: boom".
        call.runErrorText = c.form == HandlerCall::RunError::User ? QStringLiteral("Error doing it(") : QStringLiteral("tg");
        // Log and queue grow over the cases. The sizes taken here let mid() cut out what these two
        // calls added.
        const auto logBefore = logLines().size();
        const auto queuedBefore = queuedTexts().size();

        const HandlerOutcome first = bridge->runHandler(call);
        const HandlerOutcome second = bridge->runHandler(call);
        EXPECT_EQ(first.stage, c.first);
        EXPECT_EQ(second.stage, c.second);
        EXPECT_EQ(compiles, c.compiles);
        EXPECT_EQ(engine->count(QStringLiteral("getProperties")), c.runs);
        if (first.ok()) { EXPECT_EQ(first.result, QStringLiteral("true")); }

        const QStringList lines = logLines().mid(logBefore);
        const QStringList queued = queuedTexts().mid(queuedBefore);
        // Range and message are taken from the outcome itself, so the compiler's wording and
        // positions stay free while the frame around them, the tag and -2741 are fixed.
        const QString compileText = first.stage == Stage::CompileFailed
                                        ? QStringLiteral("Error sCompile Tag(n/a): Range(%1: %2-%3): -2741: %4")
                                              .arg(first.error.RangeAvailable ? "True" : "False")
                                              .arg(first.error.RangeStart)
                                              .arg(first.error.RangeEnd)
                                              .arg(first.error.Message)
                                        : QString();
        if (c.first == Stage::CompileFailed) {
            EXPECT_TRUE(first.error.RangeAvailable);
            EXPECT_LT(first.error.RangeStart, first.error.RangeEnd);
            EXPECT_FALSE(first.error.Message.isEmpty());
            EXPECT_EQ(lines.first(), compileText);
            EXPECT_EQ(queued.first(), compileText);
        }
        // The kept slot holds no usable handler, so the run ends in -1708 before the engine counts
        // it. The wording after the code is left open.
        if (c.second == Stage::RunFailed && c.first == Stage::CompileFailed) {
            EXPECT_EQ(second.error.Errorcode, -1708);
            EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Error tg(n/a): -1708: "))) << lines.last().toStdString();
        }
        if (c.engineError && c.form == HandlerCall::RunError::Report) {
            const QString text = QStringLiteral("Error tg(n/a): -1728: boom");
            EXPECT_EQ(lines, QStringList({text, text}));
            EXPECT_EQ(queued, QStringList({text, text}));
        }
        // The user form is logged and shown but puts nothing in the report queue. The report form
        // above is logged and queued.
        if (c.engineError && c.form == HandlerCall::RunError::User) {
            const QString text = QStringLiteral("Error doing it(-1728: boom");
            EXPECT_EQ(lines, QStringList({text, text}));
            EXPECT_TRUE(queued.isEmpty());
            EXPECT_EQ(shown().mid(shown().size() - 2), QStringList({text, text}));
        }
        // A closed gate is as silent in the log as a good run; the caller learns of it from the
        // stage alone.
        if (c.first == Stage::GateFailed || (c.first == Stage::Done && c.second == Stage::Done)) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
        }
    }
}

// The sources the bridge compiles are the handlers' own lines (written down separately
// for the AppleScript layer's tests).
TEST_F(HandlerFrame, BuiltSourcesAreTheHandlersLines) {
    EXPECT_EQ(ITunesBridge::responsiveSource().join(QLatin1Char('\n')), AppleScriptSources::itunesResponsive());
    // Each readable property is built for the library and for a number as source, so both kinds of
    // target are compared line by line with the separate text.
    for (const QString& source : {ITunesBridge::kLibrarySource, QStringLiteral("4711")})
        for (const QString& property : ITunesBridge::readProperties())
            EXPECT_EQ(ITunesBridge::propertiesSource(property, source).join(QLatin1Char('\n')),
                      AppleScriptSources::getProperties(property, source))
                << property.toStdString() << " " << source.toStdString();
}

}  // namespace
