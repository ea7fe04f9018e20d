/*
 * Turns a caught RuntimeException into a log entry and, as asked, an error report and a red note
 * to the user. HandleException first raises the two end exceptions again and hands the rest to
 * report, which takes its texts from SystemUtils::exceptionTexts and writes through Logger; if
 * that throws, reportFailure writes one line to stderr instead. The debug levels and the release
 * flag are atomics shared between threads: the levels gate the entry and early-leave traces, the
 * flag decides how much detail report gives.
 */
#include "core/ExceptionReporter.h"

#include "core/Logger.h"
#include "core/LoggerInternal.h"
#include "core/TextConstants.h"

#include <cstdio>

namespace ExceptionReporter {

namespace {
std::atomic<bool> g_releaseF{true};

void report(const RuntimeException& exc, const QString& methodName, const QString& step, bool send, bool verbose,
            bool showUser);
void reportFailure(const RuntimeException& exc, const QString& methodName, const QString& step, const QString& why);

// Raises `exc` again: the exception in flight when it is that very kind, else a copy.
template <class E>
[[noreturn]] void raiseAgain(const RuntimeException& exc) {
    // The comparison is by address: only when the exception in flight is the very object passed in
    // does the bare throw pass it on without a copy. With none in flight, or another one, control
    // falls through to the copy at the end; the static_cast there relies on the caller having
    // checked the kind with dynamic_cast.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const E& inFlight) {
            if (&inFlight == &exc) throw;
        } catch (...) {
        }
    }
    throw E(static_cast<const E&>(exc));
}
}  // namespace

std::atomic<int> debugMode{0};
std::atomic<int> debugLevelGeneral{0};
std::atomic<int> debugLevelApp{0};
std::atomic<int> debugLevelSettings{0};
std::atomic<int> debugLevelReport{0};
std::atomic<int> debugLevelUpdate{0};
std::atomic<int> debugLevelMailClient{0};

bool gReleaseF() { return g_releaseF.load(); }
void setGReleaseF(bool value) { g_releaseF = value; }

// debugMode is left as it is; only the six levels go back to 0.
void resetDebugLevels() {
    debugLevelGeneral = 0;
    debugLevelApp = 0;
    debugLevelSettings = 0;
    debugLevelReport = 0;
    debugLevelUpdate = 0;
    debugLevelMailClient = 0;
}

void logEntered(const QString& methodName, int areaLevel) {
    if (debugLevelGeneral.load() >= 1 && areaLevel >= 1) Logger::lg(QStringLiteral("MethodEntered: ") + methodName);
}

void logLeftEarly(const QString& methodName, const QString& step) {
    if (debugLevelGeneral.load() >= 1)
        Logger::lg(QStringLiteral(".MethodLeavedEarly:") + methodName + QStringLiteral("(") + step + QStringLiteral(")"));
}

void HandleException(const RuntimeException& exc, const QString& methodName, const QString& step, bool send,
                     bool verbose, bool showUser) {
    // These two tests must stand before the try below: inside it, its own catch clauses would
    // swallow the end exception and report it as a failure.
    if (dynamic_cast<const EndException*>(&exc)) raiseAgain<EndException>(exc);
    if (dynamic_cast<const ThreadEndException*>(&exc)) raiseAgain<ThreadEndException>(exc);

    // Reporting never raises: a failure while reporting (no constants yet, a log file that
    // cannot be written) would otherwise leave the handler of the caller's catch block and
    // end the process. It goes to stderr and the report is dropped.
    try {
        report(exc, methodName, step, send, verbose, showUser);
    } catch (const std::exception& e) {
        reportFailure(exc, methodName, step, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportFailure(exc, methodName, step, QStringLiteral("unknown exception"));
    }
}

namespace {

void report(const RuntimeException& exc, const QString& methodName, const QString& step, bool send, bool verbose,
            bool showUser) {
    const QStringList texts = SystemUtils::exceptionTexts(&exc);
    const QString nl = QStringLiteral("\n");  // the line end at which Logger::lg splits
    const QString head = QStringLiteral("exc:") + methodName + QStringLiteral("(") + step + QStringLiteral("): ");
    const bool release = gReleaseF();

    // Verbose and non-release entries carry all four texts. Otherwise mid(0, 3) keeps type name,
    // number and message and leaves out the stack, so it depends on the order in which
    // exceptionTexts returns them.
    QString entry;
    if (verbose) entry = head + nl + texts.join(nl);
    else if (!release) entry = QStringLiteral("(Not gReleaseF): ") + head + nl + texts.join(nl);
    else entry = head + nl + texts.mid(0, 3).join(nl);
    Logger::lg(entry, QString());

    if (send) Logger::sendErrMsg(QStringLiteral("exc:") + Logger::detail::failureFields(methodName, step, exc));

    const QString prompt = CommonText::ErrorReportPrompt(QString());
    if (showUser) Logger::lg(prompt, QStringLiteral("toUser, FontRed"));
    else if (!release) Logger::lg(QStringLiteral("(Not gReleaseF): ") + prompt, QStringLiteral("toUser, FontRed"));
}

void reportFailure(const RuntimeException& exc, const QString& methodName, const QString& step, const QString& why) {
    // Logger may be what failed, so the line goes straight to stderr. Building it allocates and
    // may throw as well; then a fixed text that needs no allocation is written.
    try {
        const QByteArray line = (QStringLiteral("HandleException: the report of ") + methodName + QStringLiteral("(") +
                                 step + QStringLiteral("): ") + exc.Message + QStringLiteral(" failed: ") + why)
                                    .toUtf8() +
                                '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    } catch (...) {
        std::fputs("HandleException: a report failed\n", stderr);
    }
}

}  // namespace

}  // namespace ExceptionReporter

namespace SystemUtils {

QStringList exceptionTexts(const RuntimeException* exc) {
    QString typeName = QStringLiteral("nix");
    QString message;
    QString number;
    QString stack;
    // The type name is read last, so a failure on the way leaves "nix" as the first text. A null
    // `exc` gives "nix" and three empty texts, after a modal message and a log entry.
    try {
        requireObject(exc, "exception");
        message = exc->Message;
        if (message.isEmpty()) message = QStringLiteral("nix");
        number = QString::number(exc->ErrorNumber);
        if (number.isEmpty()) number = QStringLiteral("nix");
        stack = exc->Stack.join(QLatin1Char('\n'));
        if (stack.isEmpty()) stack = QStringLiteral("nix");
        typeName = exc->typeName();
    } catch (...) {
        Logger::detail::showModal(
            QStringLiteral("Handle Exception Error: Please send the application logfile to the author, thank you!"));
        Logger::lg(QStringLiteral("HANDLEEXCEPTION ERROR"), QStringLiteral("sendErrMsg"));
    }
    return {typeName, number, message, stack};
}

}  // namespace SystemUtils
