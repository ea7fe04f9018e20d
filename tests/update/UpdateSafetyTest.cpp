// What the software update refuses: unchecked downloads, plain http, interrupted
// downloads and hostile archives. In each case the program folder stays byte-identical
// and nothing of the attempt is left behind.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "TestArchive.h"
#include "UpdateScene.h"
#include "UpdateTestServer.h"
#include "core/App.h"
#include "core/TextConstants.h"
#include "support/TestEnv.h"
#include "update/UpdateArchive.h"
#include "update/UpdateInstall.h"
#include "update/VersionCheckThread.h"

namespace {

// The test server looks routes up by exact path and answers 404 otherwise, so this has to equal
// the path the updater asks for. The "/app_qo/" part matches the base address that
// UpdateScene::pointAt sets.
const QString kArchivePath = QStringLiteral("/app_qo/ferrylark_update.tar.gz");

// Packs a release into a temporary folder and hands back its bytes, which are read before the
// folder is removed on return. The extra entries come after the regular ones. The default version
// and build match the defaults of UpdateScene::infoFor, so marker and feed agree unless a test
// passes others.
QByteArray releaseArchive(const QString& version = QStringLiteral("4.9.44"), const QString& build = QStringLiteral("0060"),
                          const QList<TestEntry>& extra = {}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.tar.gz"));
    QList<TestEntry> entries = releaseEntries(version, build, "new program " + version.toUtf8());
    entries += extra;
    EXPECT_TRUE(writeTarGz(path, entries));
    return UpdateScene::readFile(path);
}

// Nothing of a failed or cancelled attempt is left: no unpacked sibling, no old copy,
// no download or partial download.
void expectNothingLeft(const UpdateScene& scene) {
    EXPECT_FALSE(QFileInfo::exists(UpdateInstall::incomingFolder(scene.folder)));
    EXPECT_FALSE(QFileInfo::exists(UpdateInstall::previousFolder(scene.folder)));
    EXPECT_FALSE(QFileInfo::exists(scene.archivePath));
    EXPECT_FALSE(QFileInfo::exists(scene.archivePath + QStringLiteral(".part")));
    // The exact listing also catches leftovers under names the checks above don't know, hidden
    // ones included. For <prefix>/lib/ferrylark it lists <prefix>/lib, where only "ferrylark" may
    // remain.
    EXPECT_EQ(QDir(QFileInfo(scene.folder).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("ferrylark")});
}

// Sends every request of the process to `server` as if it were a web proxy, so a request
// to any outside address would show up there.
struct ProxyTrap {
    // The application proxy is process-wide and reaches network managers that have no proxy of
    // their own, so the updater's code needs no change to be watched.
    explicit ProxyTrap(const UpdateTestServer& server) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    }
    // Sets "no proxy" and does not bring back an earlier setting. Declare the trap after its
    // server, so that the proxy is switched off before the server goes away.
    ~ProxyTrap() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
};

// Runs the updater twice against an archive served correctly, each time with a different wrong
// hash in the update info. The second round also shows that a refusal leaves the scene fit for
// another attempt.
TEST(UpdateSafety, RefusesBadChecksum) {
    UpdateScene scene;
    UpdateTestServer server;
    scene.pointAt(server);
    const QByteArray archive = releaseArchive();
    server.setRoute(kArchivePath, {200, archive});
    const auto before = UpdateScene::snapshot(scene.folder);

    // Both values are 32 bytes, the length of a SHA-256 digest, so they have to fail the
    // comparison and not a length check.
    const QByteArray wrongHashes[] = {
        QCryptographicHash::hash(archive + "x", QCryptographicHash::Sha256),
        QByteArray(32, '\0'),
    };
    for (const QByteArray& wrong : wrongHashes) {
        UpdateInfo info = UpdateScene::infoFor(archive);
        // Only the hash is changed. Size, version and build stay true, which ties the refusal to
        // the checksum.
        info.sha256 = wrong;
        auto updater = std::make_shared<Updater>(info, QString(), Services::program());
        // Starts as the opposite of what is expected, so the check below passes only if the
        // finished signal really reported failure.
        bool ok = true;
        QString message;
        ASSERT_TRUE(scene.runUpdater(updater, &ok, &message));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(message.contains(QStringLiteral("SHA-256"))) << message.toStdString();
        EXPECT_TRUE(scene.progress.contains(message));                       // shown in the window
        EXPECT_TRUE(scene.progress.contains(CommonText::ErrorReportPrompt()));
        EXPECT_EQ(UpdateScene::snapshot(scene.folder), before);
        expectNothingLeft(scene);
        EXPECT_EQ(scene.quitRequests, 0);
        EXPECT_FALSE(UpdateInstall::relaunchPending());
    }
    // One archive request per round. The feed is not asked for, because the info is built locally
    // and runCheck is not called.
    EXPECT_EQ(server.requestCount(), 2);  // the archive was fetched and then thrown away
}

// Covers two ways to end up on plain http: an address that is http from the start, watched through
// a proxy trap, and an https server that redirects to http. Request counts on the servers prove
// what was sent, since an error alone would not show whether a request had gone out.
TEST(UpdateSafety, RefusesPlainHttp) {
    UpdateScene scene;
    const auto before = UpdateScene::snapshot(scene.folder);
    const QByteArray archive = releaseArchive();
    const QString outside = QStringLiteral("http://updates.example.net");
    {
        // The inner block limits the proxy to this part. The loopback servers further down must be
        // reached directly.
        UpdateTestServer trap;
        trap.setRoute(QStringLiteral("/probe"), {200, "proxied"});
        ProxyTrap proxy(trap);
        // The trap works: a plain request to an outside address reaches it.
        {
            QNetworkAccessManager nam;
            QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(outside + QStringLiteral("/probe"))));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            EXPECT_EQ(reply->readAll(), QByteArray("proxied"));
            delete reply;
            // This is the baseline for the count below. If the trap caught nothing here, an
            // unchanged count later would prove nothing, so the test stops.
            ASSERT_EQ(trap.requestCount(), 1);
        }
        // The feed over plain http to an outside host.
        scene.pointAt(outside);
        EXPECT_TRUE(scene.runCheck().startsWith(QStringLiteral("error")));
        // The archive over plain http to an outside host.
        auto updater = std::make_shared<Updater>(UpdateScene::infoFor(archive), QString(), Services::program());
        bool ok = true;
        QString message;
        ASSERT_TRUE(scene.runUpdater(updater, &ok, &message));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(message.contains(QStringLiteral("https"))) << message.toStdString();
        // Both the feed check and the archive download have run by now. A count of 2 or more would
        // mean that one of them sent its request before refusing the address.
        EXPECT_EQ(trap.requestCount(), 1);  // only the probe above
    }
    // https that redirects down to http (even to loopback) is not followed.
    QSslCertificate cert;
    QSslKey key;
    // Skipping leaves the test here, but the plain http checks above have already run and still
    // count.
    if (!makeSelfSignedCertificate(&cert, &key)) GTEST_SKIP() << "openssl tool missing";
    // Must come before the requests to the secure server. With an unknown certificate the
    // connection would already fail in the TLS handshake, and the redirect would never be tried.
    trustCertificate(cert);
    UpdateTestServer plain;
    // The http side offers a valid feed, details and archive, so following the redirect would lead
    // to a working update. The refusal can't be blamed on a missing page.
    plain.setRoute(QStringLiteral("/app_qo/update_info_mac"), {200, UpdateScene::feedFor(archive)});
    plain.setRoute(QStringLiteral("/app_qo/update_info_details_mac"), {200, "details"});
    plain.setRoute(kArchivePath, {200, archive});
    UpdateTestServer secure(cert, key);
    auto redirect = [&](const QString& path) {
        return TestRoute{302, {}, (plain.origin() + path).toUtf8()};
    };
    secure.setRoute(QStringLiteral("/app_qo/update_info_mac"), redirect(QStringLiteral("/app_qo/update_info_mac")));
    secure.setRoute(kArchivePath, redirect(kArchivePath));
    scene.pointAt(secure);
    EXPECT_TRUE(scene.runCheck().startsWith(QStringLiteral("error")));
    // Exactly one request also shows that the check gave up at the feed and did not go on to the
    // details.
    EXPECT_EQ(secure.requestCount(), 1);  // the trusted server was reached...
    auto updater = std::make_shared<Updater>(UpdateScene::infoFor(archive), QString(), Services::program());
    bool ok = true;
    QString message;
    ASSERT_TRUE(scene.runUpdater(updater, &ok, &message));
    EXPECT_FALSE(ok);
    // The second request is the archive, so the updater too got as far as the redirect.
    EXPECT_EQ(secure.requestCount(), 2);
    EXPECT_EQ(plain.requestCount(), 0);  // ...but nothing followed it down to http
    EXPECT_EQ(UpdateScene::snapshot(scene.folder), before);
    expectNothingLeft(scene);
}

// Stops a download at its midpoint in three ways and expects the same clean-up from each. What
// differs is how the end is reported and whether the program counts as quitting.
TEST(UpdateSafety, InterruptedDownloadLeavesNothing) {
    // Incompressible content, so the archive is large enough to be caught halfway.
    QByteArray noise(2 << 20, '\0');
    // 2 << 20 is 2,097,152 bytes, filled as 524,288 numbers of four bytes. The fixed seed gives
    // the same noise on every run.
    QRandomGenerator(28).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QByteArray archive = releaseArchive(QStringLiteral("4.9.44"), QStringLiteral("0060"),
                                              {{QStringLiteral("resources/big.bin"), TestEntry::File, noise}});
    enum Interruption { ServerCloses, UserCancels, ProgramQuits };
    for (Interruption how : {ServerCloses, UserCancels, ProgramQuits}) {
        SCOPED_TRACE(int(how));
        UpdateScene scene;
        const auto before = UpdateScene::snapshot(scene.folder);
        UpdateTestServer server;
        scene.pointAt(server);
        const qint64 half = archive.size() / 2;
        // Sends half of the body under a Content-Length for all of it. When the server closes, the
        // client sees a short body; in the other two cases the connection stays open, so the
        // download is still waiting when the test steps in.
        server.setRoute(kArchivePath, {200, archive, {}, half, how != ServerCloses});
        auto updater = std::make_shared<Updater>(UpdateScene::infoFor(archive), QString(), Services::program());
        bool ok = true;
        QString message;
        // The callback runs after the download was triggered and before runUpdater waits for the
        // end. A failing ASSERT inside it leaves only the callback, not the test.
        ASSERT_TRUE(scene.runUpdater(updater, &ok, &message, 30000, [&] {
            if (how == ServerCloses) return;
            ASSERT_TRUE(server.waitForBytesSent(half));
            // Bytes sent by the server may not have arrived yet. Waiting for a non-empty partial
            // file makes sure there is something to clean up when the interruption comes.
            ASSERT_TRUE(waitUntil([&] { return QFileInfo(scene.archivePath + QStringLiteral(".part")).size() > 0; }));
            if (how == UserCancels)
                updater->Cancel();
            else
                App::Quitting.set();
        }));
        // Closes the connection that was held open. It has no effect when the server closed by
        // itself, since nothing is held then.
        server.release();
        EXPECT_FALSE(ok);
        // A broken connection is an error and needs a message, while cancelling and quitting are
        // reported by the "cancelled" progress line.
        if (how == ServerCloses)
            EXPECT_FALSE(message.isEmpty());
        else
            EXPECT_TRUE(scene.progress.contains(CommonText::Cancelled()));
        EXPECT_EQ(UpdateScene::snapshot(scene.folder), before);
        expectNothingLeft(scene);
        EXPECT_EQ(scene.quitRequests, 0);
        // Cancelling never touches the program's quitting flag; a quit stays a quit.
        EXPECT_EQ(App::Quitting.load(), how == ProgramQuits);
        // Drops the test's own reference and looks at the flag again, so that letting go of the
        // updater can't change it unnoticed. The next round's scene resets the flag.
        updater.reset();
        EXPECT_EQ(App::Quitting.load(), how == ProgramQuits);
    }
}

// Serves archives whose size and hash are right, so the download check has no reason to refuse
// them and the refusal must come from the contents. The last part installs a harmless release as
// the counter-proof.
TEST(UpdateSafety, HostileArchiveRefused) {
    struct Case {
        const char* name;
        QList<TestEntry> extra;
        // Version and build go into the archive only. The feed keeps its defaults, so a case that
        // overrides one of them gets a marker that contradicts the announcement.
        QString version = QStringLiteral("4.9.44");
        QString build = QStringLiteral("0060");
    };
    const QString escapeName = QStringLiteral("../../escaped.txt");
    // The modes are octal: 04755 is an ordinary 0755 plus the set-user-id bit 04000, and 02755
    // adds the set-group-id bit 02000. The last two cases add no entry and differ only in the
    // marker, 4.9.45 against 4.9.44 and 0061 against 0060.
    const Case cases[] = {
        {"symbolic link", {{QStringLiteral("resources/passwd"), TestEntry::Symlink, {}, 0777, QStringLiteral("/etc/passwd")}}},
        {"link out of the folder", {{QStringLiteral("up"), TestEntry::Symlink, {}, 0777, QStringLiteral("../..")}}},
        {"hard link", {{QStringLiteral("hard"), TestEntry::Hardlink, {}, 0644, kReleaseProgram}}},
        {"parent folder name", {{escapeName, TestEntry::File, "x"}}},
        {"absolute name", {{QStringLiteral("/tmp/ferrylark-absolute-entry"), TestEntry::File, "x"}}},
        {"set-user-id program", {{QStringLiteral("helper"), TestEntry::File, "x", 04755}}},
        {"set-group-id program", {{QStringLiteral("helper"), TestEntry::File, "x", 02755}}},
        {"fifo", {{QStringLiteral("pipe"), TestEntry::Fifo}}},
        {"character device", {{QStringLiteral("null"), TestEntry::CharDevice}}},
        {"marker of another version", {}, QStringLiteral("4.9.45")},
        {"marker of another build", {}, QStringLiteral("4.9.44"), QStringLiteral("0061")},
    };
    const QString refused = QStringLiteral("4.9.44");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so that a folder damaged by one archive can't influence the
        // next.
        UpdateScene scene;
        const auto before = UpdateScene::snapshot(scene.folder);
        const QByteArray archive = releaseArchive(c.version, c.build, c.extra);
        // The feed announces 4.9.44 (0060) with the archive's true size and hash.
        const UpdateInfo info = UpdateScene::infoFor(archive);
        UpdateTestServer server;
        scene.pointAt(server);
        server.setRoute(kArchivePath, {200, archive});
        auto updater = std::make_shared<Updater>(info, QString(), Services::program());
        bool ok = true;
        QString message;
        ASSERT_TRUE(scene.runUpdater(updater, &ok, &message));
        EXPECT_FALSE(ok);
        EXPECT_EQ(UpdateScene::snapshot(scene.folder), before);
        expectNothingLeft(scene);
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(scene.folder).path() + QStringLiteral("/escaped.txt")));
        // This path lies outside the scene's folders, so neither the snapshot nor the sibling
        // listing would notice it.
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/ferrylark-absolute-entry")));
        EXPECT_EQ(scene.quitRequests, 0);
    }
    // The same release without the hostile entry installs (the table above fails for the
    // entry, not for the rest).
    UpdateScene scene;
    const QByteArray archive = releaseArchive();
    UpdateTestServer server;
    scene.pointAt(server);
    server.setRoute(kArchivePath, {200, archive});
    bool ok = false;
    ASSERT_TRUE(scene.runUpdater(std::make_shared<Updater>(UpdateScene::infoFor(archive), QString(), Services::program()), &ok, nullptr));
    EXPECT_TRUE(ok);
    // The scene starts with build 0059, so reading 0060 here shows that the folder was really
    // replaced.
    EXPECT_EQ(UpdateInstall::readMarker(scene.folder).build, QStringLiteral("0060"));
    EXPECT_TRUE(UpdateInstall::relaunchPending());
    UpdateInstall::scheduleRelaunch(QString());
}

}  // namespace
