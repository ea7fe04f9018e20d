/*
 * Answers questions about the machine by asking SystemFacts afresh, and turns sleep requests into
 * entries of one PowerAssertionStack. The version is not read from the machine: osVersion() takes
 * the override, else the last supported version in the constants, and both the 10.7/10.8 test and
 * the type of a sleep request follow it. Sleep can be held by command, where a removal ends the
 * latest request, or by token, where the caller must hand the token back. Both forms share the
 * same stack.
 */
#include "core/SystemEnvironment.h"

#include <QCoreApplication>
#include <mutex>

#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "platform/power/PowerInhibitor.h"
#include "platform/sysinfo/SystemFacts.h"

namespace {
// Guards g_osOverride, which the static setter and osVersion() may touch from different threads.
std::mutex g_mutex;
QString g_osOverride;
}  // namespace

QString SystemEnvironment::userName(bool shortName) const {
    auto facts = SystemFacts::current();
    const auto name = shortName ? facts->shortUserName() : facts->fullUserName();
    // A missing name means the user has no password entry; it is raised as error 2 rather than
    // passed on as an empty name.
    if (!name) throw RuntimeException(QStringLiteral("No user entry in the password database"), 2);
    return *name;
}

QString SystemEnvironment::macModel() const { return SystemFacts::current()->model(); }

QString SystemEnvironment::cpuText() const {
    auto facts = SystemFacts::current();
    QString text;
    if (facts->bigEndian()) {
        // On a big-endian machine the machine text is used and the cpu information is not parsed
        // at all.
        text = facts->machine();
    } else {
        text = SysInfoParse::cpuModel(facts->cpuInfo());
        // Pairs of blanks go, taken from the left: three leave one, two leave none.
        text.replace(QStringLiteral("  "), QString());
    }
    // Removing pairs can leave a single blank at either end, so the trim comes last.
    return text.trimmed();
}

QString SystemEnvironment::EmailClientDefault_get() const {
    const QString methodName = QStringLiteral("EmailClientDefault_get");
    QString step = QStringLiteral("start");
    try {
        ExceptionReporter::logEntered(methodName, ExceptionReporter::debugLevelMailClient.load());
        const QString desktopId = SystemFacts::current()->mailtoHandler();
        // The handler below reports this text, so it has to move on before the work it stands for
        // begins.
        step = QStringLiteral("parsing");
        // No handler set (or no xdg-mime): empty, and nothing is reported.
        if (desktopId.isEmpty()) return {};
        QString result = desktopId;
        // Cuts the last 8 characters, so thunderbird.desktop becomes thunderbird.
        result.chop(int(QStringLiteral(".desktop").size()));
        Logger::sendStatMsg(QStringLiteral("EmailClient:") + result);
        return result;
    } catch (RuntimeException& e) {
        ExceptionReporter::HandleException(e, methodName, step, true, true, true);
        return {};
    }
}

QString SystemEnvironment::osVersion() const {
    {
        // The inner block gives the mutex back before the constants are asked, so it is held only
        // for the copy of the override.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_osOverride.isEmpty()) return g_osOverride;
    }
    const AppConstants* c = App::Constants();
    if (!c || c->supportedOSVersions.isEmpty()) return QStringLiteral("error osx");
    // The last entry is taken as the newest, so the list in the constants must be kept in rising
    // order.
    return c->supportedOSVersions.last();
}

bool SystemEnvironment::isOS10_7or10_8() const {
    // A prefix test, so 10.8.5 counts as 10.8.
    return FileStringUtils::startsWith(osVersion(), QStringLiteral("10.7")) ||
           FileStringUtils::startsWith(osVersion(), QStringLiteral("10.8"));
}

void SystemEnvironment::idleSleepAssertion(const QString& command, const QString& reason) {
    if (TextCI::equals(command, QStringLiteral("PreventUserIdleSystemSleep"))) {
        QString type = QStringLiteral("PreventUserIdleSystemSleep");
        // The type follows the emulated version, not the real system: an override of 10.6.8 asks
        // for the other type.
        if (FileStringUtils::startsWith(App::Environment()->osVersion(), QStringLiteral("10.6")))
            type = QStringLiteral("NoIdleSleepAssertion");
        const InhibitResult r = PowerAssertionStack::instance().request(type, reason);
        // A machine without logind (a container, CI) is reported once, not on every request.
        if (r.code != 0 && !r.quiet)
            Logger::lg(QStringLiteral("PreventUserIdleSystemSleep didn't work(") + reason + QStringLiteral("): ") +
                           QString::number(r.code),
                       QStringLiteral("sendErrMsg"));
    } else if (TextCI::equals(command, QStringLiteral("Remove my no-sleep request"))) {
        // A code counts as an error only when there was an inhibition to end; a removal with
        // nothing held stays silent.
        bool hadOne = false;
        const int code = PowerAssertionStack::instance().release(&hadOne);
        if (hadOne && code != 0)
            Logger::lg(QStringLiteral("Remove my no-sleep request: Error: ") + QString::number(code),
                       QStringLiteral("sendErrMsg"));
    }
}

int SystemEnvironment::idleSleepAssertionToken(const QString& reason) {
    QString type = QStringLiteral("PreventUserIdleSystemSleep");
    if (FileStringUtils::startsWith(App::Environment()->osVersion(), QStringLiteral("10.6")))
        type = QStringLiteral("NoIdleSleepAssertion");
    const InhibitResult r = PowerAssertionStack::instance().request(type, reason);
    // The caller has to learn of a failure here, so -1 is answered even when a quiet result keeps
    // the log line away.
    if (r.code != 0) {
        if (!r.quiet)
            Logger::lg(QStringLiteral("PreventUserIdleSystemSleep didn't work(") + reason + QStringLiteral("): ") +
                           QString::number(r.code),
                       QStringLiteral("sendErrMsg"));
        return -1;
    }
    // The descriptor itself is the token, so it must go back through idleSleepAssertionRelease()
    // and not be closed by the caller.
    return r.fd;
}

void SystemEnvironment::idleSleepAssertionRelease(int token) {
    bool hadOne = false;
    // Ends the inhibition with this token wherever it stands among the held ones, where the
    // command form takes the most recent.
    const int code = PowerAssertionStack::instance().releaseHeld(token, &hadOne);
    if (hadOne && code != 0)
        Logger::lg(QStringLiteral("Remove my no-sleep request: Error: ") + QString::number(code),
                   QStringLiteral("sendErrMsg"));
}

QString SystemEnvironment::languageName(const QString& language) {
    return TextConstants::lookup("SystemEnvironment", "languageName", "", language);
}

QString SystemEnvironment::languageName_get() const { return languageName(); }

// Relies on the application object, while SpecialFolders::applicationFolder() also answers before
// that exists.
FolderItem SystemEnvironment::appBundle() const { return FolderItem(QCoreApplication::applicationDirPath()); }

QString SystemEnvironment::distributionText() const {
    return SysInfoParse::distributionName(SystemFacts::current()->osRelease());
}

QString SystemEnvironment::kernelText() const { return SystemFacts::current()->kernel(); }

void SystemEnvironment::setOSVersionOverride(const QString& version) {
    // Takes the same mutex as osVersion(), so a reader gets either the old text or the new one
    // whole.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_osOverride = version;
}

int SystemEnvironment::idleSleepAssertionCount() { return PowerAssertionStack::instance().size(); }
