#pragma once
// The world of one update test: the program's constants pointed at a test server, a
// marked program folder of release 4.9.43 (build 0059), a fresh version check, a
// recording presenter and quit handler. Everything is put back when it ends.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

#include "update/UpdateFeed.h"
#include "update/Updater.h"

class UpdateTestServer;

// The program inside the test program folders (a process named like the real program
// would count as a running copy of it for the single-instance tests).
inline const QString kReleaseProgram = QStringLiteral("release-probe");

struct RecordingPresenter : Updater::Presenter {
    QStringList calls;  // "window <mode>", "label <text>", "sheet <text>"
    int windows = 0;
    void showUpdateWindow(const std::shared_ptr<Updater>&, const QString& mode, QObject*) override {
        ++windows;
        calls << QStringLiteral("window ") + mode;
    }
    void setStatusLabel(QObject*, const QString& text) override { calls << QStringLiteral("label ") + text; }
    void showMessageSheet(QObject*, const QString& text) override { calls << QStringLiteral("sheet ") + text; }
};

class UpdateScene {
public:
    UpdateScene();
    ~UpdateScene();

    // Feed, details and archive addresses below the server's "/app_qo/".
    void pointAt(const UpdateTestServer& server);
    void pointAt(const QString& origin);
    static QByteArray feed(const QString& version, const QString& build, const QString& kind, const QByteArray& sha256,
                           qint64 bytes);
    static QByteArray feedFor(const QByteArray& archive, const QString& version = QStringLiteral("4.9.44"),
                              const QString& build = QStringLiteral("0060"));
    static UpdateInfo infoFor(const QByteArray& archive, const QString& version = QStringLiteral("4.9.44"),
                              const QString& build = QStringLiteral("0060"));

    // Runs the version check to its end; its final state.
    QString runCheck(bool ignoreSkip = false, int timeoutSeconds = 10);

    // Runs download and installation to the finished signal. False on time-out.
    bool runUpdater(const std::shared_ptr<Updater>& updater, bool* ok, QString* message, int timeoutMs = 20000,
                    const std::function<void()>& whileRunning = {});

    // Every file below a folder: relative path -> content (folders as "<dir>").
    static QMap<QString, QByteArray> snapshot(const QString& folder);
    static QByteArray readFile(const QString& path);

    QString folder;        // the program folder .../lib/ferrylark
    QString tempFolder;    // the program's temporary folder
    QString archivePath;   // where the download is kept
    int quitRequests = 0;
    std::shared_ptr<RecordingPresenter> presenter;
    UpdateCenter center;  // on the test program's services, showing through `presenter`
    QStringList progress;  // progress lines of the last runUpdater

private:
    QString savedInfo_, savedDetails_, savedBase_;
};

// Processes events until pred() or the time-out.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
