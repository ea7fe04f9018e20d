// Installing a release: the folder swap, the old copy kept until the new program runs,
// the relaunch, and swapping back when the new program cannot start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "TestArchive.h"
#include "UpdateScene.h"
#include "UpdateTestServer.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include <fcntl.h>
#include <unistd.h>
#include "core/AppConstants.h"
#include "support/TestEnv.h"
#include "update/UpdateInstall.h"

namespace {

const QString kProbe = QStringLiteral(FL_BINARY_DIR "/update_relaunch_probe");

QByteArray probeBytes() { return UpdateScene::readFile(kProbe); }

QByteArray archiveOf(const QList<TestEntry>& entries) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.tar.gz"));
    EXPECT_TRUE(writeTarGz(path, entries));
    return UpdateScene::readFile(path);
}

// Installs `archive` over the scene's program folder, as the updater does, and asks for the
// relaunch at the process's end.
void installForRelaunch(const UpdateScene& scene, const QByteArray& archive) {
    const QString archivePath = scene.tempFolder + QStringLiteral("/release.tar.gz");
    QDir().mkpath(scene.tempFolder);
    QFile f(archivePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(archive);
    f.close();
    QString error;
    ASSERT_TRUE(UpdateInstall::install(scene.folder, archivePath, UpdateScene::infoFor(archive), &error)) << error.toStdString();
    UpdateInstall::scheduleRelaunch(scene.folder);
}

// A new release whose program cannot start: the old folder is swapped back and started.
void expectFailingStartSwapsBack() {
    ASSERT_FALSE(probeBytes().isEmpty());
    UpdateScene scene;
    // The running (old) release is a program that can start.
    QFile old(scene.folder + u'/' + kReleaseProgram);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(probeBytes());
    old.close();
    old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto oldRelease = UpdateScene::snapshot(scene.folder);
    // The new release's program cannot be started (not executable).
    const QByteArray archive =
        archiveOf(releaseEntries(QStringLiteral("4.9.44"), QStringLiteral("0060"), probeBytes(), 0644));
    installForRelaunch(scene, archive);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    EXPECT_FALSE(UpdateInstall::runPendingRelaunch());
    // The old release is back in place and was started instead.
    EXPECT_EQ(UpdateScene::snapshot(scene.folder), oldRelease);
    EXPECT_FALSE(QFileInfo::exists(UpdateInstall::previousFolder(scene.folder)));
    const QString launched = scene.folder + QStringLiteral(".launched");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(launched); }, 15000));
    EXPECT_EQ(UpdateScene::snapshot(scene.folder), oldRelease);
}

// A home that is gone (or another user's) is no place to start in: the new release starts
// all the same, and is kept.
TEST(UpdateInstall, RelaunchesWhereTheHomeCannotBeEntered) {
    ASSERT_FALSE(probeBytes().isEmpty());
    UpdateScene scene;
    const QByteArray archive = archiveOf(releaseEntries(QStringLiteral("4.9.44"), QStringLiteral("0060"), probeBytes()));
    installForRelaunch(scene, archive);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(TestEnv::root().posixPath() + "/no-such-home"));
    EXPECT_TRUE(UpdateInstall::runPendingRelaunch());
    qputenv("HOME", savedHome);
    const QString launched = scene.folder + QStringLiteral(".launched");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(launched); }, 15000));
    EXPECT_EQ(UpdateInstall::readMarker(scene.folder).version, QStringLiteral("4.9.44"));
}

TEST(UpdateInstall, SwapsAndRelaunches) {
    ASSERT_FALSE(probeBytes().isEmpty());
    UpdateScene scene;
    const auto oldRelease = UpdateScene::snapshot(scene.folder);
    const QByteArray archive = archiveOf(releaseEntries(QStringLiteral("4.9.44"), QStringLiteral("0060"), probeBytes()));
    UpdateTestServer server;
    scene.pointAt(server);
    server.setRoute(QStringLiteral("/app_qo/ferrylark_update.tar.gz"), {200, archive});

    bool ok = false;
    QString message;
    ASSERT_TRUE(scene.runUpdater(std::make_shared<Updater>(UpdateScene::infoFor(archive), QString(), Services::program()), &ok, &message));
    ASSERT_TRUE(ok) << message.toStdString();
    // Swapped: the folder holds the new release, the old one is kept beside it.
    EXPECT_EQ(UpdateInstall::readMarker(scene.folder).version, QStringLiteral("4.9.44"));
    EXPECT_EQ(UpdateScene::readFile(scene.folder + QStringLiteral("/resources/License.txt")), QByteArray("licence text 4.9.44"));
    const QString previous = UpdateInstall::previousFolder(scene.folder);
    EXPECT_EQ(UpdateScene::snapshot(previous), oldRelease);
    EXPECT_FALSE(QFileInfo::exists(UpdateInstall::incomingFolder(scene.folder)));
    EXPECT_FALSE(QFileInfo::exists(scene.archivePath));
    EXPECT_TRUE(scene.progress.contains(CommonText::UpdateSuccessful()));
    EXPECT_TRUE(scene.progress.contains(CommonText::Relaunching()));
    // The program is asked to quit; the new one starts only at the end of the process.
    EXPECT_EQ(scene.quitRequests, 1);
    ASSERT_TRUE(UpdateInstall::relaunchPending());
    const QString launched = scene.folder + QStringLiteral(".launched");
    EXPECT_FALSE(QFileInfo::exists(launched));

    EXPECT_TRUE(UpdateInstall::runPendingRelaunch());
    EXPECT_FALSE(UpdateInstall::relaunchPending());
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(launched); }, 15000));
    // The new program ran from the program folder and removed the old copy.
    EXPECT_EQ(UpdateScene::readFile(launched), (scene.folder + QStringLiteral(" removed")).toUtf8());
    EXPECT_FALSE(QFileInfo::exists(previous));
    EXPECT_EQ(UpdateInstall::readMarker(scene.folder).version, QStringLiteral("4.9.44"));

    // A second update over it works the same way (no leftovers block it).
    QFile::remove(launched);
    const QByteArray next = archiveOf(releaseEntries(QStringLiteral("4.9.45"), QStringLiteral("0061"), probeBytes()));
    ASSERT_TRUE(UpdateInstall::install(scene.folder, [&] {
        const QString p = scene.tempFolder + QStringLiteral("/next.tar.gz");
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(next);
        return p;
    }(), UpdateScene::infoFor(next, QStringLiteral("4.9.45"), QStringLiteral("0061")), &message)) << message.toStdString();
    EXPECT_EQ(UpdateInstall::readMarker(previous).version, QStringLiteral("4.9.44"));
    UpdateInstall::setProgramFolderForTests(QString());

    // A failing start swaps back.
    expectFailingStartSwapsBack();
}

TEST(UpdateInstall, ExchangeSwapsContents) {
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    QFile(a + QStringLiteral("/one")).open(QIODevice::WriteOnly);
    QFile(b + QStringLiteral("/two")).open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(UpdateInstall::exchange(a, b, &error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/two")));
    EXPECT_TRUE(QFileInfo::exists(b + QStringLiteral("/one")));
    // A missing side changes nothing.
    EXPECT_FALSE(UpdateInstall::exchange(a, dir.filePath(QStringLiteral("missing")), &error));
    EXPECT_TRUE(QFileInfo::exists(a + QStringLiteral("/two")));
}

TEST(UpdateInstall, ClassifiesProgramFolders) {
    UpdateScene scene;
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QString folder;
        UpdateInstall::FolderKind kind;
    };
    const QString unmarked = dir.filePath(QStringLiteral("build"));
    QDir().mkpath(unmarked);
    const QString locked = dir.filePath(QStringLiteral("locked/lib/ferrylark"));
    QDir().mkpath(locked);
    QFile::copy(scene.folder + QStringLiteral("/program-folder.json"), locked + QStringLiteral("/program-folder.json"));
    QFile::setPermissions(QFileInfo(locked).path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool root = ::geteuid() == 0;  // root writes anywhere
    // The marked folder reached through a folder that takes no new entries, whatever its
    // permission bits tell root: only a real write shows it.
    const int fd = ::open(QFile::encodeName(scene.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QString throughProc = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const Case cases[] = {
        {"marked and writable", scene.folder, UpdateInstall::FolderKind::Updatable},
        {"a build tree", unmarked, UpdateInstall::FolderKind::Unmarked},
        {"packaged", QStringLiteral("/usr/lib/ferrylark"), UpdateInstall::FolderKind::PackageManaged},
        {"below /usr/local, unmarked", QStringLiteral("/usr/local/lib/ferrylark-missing"), UpdateInstall::FolderKind::Unmarked},
        {"marked, parent not writable", locked,
         root ? UpdateInstall::FolderKind::Updatable : UpdateInstall::FolderKind::NotWritable},
        {"marked, its parent takes no files", throughProc, UpdateInstall::FolderKind::NotWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(UpdateInstall::classify(c.folder)), int(c.kind));
    }
    ::close(fd);
    QFile::setPermissions(QFileInfo(locked).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The window's texts for the two kinds the updater cannot handle.
    auto updater = std::make_shared<Updater>(UpdateInfo{}, QString(), Services::program());
    bool homepage = true;
    EXPECT_TRUE(updater->installBlocker(&homepage).isEmpty());
    EXPECT_FALSE(homepage);
    UpdateInstall::setProgramFolderForTests(unmarked);
    EXPECT_FALSE(updater->installBlocker(&homepage).isEmpty());
    EXPECT_TRUE(homepage);
    if (!root) {
        QFile::setPermissions(QFileInfo(locked).path(), QFile::ReadOwner | QFile::ExeOwner);
        UpdateInstall::setProgramFolderForTests(locked);
        EXPECT_EQ(updater->installBlocker(&homepage), Globals::ExpandPlaceholders(CommonText::NonWriteableFolder()));
        EXPECT_FALSE(homepage);
        QFile::setPermissions(QFileInfo(locked).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

}  // namespace

namespace {

// The marker that `cmake --install` puts into the program folder names this release, and
// the build tree itself carries none (a build never updates itself).
TEST(UpdateInstall, InstalledMarkerNamesThisRelease) {
    const AppConstants& c = TestEnv::constants();
    const UpdateInstall::Marker m = UpdateInstall::readMarker(QStringLiteral(FL_BINARY_DIR "/marker"));
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.version, c.version);
    EXPECT_EQ(m.build, c.build);
    EXPECT_EQ(int(UpdateInstall::classify(QStringLiteral(FL_BINARY_DIR))), int(UpdateInstall::FolderKind::Unmarked));
}

}  // namespace
