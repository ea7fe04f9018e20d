/*
 * Runs a function at a boundary and turns whatever it throws into a false result. Ending
 * exceptions are dealt with on the spot; others become a RuntimeException and go to the installed
 * handler, or to the log when none is set.
 */
#include "core/SafeCall.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

#include "core/Logger.h"

namespace {
std::mutex g_handlerMutex;
UnhandledExceptionHandler g_handler;

void defaultHandler(const RuntimeException& e, const QString& where) {
    try {
        Logger::lg(QStringLiteral("exc: (UNHANDLED) in ") + where + QStringLiteral(": ") + e.typeName() +
                   QStringLiteral(" ") + QString::number(e.ErrorNumber) + QStringLiteral(" ") + e.Message);
    } catch (...) {
        // Nothing left to report to.
    }
}
}  // namespace

UnhandledExceptionHandler setUnhandledExceptionHandler(UnhandledExceptionHandler h) {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    // The caller can pass the returned handler back to restore it; an empty one means the built-in
    // logging.
    auto old = std::move(g_handler);
    g_handler = std::move(h);
    return old;
}

void reportUnhandled(const RuntimeException& e, const QString& where) {
    UnhandledExceptionHandler h;
    {
        // Copied so that the handler runs unlocked and may itself call
        // setUnhandledExceptionHandler.
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        h = g_handler;
    }
    try {
        if (h) h(e, where);
        else defaultHandler(e, where);
    } catch (...) {
        // A failing handler must not take the boundary down with it.
    }
}

bool safeCall(const QString& where, const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const ThreadEndException&) {
        return false;
    } catch (const EndException&) {
        // Queued, so quit runs from the application's event loop even when fn ran on another
        // thread.
        if (auto app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return false;
    } catch (const RuntimeException& e) {
        reportUnhandled(e, where);
    } catch (const std::exception& e) {
        reportUnhandled(toRuntimeException(e), where);
    } catch (...) {
        reportUnhandled(RuntimeException(QStringLiteral("unknown exception")), where);
    }
    return false;
}
