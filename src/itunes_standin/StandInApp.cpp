#include "itunes_standin/StandInApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <exception>
#include <cstdio>

#include "core/Paths.h"
#include "itunes_standin/DeviceSources.h"
#include "platform/applescript/AppleScript.h"
#include "platform/defaults/Defaults.h"

namespace {
QString lineOf(const QString& text) { return QStringLiteral("ferrylark-itunes: ") + text; }

void logLine(const QString& text) {
    std::fprintf(stderr, "%s\n", lineOf(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

// A start that cannot go on: the line goes to stderr and, for the program that started
// this one and sees only that it ended, into the refusal file.
int refuse(const QString& text) {
    logLine(text);
    // QSaveFile puts the file in place only at commit(), so a reader never meets half a line.
    QSaveFile file(StandInStart::refusalFile());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(lineOf(text).toUtf8() + '\n');
        file.commit();
    }
    return 1;
}

// An opaque preferences record, as iTunes keeps one; its content means nothing here.
QByteArray preferencesRecord() {
    QByteArray rec("FLPR");
    rec.append(QByteArray(60, '\0'));
    return rec;
}
}  // namespace

StandInApp::StandInApp(bool testFaults, QObject* parent) : QObject(parent), testFaults_(testFaults) {}

StandInApp::~StandInApp() {
    if (server_) server_->close();
}

QString StandInApp::versionFile(const QString& programPath) { return standInVersionFile(programPath); }

// Each key is looked at by itself, so a value already there survives. The second one is what
// StandInLibrary::locateFolder() reads, so the next start finds the library through it.
void StandInApp::writeFirstStartDefaults(const QString& xmlPath) {
    const QString itunes = QStringLiteral("com.apple.iTunes");
    if (!Defaults::value(itunes, QStringLiteral("pref:130:Preferences")))
        Defaults::setValue(itunes, QStringLiteral("pref:130:Preferences"), preferencesRecord());
    const QString iapps = QStringLiteral("com.apple.iapps");
    if (!Defaults::value(iapps, QStringLiteral("iTunesRecentDatabases")))
        Defaults::setValue(iapps, QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(xmlPath, false)});
}

QByteArray StandInApp::dumpJson(QString* failure) {
    QString error;
    bool noLibrary = false;
    const QString folder = StandInLibrary::locateFolder();
    auto lib = StandInLibrary::openReadOnly(folder, &error, &noLibrary);
    QJsonObject root;
    if (lib) {
        root = lib->dump();
    } else if (noLibrary) {
        root.insert(QStringLiteral("tracks"), QJsonArray());
        root.insert(QStringLiteral("playlists"), QJsonArray());
    } else {
        if (failure) *failure = error;
        return {};
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString StandInApp::refusedLocation(const QString& folder) {
    // Only the default folder is ever made: a preference naming any other place names a
    // library that must be there already.
    if (QDir(folder).absolutePath() == QDir(StandInLibrary::defaultFolder()).absolutePath()) return {};
    const QString db = QDir(folder).absolutePath() + '/' + StandInLibrary::kDatabaseName;
    const QFileInfo dir(folder);
    if (!dir.exists())
        return QStringLiteral("the library folder %1 named by iTunesRecentDatabases does not exist").arg(folder);
    if (!dir.isDir())
        return QStringLiteral("the library location %1 named by iTunesRecentDatabases is not a folder").arg(folder);
    if (!QFileInfo::exists(db) && !QFileInfo(db).isSymLink())
        return QStringLiteral("the folder %1 named by iTunesRecentDatabases holds no library (%2 is missing)")
            .arg(folder, StandInLibrary::kDatabaseName);
    return {};
}

int StandInApp::start() {
    lock_ = std::make_unique<InstanceLock>(QStringLiteral("ferrylark-itunes"));
    // The lock comes before anything that touches the library: a second instance stops here
    // without having opened the database.
    switch (lock_->tryAcquire()) {
    case InstanceLock::Result::Acquired: break;
    case InstanceLock::Result::HeldElsewhere: logLine(QStringLiteral("already running")); return 0;
    case InstanceLock::Result::CannotCreate: return refuse(QStringLiteral("cannot take the instance lock"));
    }
    QString error;
    const QString folder = StandInLibrary::locateFolder();
    // This has to come before StandInLibrary::open(), which creates a missing folder and a new
    // library in it. A preference naming a place that is not there at the moment would otherwise
    // get an empty library.
    const QString refused = refusedLocation(folder);
    if (!refused.isEmpty()) return refuse(QStringLiteral("cannot read the library: ") + refused);
    auto library = StandInLibrary::open(folder, &error);
    if (!library) return refuse(QStringLiteral("cannot read the library: ") + error);
    writeFirstStartDefaults(library->xmlPath());
    service_ = std::make_shared<StandInService>(std::move(library), makeDeviceSourceProvider());
    service_->removeOwnTemporaries();
    server_ = std::make_unique<StandInServer>(service_, testFaults_);
    connect(server_.get(), &StandInServer::quitRequested, this, [this] { requestQuit(QStringLiteral("quit")); });
    if (!server_->listen(iTunesSocketPath(), &error)) return refuse(QStringLiteral("cannot listen: ") + error);
    // Only now has the start succeeded, so a reason left by an earlier failed start no longer
    // holds.
    QFile::remove(StandInStart::refusalFile());
    logLine(QStringLiteral("listening; library %1").arg(service_->library().folder()));
    // Phones plugged in already announce themselves while no request waits for them.
    QTimer::singleShot(0, this, [] {
        // Qt does not support exceptions passing through its event loop, so one from the device
        // link ends here as a log line and the library is served without it.
        try {
            ConnectedDeviceSources::listen();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("devices: ") + QString::fromLocal8Bit(e.what()));
        }
    });
    return -1;
}

void StandInApp::requestQuit(const QString& why) {
    // The test of service_ covers a second call, which comes after reset() has emptied it.
    if (service_ && service_->faults().refuseQuit) {
        logLine(QStringLiteral("refusing to quit (%1)").arg(why));
        return;
    }
    logLine(QStringLiteral("quitting (%1)").arg(why));
    // The server closes first, so that no new request arrives while the service is being let go.
    if (server_) server_->close();
    service_.reset();  // closes the database
    QCoreApplication::exit(0);
}
