/*
 * Sets up and takes down the surroundings of an update test, and drives the real version check and
 * updater inside them. The constructor builds a small old release and redirects process-wide
 * settings to it, and the destructor puts them back, so only one scene should exist at a time. A
 * test points the scene at a server, makes update info from an archive, runs the check or the
 * updater, and compares snapshots of the program folder. Waiting is done by processing events,
 * because the results arrive as signals.
 */
#include "UpdateScene.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include "TestArchive.h"
#include "UpdateTestServer.h"
#include "core/App.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"
#include "update/UpdateInstall.h"
#include "update/VersionCheckThread.h"

// The condition is tested before the deadline, so one that already holds succeeds even with a
// time-out of 0, and one that becomes true in the last round still counts. Events are processed in
// each round because queued signals would otherwise never arrive; the short sleep keeps the loop
// from spinning.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

UpdateScene::UpdateScene() : presenter(std::make_shared<RecordingPresenter>()), center(Services::program()) {
    AppConstants& c = TestEnv::constants();
    // Saved before any pointAt call can overwrite them. The constants are shared by the whole
    // process.
    savedInfo_ = c.updateInfoURL;
    savedDetails_ = c.updateDetailsURL;
    savedBase_ = c.serverBaseURL;
    // Preferences are created once and then shared by later scenes, which is why the skipped build
    // is cleared each time below.
    if (!App::Prefs()) {
        auto prefs = std::make_shared<Prefs>();
        prefs->PrefsRead(c.prefsFile, c.prefsVersion);
        App::setPrefs(prefs);
    }
    App::Prefs()->setSkipBuildNr(QString());
    // An earlier test may have left the flag set, as the quitting case of the download test does.
    App::Quitting.resetForTests();
    const QString root = TestEnv::freshFolder(QStringLiteral("prefix")).posixPath();
    folder = root + QStringLiteral("/lib/ferrylark");
    QDir().mkpath(folder + QStringLiteral("/resources"));
    auto write = [](const QString& p, const QByteArray& b) {
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(b);
    };
    // The marker names a release older than the feed's defaults, 4.9.43 (0059) against 4.9.44
    // (0060).
    write(folder + QStringLiteral("/program-folder.json"), markerJson(QStringLiteral("4.9.43"), QStringLiteral("0059")));
    const QString program = folder + u'/' + kReleaseProgram;
    write(program, "old program");
    // Adds the owner's execute bit to the permissions the file already has. Snapshots record
    // permissions, so a changed mode shows up as well.
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    write(folder + QStringLiteral("/resources/License.txt"), "old licence");
    UpdateInstall::setProgramFolderForTests(folder);
    UpdateInstall::setProgramNameForTests(kReleaseProgram);
    tempFolder = c.tempFolder.posixPath();
    archivePath = tempFolder + u'/' + c.updateFileName;
    App::setVersionCheck(std::make_shared<VersionCheckThread>(Services::program()));
    center.setPresenter(presenter);
    // Counts quit requests where the real program would end. The handler holds this scene's
    // address, so the destructor releases the center before the counter goes away.
    center.setQuitHandler([this] { ++quitRequests; });
}

UpdateScene::~UpdateScene() {
    AppConstants& c = *App::Constants();
    c.updateInfoURL = savedInfo_;
    c.updateDetailsURL = savedDetails_;
    c.serverBaseURL = savedBase_;
    // A check may still be running if a test ended early. It gets up to 15 seconds to finish
    // before the objects it may use are taken down.
    if (auto check = App::VersionCheck()) check->waitUntilDone(15000);
    center.Release();
    center.setPresenter(nullptr);
    UpdateInstall::setProgramFolderForTests(QString());
    UpdateInstall::setProgramNameForTests(QString());
    App::setVersionCheck(nullptr);
    App::Quitting.resetForTests();
    // Let posted progress lines of finished updaters run while the presenter is gone.
    QCoreApplication::processEvents();
}

void UpdateScene::pointAt(const UpdateTestServer& server) { pointAt(server.origin()); }

void UpdateScene::pointAt(const QString& origin) {
    AppConstants& c = *App::Constants();
    c.serverBaseURL = origin + QStringLiteral("/app_qo/");
    c.updateInfoURL = c.serverBaseURL + QStringLiteral("update_info_mac");
    c.updateDetailsURL = c.serverBaseURL + QStringLiteral("update_info_details_mac");
}

// Joins the five fields with "#", for example 4.9.44#0060#free#<64 hex digits>#1234. Nothing is
// escaped, so a field must not contain "#".
QByteArray UpdateScene::feed(const QString& version, const QString& build, const QString& kind, const QByteArray& sha256,
                             qint64 bytes) {
    return (version + u'#' + build + u'#' + kind + u'#' + QString::fromLatin1(sha256.toHex()) + u'#' +
            QString::number(bytes))
        .toUtf8();
}

QByteArray UpdateScene::feedFor(const QByteArray& archive, const QString& version, const QString& build) {
    return feed(version, build, QStringLiteral("free"), QCryptographicHash::hash(archive, QCryptographicHash::Sha256),
                archive.size());
}

// Goes through the program's own feed parser, so the updater gets the info in the form a real
// check would produce.
UpdateInfo UpdateScene::infoFor(const QByteArray& archive, const QString& version, const QString& build) {
    UpdateInfo info;
    UpdateFeed::parseInfo(feedFor(archive, version, build), &info, nullptr);
    return info;
}

// The wait is limited to 30 seconds whatever timeoutSeconds says. A longer check time-out could
// return a state that is not final.
QString UpdateScene::runCheck(bool ignoreSkip, int timeoutSeconds) {
    auto check = App::VersionCheck();
    check->Start(ignoreSkip, timeoutSeconds);
    check->waitUntilDone(30000);
    return check->State();
}

bool UpdateScene::runUpdater(const std::shared_ptr<Updater>& updater, bool* ok, QString* message, int timeoutMs,
                             const std::function<void()>& whileRunning) {
    bool done = false;
    progress.clear();
    // Both connections end with this object. After a time-out the updater may still send signals,
    // and they must not write to local variables that are gone. It also makes the handlers run in
    // the calling thread.
    QObject guard;
    QObject::connect(updater.get(), &Updater::finished, &guard, [&](bool good, const QString& why) {
        done = true;
        if (ok) *ok = good;
        if (message) *message = why;
    });
    QObject::connect(updater.get(), &Updater::progressLine, &guard,
                     [this](const QString& text, const QString&) { progress << text; });
    updater->setQuitHandler([this] { ++quitRequests; });
    // Called only after the signals are connected, so a download that fails at once is not missed.
    updater->PrepareANDtriggerDownload();
    if (whileRunning) whileRunning();
    const bool finished = waitUntil([&] { return done; }, timeoutMs);
    // The finished signal can come before the updater has stopped running. This second wait has
    // its own 30 seconds and doesn't change the result, which speaks only of the signal.
    waitUntil([&] { return !updater->isRunning(); }, 30000);
    QCoreApplication::processEvents();  // progress lines posted before the end
    return finished;
}

QMap<QString, QByteArray> UpdateScene::snapshot(const QString& root) {
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(root).relativeFilePath(p);
        const QFileInfo fi(p);
        // Links are tested first because isDir follows them and would report a link to a folder as
        // a folder.
        if (fi.isSymLink())
            out.insert(rel, "<link>");
        else if (fi.isDir())
            out.insert(rel, "<dir>");
        else
            out.insert(rel, readFile(p) + "|" + QByteArray::number(int(fi.permissions()), 16));
    }
    return out;
}

// A file that can't be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray UpdateScene::readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
