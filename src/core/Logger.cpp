// Log entry and log file: Logger::lg, Logger::lg_out, the call chain, the module's locks,
// timers and hooks.
#include "core/Logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <deque>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/LoggerInternal.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "core/Threads.h"

namespace Logger {

// Defined in LoggerDisplay.cpp: appends one line to the display queue.
namespace detail {
void enqueueDisplayLine(LogLine line);
}

namespace {

// Guards both hooks below. It is held just long enough to copy or replace one, not while a hook
// runs.
std::mutex g_hookMutex;
std::function<void(const QString&)> g_modalHandler;
std::function<void(const QString&)> g_debugLog;

// Null means that lg writes at once. Being per thread, a list set on one thread leaves the logging
// of the others unchanged.
thread_local HeldLines* t_held = nullptr;

// Serialises making and resetting the timers; plain reads of the slots need no lock because they
// are atomic. The slots hold the timers until resetForTests takes them out.
std::mutex g_timerMutex;
std::atomic<AppTimer*> g_displayTimer{nullptr};
std::atomic<AppTimer*> g_reportTimer{nullptr};

AppTimer* ensureTimer(std::atomic<AppTimer*>& slot, const QString& name, void (*action)()) {
    // Usual case without a lock. Just the first callers reach the mutex, and the second look under
    // it lets one of them make the timer while the others pick up the same one.
    if (AppTimer* t = slot.load()) return t;
    std::lock_guard<std::mutex> lock(g_timerMutex);
    if (AppTimer* t = slot.load()) return t;  // another thread made it meanwhile
    AppTimer* t = detail::makeMainThreadTimer(name, action);
    slot.store(t);
    return t;
}

}  // namespace

namespace detail {

// Built on the first call, so it can be used however early logging starts. Recursive, so a thread
// that already holds it can log again without blocking itself.
std::recursive_mutex& fileLock() {
    static std::recursive_mutex m;
    return m;
}

std::recursive_mutex& textAreaProtect() {
    static std::recursive_mutex m;
    return m;
}

AppTimer* makeMainThreadTimer(const QString& name, void (*action)()) {
    auto* t = new AppTimer(name, 1, [action](AppTimer&) { action(); });
    // A worker may be the first to log; the timer still belongs to the main thread.
    if (auto app = QCoreApplication::instance(); app && t->thread() != app->thread()) t->moveToThread(app->thread());
    return t;
}

AppTimer* ensureDisplayTimer() {
    return ensureTimer(g_displayTimer, QStringLiteral("Logger.displayTimer"), &Logger::displayTimer_Action);
}

AppTimer* ensureReportTimer() {
    return ensureTimer(g_reportTimer, QStringLiteral("Logger.reportTimer"), &Logger::reportTimer_Action);
}

void showModal(const QString& text) {
    // On a worker the message is dropped rather than passed to the main thread.
    if (!Threads::isMainThread()) return;
    std::function<void(const QString&)> h;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // Copied out so that the handler runs with the mutex free: a modal box can stay open for
        // long, and a handler that replaced a hook would otherwise block itself.
        h = g_modalHandler;
    }
    if (h) h(text);
}

void systemDebugLog(const QString& text) {
    std::function<void(const QString&)> sink;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        sink = g_debugLog;
    }
    if (sink) {
        sink(text);
        return;
    }
    const QByteArray b = text.toUtf8() + '\n';
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
}

// Ends each field with "@*@", the last one too: name "lg_out", step "start" and one text "T" give
// "lg_out@*@start@*@T@*@".
QString failureFields(const QString& name, const QString& step, const RuntimeException& e) {
    const QStringList texts = SystemUtils::exceptionTexts(&e);
    QString out = name + QStringLiteral("@*@") + step + QStringLiteral("@*@");
    for (const QString& t : texts) out += t + QStringLiteral("@*@");
    return out;
}

}  // namespace detail

// Scopes can nest: each remembers the list that was active before it and puts it back at its end.
// It must therefore end on the thread that made it, inner scope before outer, and the list must
// outlive it.
HoldLines::HoldLines(HeldLines& into) : previous_(t_held) { t_held = &into; }
HoldLines::~HoldLines() { t_held = previous_; }

void writeHeld(const HeldLines& lines) {
    // If a HoldLines is active on this thread, lg moves the lines into that list instead of
    // writing them. That list must not be `lines` itself, as appending would invalidate the loop's
    // iterators.
    for (const HeldLine& line : lines) lg(line.message, line.flags, line.textArea, line.logFile);
}

// Matches parts of words too: "toUser" is also found in "toUserOnly", which lg depends on.
bool hasFlag(const QString& flags, const QString& word) { return TextCI::contains(flags, word); }

void lg(const QVariant& message, const QString& flags, MessageTextArea* textArea, const FolderItem& logFile) {
    // Every entry, line and report reads the constants: without them the call fails at once.
    App::requireConstants();
    // Comes before any formatting, file or report work, so a held line keeps its raw message and
    // flags and goes through the whole of lg once writeHeld replays it. The text area is held as a
    // bare pointer and must still exist then.
    if (HeldLines* held = t_held) {
        held->push_back(HeldLine{message, flags, textArea, logFile});
        return;
    }

    const QString methodName = QStringLiteral("lg (prepare)");
    QString step = QStringLiteral("start");
    QString text;
    // Reports through sendErrMsg and lg_out directly, not through lg, so a failure while logging
    // can't start lg again. `step` is captured by reference and names the step that was reached.
    auto failure = [&](const RuntimeException& e) {
        const QString fields = detail::failureFields(methodName, step, e);
        sendErrMsg(QStringLiteral("exc:") + fields);
        lg_out(fields, QString(), FolderItem());
        detail::showModal(CommonText::LogEntryFailed(QString()));
    };
    try {
        // The two lock calls only construct the mutexes; nothing is locked here. After
        // resetForTests the slot is empty again and this branch runs once more.
        if (!g_displayTimer.load()) {
            step = QStringLiteral("first time");
            detail::fileLock();
            detail::textAreaProtect();
            detail::ensureDisplayTimer();
        }

        step = QStringLiteral("get msg value");
        text = message.toString();
        QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.isEmpty()) lines << QString();

        // "toUserOnly" skips the file but still passes the "toUser" test below, because that word
        // is part of it. The file gets the text whole, so "a\nb" is one entry with one date stamp,
        // yet two lines on screen.
        if (!hasFlag(flags, QStringLiteral("toUserOnly"))) {
            step = QStringLiteral("log to file");
            lg_out(text, flags, logFile);
        }

        if (hasFlag(flags, QStringLiteral("toUser"))) {
            step = QStringLiteral("log to user");
            for (const QString& line : lines) {
                detail::enqueueDisplayLine(LogLine(line, flags, textArea, nullptr));
            }
            step = QStringLiteral("thread check");
            if (Threads::isMainThread()) {
                step = QStringLiteral("no thread");
                // Draws one line, the oldest in the queue, before lg returns. With an empty queue
                // and a message of three lines, the first shows now and the timer brings the other
                // two.
                displayTimer_Action();
            } else {
                step = QStringLiteral("is thread");
                AppTimer* timer = detail::ensureDisplayTimer();
                // The main thread shows the lines; the worker does not wait for it.
                timer->setMode(AppTimer::ModeMultiple);
            }
        }

        step = QStringLiteral("send s");
        // Neither word contains the other, so each flag sends its own kind of report, and both may
        // be given.
        if (hasFlag(flags, QStringLiteral("sendMsg"))) sendMsg(text);
        if (hasFlag(flags, QStringLiteral("sendErrMsg"))) sendErrMsg(text);
    } catch (const ThreadEndException&) {
        // The end of a thread stops here and lg returns normally, whereas EndException below goes
        // on to the caller.
        return;
    } catch (const EndException&) {
        throw;
    } catch (const RuntimeException& e) {
        failure(e);
    } catch (const std::exception& e) {
        failure(toRuntimeException(e));
    } catch (...) {
        failure(RuntimeException(QStringLiteral("unknown exception")));
    }
}

void lg_out(const QString& text, const QString& flags, const FolderItem& logFile) {
    const QString methodName = QStringLiteral("lg_out");
    QString step = QStringLiteral("start");
    // Stays empty on success. The handlers below fill it instead of sending, as they still run
    // under the file lock.
    QString report;
    {
        std::lock_guard<std::recursive_mutex> lock(detail::fileLock());
        try {
            // An empty text and a single blank are treated alike: the file gets a line holding one
            // blank and no date, which serves as a spacer.
            QString entry = text.isEmpty() ? QStringLiteral(" ") : text;
            QString f = flags;
            if (entry == QStringLiteral(" ")) f += QStringLiteral(" withoutDate");
            const QString stamp = FileStringUtils::dateTimeText(QDateTime::currentDateTime());

            // A given file replaces the program's log file for this entry; the entry is not
            // written to both.
            const FolderItem file = logFile.isNull() ? App::requireConstants().logFile : logFile;
            if (file.isNull()) {
                detail::systemDebugLog(QStringLiteral("Error: Could not open Logfile."));
                // Thrown to reach the handlers below, so a missing file is reported in the same
                // way as a failed open or write.
                throw NilObjectException(QStringLiteral("Could not open Logfile."));
            }

            // Opened and closed for each entry. Append mode creates a missing file, so a log file
            // deleted between two entries starts anew with the next one.
            QFile out(file.posixPath());
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
                throw IOException(QStringLiteral("Could not open Logfile: ") + out.errorString(),
                                  static_cast<int>(out.error()));
            const QString line = hasFlag(f, QStringLiteral("withoutDate")) ? entry : stamp + QLatin1Char(' ') + entry;
            // One write per entry, so entries of different threads never mix.
            const QByteArray bytes = line.toUtf8() + '\n';
            if (out.write(bytes) != bytes.size())
                throw IOException(QStringLiteral("Could not write Logfile: ") + out.errorString(),
                                  static_cast<int>(out.error()));
            out.close();
        } catch (const EndException&) {
            throw;
        } catch (const RuntimeException& e) {
            report = detail::failureFields(methodName, step, e);
        } catch (const std::exception& e) {
            report = detail::failureFields(methodName, step, toRuntimeException(e));
        } catch (...) {
            report = detail::failureFields(methodName, step, RuntimeException(QStringLiteral("unknown exception")));
        }
    }
    // The report is queued after the lock is left: its network check may take seconds.
    if (!report.isEmpty()) sendErrMsg(QStringLiteral("exc:") + report);
}

QString callChain_get() { return captureStack(1).join(QLatin1Char('\n')); }

AppTimer* displayTimer() { return g_displayTimer.load(); }
AppTimer* reportTimer() { return g_reportTimer.load(); }

void setModalMessageHandler(std::function<void(const QString&)> handler) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_modalHandler = std::move(handler);
}

void setSystemDebugLog(std::function<void(const QString&)> sink) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_debugLog = std::move(sink);
}

void resetForTests() {
    // The queues are emptied first, then the timers that serve them are dropped.
    detail::resetDisplayForTests();
    detail::resetReportsForTests();
    std::lock_guard<std::mutex> lock(g_timerMutex);
    for (auto* slot : {&g_displayTimer, &g_reportTimer}) {
        // Emptying the slot lets the next lg or report make a fresh timer. The old one is switched
        // off first because deleteLater removes it only once its thread's event loop gets to it,
        // and it could fire until then.
        if (AppTimer* t = slot->exchange(nullptr)) {
            t->setMode(AppTimer::ModeOff);
            t->deleteLater();
        }
    }
}

}  // namespace Logger
