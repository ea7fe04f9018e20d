#include "itunes_standin/StandInApp.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <exception>
#include <cstdio>

#include "core/Paths.h"
#include "itunes_standin/DeviceSources.h"
#include "platform/defaults/Defaults.h"

namespace {
void logLine(const QString& text) {
    std::fprintf(stderr, "ferrylark-itunes: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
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

void StandInApp::writeFirstStartDefaults(const QString& xmlPath) {
    const QString itunes = QStringLiteral("com.apple.iTunes");
    if (!Defaults::value(itunes, QStringLiteral("pref:130:Preferences")))
        Defaults::setValue(itunes, QStringLiteral("pref:130:Preferences"), preferencesRecord());
    const QString iapps = QStringLiteral("com.apple.iapps");
    if (!Defaults::value(iapps, QStringLiteral("iTunesRecentDatabases")))
        Defaults::setValue(iapps, QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(xmlPath, false)});
}

QByteArray StandInApp::dumpJson() {
    QString error;
    auto lib = StandInLibrary::openReadOnly(StandInLibrary::locateFolder(), &error);
    QJsonObject root;
    if (lib) {
        root = lib->dump();
    } else {
        root.insert(QStringLiteral("tracks"), QJsonArray());
        root.insert(QStringLiteral("playlists"), QJsonArray());
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

int StandInApp::start() {
    lock_ = std::make_unique<InstanceLock>(QStringLiteral("ferrylark-itunes"));
    switch (lock_->tryAcquire()) {
    case InstanceLock::Result::Acquired: break;
    case InstanceLock::Result::HeldElsewhere: logLine(QStringLiteral("already running")); return 0;
    case InstanceLock::Result::CannotCreate: logLine(QStringLiteral("cannot take the instance lock")); return 1;
    }
    QString error;
    auto library = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
    if (!library) {
        logLine(QStringLiteral("cannot read the library: ") + error);
        return 1;
    }
    writeFirstStartDefaults(library->xmlPath());
    service_ = std::make_shared<StandInService>(std::move(library), makeDeviceSourceProvider());
    server_ = std::make_unique<StandInServer>(service_, testFaults_);
    connect(server_.get(), &StandInServer::quitRequested, this, [this] { requestQuit(QStringLiteral("quit")); });
    if (!server_->listen(iTunesSocketPath(), &error)) {
        logLine(QStringLiteral("cannot listen: ") + error);
        return 1;
    }
    logLine(QStringLiteral("listening; library %1").arg(service_->library().folder()));
    // Phones plugged in already announce themselves while no request waits for them.
    QTimer::singleShot(0, this, [] {
        try {
            ConnectedDeviceSources::listen();
        } catch (const std::exception& e) {
            logLine(QStringLiteral("devices: ") + QString::fromLocal8Bit(e.what()));
        }
    });
    return -1;
}

void StandInApp::requestQuit(const QString& why) {
    if (service_ && service_->faults().refuseQuit) {
        logLine(QStringLiteral("refusing to quit (%1)").arg(why));
        return;
    }
    logLine(QStringLiteral("quitting (%1)").arg(why));
    if (server_) server_->close();
    service_.reset();  // closes the database
    QCoreApplication::exit(0);
}
