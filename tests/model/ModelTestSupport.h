#pragma once
// Shared set-up of the model tests: constants and preferences in the test's temporary
// home, no network, and a reader of what the log file gained.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <memory>
#include <ostream>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"

inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace modeltest {

inline Prefs& prefs() {
    static std::shared_ptr<Prefs> p = [] {
        AppConstants& c = TestEnv::constants();
        Logger::setOnlineCheck([] { return false; });
        Logger::setReportSender([](const QString&) {});
        Logger::setModalMessageHandler([](const QString&) {});
        auto made = std::make_shared<Prefs>();
        made->PrefsRead(c.prefsFile, c.prefsVersion);
        return made;
    }();
    App::setPrefs(p);
    return *p;
}

// Target iTunes library, only missing content, no prefix, no smart playlists.
inline void defaultPrefs() {
    Prefs& p = prefs();
    p.setSyncMode(UIText::TargetITunesLibrary());
    p.setShowOnlyMissingContent(true);
    p.setPrefixPlaylistNames(false);
    p.setShowSmartPlaylists(false);
}

// What the log file gained since construction.
class LogTail {
public:
    LogTail() : start_(size()) {}
    QString text() const {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly)) return QString();
        f.seek(start_);
        return QString::fromUtf8(f.readAll());
    }

private:
    static QString path() { return App::requireConstants().logFile.posixPath(); }
    static qint64 size() { return QFile(path()).size(); }
    qint64 start_;
};

}  // namespace modeltest
