#pragma once
// The stand-in program's life: one instance per user, the library, the defaults it writes
// at its first start, the socket server, and quitting in order.
#include <QObject>
#include <memory>

#include "itunes_standin/StandInServer.h"
#include "platform/instance/InstanceLock.h"

class StandInApp : public QObject {
    Q_OBJECT
public:
    explicit StandInApp(bool testFaults, QObject* parent = nullptr);
    ~StandInApp() override;
    // -1: running (enter the event loop); 0: another instance runs; 1: cannot start.
    int start();
    // quit or SIGTERM: ends the event loop unless quitting is refused (then logged).
    void requestQuit(const QString& why);

    // The library as one JSON object; touches nothing (read-only, no library: empty lists).
    // Empty, with `failure` set (path and reason), when the library cannot be read.
    static QByteArray dumpJson(QString* failure = nullptr);
    // Why the library folder may not be used (empty: it may): a place other than the
    // default folder that holds no library is never made into one.
    static QString refusedLocation(const QString& folder);
    // The defaults iTunes writes at its first start (only those missing).
    static void writeFirstStartDefaults(const QString& xmlPath);

    // Where the program finds the stand-in's version file: share/ferrylark-itunes/version.plist
    // beside the program's folder (or inside it in a build tree).
    static QString versionFile(const QString& programPath);

private:
    bool testFaults_;
    std::unique_ptr<InstanceLock> lock_;
    std::shared_ptr<StandInService> service_;
    std::unique_ptr<StandInServer> server_;
};
