#pragma once
// Shared pieces of the settings tests: a fresh settings file per test, direct reads of
// the database beside the store, and the log file's new lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/FolderItem.h"
#include "core/Logger.h"
#include "support/TestEnv.h"

namespace settingstest {

// Runs SQL on its own connection; each row's columns joined by "|".
inline std::vector<QString> sql(const FolderItem& file, const QString& statement) {
    std::vector<QString> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.posixPath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << file.posixPath().toStdString();
        return rows;
    }
    char* err = nullptr;
    auto collect = [](void* out, int n, char** values, char**) -> int {
        QStringList cols;
        for (int i = 0; i < n; ++i) cols << (values[i] ? QString::fromUtf8(values[i]) : QStringLiteral("<null>"));
        static_cast<std::vector<QString>*>(out)->push_back(cols.join(QLatin1Char('|')));
        return 0;
    };
    if (sqlite3_exec(db, statement.toUtf8().constData(), collect, &rows, &err) != SQLITE_OK) {
        ADD_FAILURE() << "SQL failed: " << (err ? err : "?") << " in " << statement.toStdString();
        sqlite3_free(err);
    }
    sqlite3_close(db);
    return rows;
}

inline QStringList tables(const FolderItem& file) {
    QStringList names;
    for (const QString& r : sql(file, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;")))
        names << r;
    return names;
}

// A fresh settings file per test (AppConstants.prefsFile points at it), reports kept
// from the network, and the log file's text written since set-up.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppConstants& c = TestEnv::constants();
        savedPrefsFile_ = c.prefsFile;
        static int n = 0;
        folder_ = TestEnv::freshFolder(QStringLiteral("prefs%1").arg(++n));
        prefsFile = folder_.child(QStringLiteral("com.ferrylark.Ferrylark.pref"));
        c.prefsFile = prefsFile;
        Logger::setOnlineCheck([] { return false; });
        Logger::setReportSender([](const QString&) {});
        logStart_ = logBytes().size();
    }
    void TearDown() override { TestEnv::constants().prefsFile = savedPrefsFile_; }

    static QByteArray logBytes() {
        QFile f(App::Constants()->logFile.posixPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString newLog() const { return QString::fromUtf8(logBytes().mid(logStart_)); }

    FolderItem prefsFile;

private:
    FolderItem folder_;
    FolderItem savedPrefsFile_;
    qsizetype logStart_ = 0;
};

}  // namespace settingstest
