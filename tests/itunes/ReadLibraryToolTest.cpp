// bench/read_library against the build's stand-in: a figure it cannot have after a whole
// read (the stand-in gone or cut off by then) fails the run as the read's own failures do.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "itunes_standin/StandInLibrary.h"
#include "platform/applescript/AppleScript.h"
#include "support/TestEnv.h"

namespace {

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class ReadLibraryTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A library of its own: one track with its file, one whose file is gone.
        const QString libFolder = StandInLibrary::locateFolder();
        for (const QString& name : {StandInLibrary::kDatabaseName, StandInLibrary::kDatabaseName + "-wal",
                                    StandInLibrary::kDatabaseName + "-shm", StandInLibrary::kXmlName})
            QFile::remove(libFolder + '/' + name);
        const QString files = TestEnv::freshFolder(QStringLiteral("readlibrarytool")).posixPath();
        QFile file(files + QStringLiteral("/kept.mp3"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ID3 data");
        file.close();
        QString error;
        auto lib = StandInLibrary::open(libFolder, &error);
        ASSERT_TRUE(lib) << error.toStdString();
        lib->addTrack({file.fileName(), {{"name", QStringLiteral("Kept")}}});
        lib->addTrack({files + QStringLiteral("/gone.mp3"), {{"name", QStringLiteral("Gone")}}});
    }
    void TearDown() override {
        if (alive(standIn_)) {
            ::kill(pid_t(standIn_), SIGKILL);
            waitUntil([&] { return !alive(standIn_); });
        }
    }

    // The build's stand-in, as the tool finds it beside itself, with its faults on.
    bool startStandIn() {
        if (!QProcess::startDetached(QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes"), {QStringLiteral("--test-faults")},
                                     QString(), &standIn_))
            return false;
        return waitUntil([&] { return side.send(QStringLiteral("version"), {}).error == 0; });
    }
    // The tool's exit code (-1: it did not end or crashed), its output and its errors.
    static int run(QByteArray* out, QByteArray* err) {
        QProcess p;
        p.start(QStringLiteral(FL_BINARY_DIR "/read_library"), {});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    SocketAppleScriptEngine side;  // the test's own requests, never a start
    qint64 standIn_ = 0;
};

}  // namespace

// The read whole, then the disconnected tracks' count cut off as the stand-in's end cuts a
// reply: exit 1, the reason on stderr and no figures; once the fault is spent the figures
// come in their one form.
TEST_F(ReadLibraryTool, ACountCutOffAfterAWholeReadFailsTheRun) {
    ASSERT_TRUE(QFileInfo(QStringLiteral(FL_BINARY_DIR "/read_library")).isExecutable()) << "built with the tests";
    side.setLaunchAllowed(false);
    ASSERT_TRUE(startStandIn());
    ASSERT_EQ(side.send(QStringLiteral("test.fail"),
                        {QStringLiteral("CountDisconnectedTracks"), QStringLiteral("*"), QStringLiteral("-609"),
                         QStringLiteral("Connection is invalid."), QStringLiteral("1")})
                  .error,
              0);
    QByteArray out, err;
    EXPECT_EQ(run(&out, &err), 1) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(out.contains("tracks=")) << out.toStdString();
    EXPECT_TRUE(err.contains("read_library: the library read failed: the disconnected tracks could not be counted"))
        << err.toStdString();

    EXPECT_EQ(run(&out, &err), 0) << out.toStdString() << err.toStdString();
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    static const QRegularExpression figures(
        QStringLiteral("^tracks=1 disconnected=1 playlists=\\d+ inFolders=\\d+ seconds=\\d+\\.\\d{3}$"));
    EXPECT_TRUE(figures.match(lines.last()).hasMatch()) << lines.last().toStdString();

    side.send(QStringLiteral("quit"), {});
    EXPECT_TRUE(waitUntil([&] { return !alive(standIn_); }, 30000));
}
