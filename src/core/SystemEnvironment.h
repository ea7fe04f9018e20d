#pragma once
// Questions about the machine and its user, and keeping the machine awake on request.
// One object, made by the application's Open event and kept in App::Environment().
//
// The system version is the emulated platform's: the newest version the program's
// constants support (tests may set another). The real distribution and kernel are
// reported separately for the system-information log.
#include <QString>

#include "core/FolderItem.h"

class SystemEnvironment {
public:
    // The login name when `shortName`, else the full name (the login name when the
    // password database has none). Throws RuntimeException when the user has no entry.
    QString userName(bool shortName) const;
    QString macModel() const;  // the machine's model (DMI product name)
    QString cpuText() const;
    // Desktop id of the default mail program ("thunderbird" for thunderbird.desktop), or empty.
    QString EmailClientDefault_get() const;
    bool isOS10_7or10_8() const;
    // The emulated system version; "error osx" when it cannot be told.
    QString osVersion() const;
    // "PreventUserIdleSystemSleep" holds one more inhibition; "Remove my no-sleep request"
    // ends the most recent one; other commands do nothing.
    void idleSleepAssertion(const QString& command, const QString& reason);
    // The token form: holds one inhibition and answers its token (-1 when none is held);
    // the release ends exactly that one, whatever was requested since.
    int idleSleepAssertionToken(const QString& reason);
    void idleSleepAssertionRelease(int token);
    QString languageName_get() const;
    FolderItem appBundle() const;  // the folder of the running program

    // The help-file language word for a language (empty: the user's language).
    static QString languageName(const QString& language = QString());

    // For the system-information log.
    QString distributionText() const;  // PRETTY_NAME of os-release
    QString kernelText() const;

    // Replaces the emulated version (empty restores the default); for tests.
    static void setOSVersionOverride(const QString& version);
    // Held sleep inhibitions; for tests and the log.
    static int idleSleepAssertionCount();
};
