/*
 * Gathers the exception's texts once and uses them twice: one per line in a log entry, and joined
 * by a separator in the report. install() registers this with the general handler hook.
 */
#include "app/UnhandledException.h"

#include <QStringList>

#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/TextConstants.h"

namespace UnhandledException {

bool Event_UnhandledException(const RuntimeException& exc) {
    try {
        const QString method = QStringLiteral("Error not handled");
        const QString step = QStringLiteral("pos not available");
        const QStringList texts = SystemUtils::exceptionTexts(&exc);
        Logger::lg(CommonText::ErrorReportPrompt(QString()), QStringLiteral("toUser, FontRed"));
        QString entry = QStringLiteral("exc:") + method + QStringLiteral("(") + step + QStringLiteral("): ");
        for (const QString& t : texts) entry += QStringLiteral("\n") + t;
        Logger::lg(entry, QString());
        const QString sep = QStringLiteral("@*@");
        // Each part ends with the separator, so texts a and b give "exc: (UNHANDLED)Error not
        // handled@*@pos not available@*@a@*@b@*@".
        QString report = QStringLiteral("exc: (UNHANDLED)") + method + sep + step + sep;
        for (const QString& t : texts) report += t + sep;
        Logger::sendErrMsg(report);
    } catch (const RuntimeException& inner) {
        // Logging can throw as well; the inner try keeps that from leaving the handler.
        try {
            Logger::lg(QStringLiteral("exc: in the unhandled-exception handler: ") + inner.typeName() +
                       QStringLiteral(" ") + inner.Message);
        } catch (...) {
        }
    } catch (...) {
    }
    return true;
}

void install() {
    setUnhandledExceptionHandler([](const RuntimeException& e, const QString&) { Event_UnhandledException(e); });
}

}  // namespace UnhandledException
