#pragma once
// Shared pieces of the settings tests: a fresh settings file per test, direct reads of
// the database beside the store, and the log file's new lines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/FolderItem.h"
#include "core/Logger.h"
#include "settings/SettingsStore.h"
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

// A settings file the store can open only in memory: made by `make`, read back as
// `expected` (empty: the default), told of with `notice`.
struct InMemoryCase {
    const char* what;
    std::function<void()> make;
    QString expected;
    const char* notice;
};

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

    // A settings file holding "Folder" as its sync mode, left in that journal mode.
    void writeRows(const char* journalMode) {
        {
            SettingsStore store;
            store.tableName = QStringLiteral("Vers1");
            ASSERT_TRUE(store.Open(prefsFile));
            ASSERT_TRUE(store.CreateTable());
            store.DBfileValue_set("Sync", "syncMode", QStringLiteral("Folder"));
        }
        sql(prefsFile, QStringLiteral("PRAGMA journal_mode=%1;").arg(QLatin1String(journalMode)));
    }

    // Opens the settings where they cannot be written: the notice names the file and
    // `notice`, says changes will not be kept and is the one line logged; the stored value
    // reads `expected` (empty: the default) and changes live in memory.
    void expectOpensInMemory(const char* notice, const QString& expected) {
        const qsizetype logStart = newLog().size();
        SettingsStore store;
        store.tableName = QStringLiteral("Vers1");
        ASSERT_TRUE(store.Open(prefsFile));
        for (const QString& part : {prefsFile.posixPath(), QString::fromLatin1(notice), QStringLiteral("will not be kept")})
            EXPECT_TRUE(store.notice().contains(part)) << store.notice().toStdString();
        ASSERT_TRUE(store.CreateTable());
        EXPECT_EQ(store.Get("Sync", "syncMode", QString()).toString(), expected);
        for (const char* value : {"one", "two"}) store.DBfileValue_set("Sync", "syncMode", QString::fromLatin1(value));
        EXPECT_EQ(store.Get("Sync", "syncMode", QString()).toString(), QStringLiteral("two"));
        const QString log = newLog().mid(logStart);
        EXPECT_EQ(log.count(store.notice()), 1) << log.toStdString();
        EXPECT_EQ(log.count(QLatin1Char('\n')), 1) << log.toStdString();  // nothing but the notice
    }

    FolderItem prefsFile;

private:
    FolderItem folder_;
    FolderItem savedPrefsFile_;
    qsizetype logStart_ = 0;
};

}  // namespace settingstest
