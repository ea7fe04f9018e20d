// The transfer_device tool on a generated iPod volume: every item lands once in the
// folder tree, the last line adds up, and a missing target or device ends with 1.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <functional>
#include <unistd.h>

#include "fixtures/itunesdb/ITunesDBGenerator.h"
#include "support/TestEnv.h"

namespace {

const QString Tool = QStringLiteral(FL_BINARY_DIR "/transfer_device");

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

ToolRun runTool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    p.setProcessEnvironment(env);
    p.start(Tool, args);
    ToolRun r;
    if (!p.waitForFinished(120000)) return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// An iPod volume of `tracks` generated tracks with a file of `size` bytes for each.
QString makeIPod(int tracks, int size = 3000) {
    const QString volume = TestEnv::freshFolder("ipod").posixPath();
    QDir().mkpath(volume + "/iPod_Control/iTunes");
    QFile db(volume + "/iPod_Control/iTunes/iTunesDB");
    EXPECT_TRUE(db.open(QIODevice::WriteOnly));
    db.write(ITunesDBFixture::generateDatabase(tracks, 2, 7).bytes());
    db.close();
    // The generator names each track's file T<six digits>.m4a in F<two digits> by its number.
    for (int n = 0; n < tracks; ++n) {
        const QString dir = volume + QStringLiteral("/iPod_Control/Music/F%1").arg(n % 50, 2, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/T%1.m4a").arg(n, 6, 10, QLatin1Char('0')));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, char('a' + n % 26)));
    }
    return volume;
}

QStringList filesBelow(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

TEST(TransferDeviceTool, CopiesAGeneratedIPodIntoTheFolderTree) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    const QString volume = makeIPod(24);
    const QString target = TestEnv::freshFolder("target").posixPath();
    const ToolRun r = runTool({volume, "--to", target});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.out.trimmed().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^pauses=\\d+ paused_seconds=[0-9.]+$").match(lines[lines.size() - 2]).hasMatch());
    const QRegularExpression last("^copied=(\\d+) skipped=(\\d+) failed=(\\d+) bytes=(\\d+) seconds=[0-9.]+$");
    const auto m = last.match(lines.last());
    ASSERT_TRUE(m.hasMatch()) << lines.last().toStdString();
    const QStringList files = filesBelow(target);
    EXPECT_EQ(m.captured(1).toInt(), 24);
    EXPECT_EQ(m.captured(2).toInt(), 0);
    EXPECT_EQ(m.captured(3).toInt(), 0);
    EXPECT_EQ(m.captured(4).toLongLong(), 24 * 3000);
    EXPECT_EQ(files.size(), 24);
    EXPECT_TRUE(r.err.contains("Media Files copied: 24"));
    for (const QString& f : files) EXPECT_TRUE(f.endsWith(".m4a")) << f.toStdString();
}

TEST(TransferDeviceTool, RefusedTargetAndUnreadableDeviceEndWithOne) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    const QString volume = makeIPod(3);
    const QString missing = TestEnv::root().posixPath() + "/no such target";
    ToolRun r = runTool({volume, "--to", missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("The target folder does not exist (2)")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("copied="));
    r = runTool({TestEnv::freshFolder("not a device").posixPath(), "--to", TestEnv::freshFolder("t").posixPath()});
    EXPECT_EQ(r.exitCode, 1);
    r = runTool({volume});
    EXPECT_EQ(r.exitCode, 2);
}

// Killed at any moment and run again, the target ends with every song under its own name as
// a whole copy, and no temporary of ours is left; no file in it is ever short.
TEST(TransferDeviceTool, AKilledRunLeavesNoShortFileAndTheNextRunCompletesIt) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    constexpr int Tracks = 3, Size = 16000000;
    const QString volume = makeIPod(Tracks, Size);
    const auto hashOf = [](const QString& path) {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha1) : QByteArray();
    };
    QSet<QByteArray> sources;
    for (const QString& f : filesBelow(volume + "/iPod_Control/Music")) sources << hashOf(f);
    ASSERT_EQ(sources.size(), Tracks);
    // A temporary, a file in the folder a run probes names in (named like a temporary), or
    // the name probe itself (a temporary's name with the probe's odd characters behind it).
    const QRegularExpression temporary("/\\.ferrylark-\\d+-\\d+\\.part(/[^/]+| [^/]*)?$");
    const QRegularExpression stamped(" \\d{4}\\.\\d\\d\\.\\d\\d \\d\\d_\\d\\d_\\d\\d\\.m4a$");
    // When to kill: at once, as soon as a temporary shows (mid-file), once a first file is
    // named, once a second temporary shows.
    const std::vector<std::pair<const char*, std::function<bool(const QStringList&)>>> moments = {
        {"at once", [](const QStringList&) { return true; }},
        {"mid-file", [&](const QStringList& fs) { return !fs.filter(temporary).isEmpty(); }},
        {"after a file", [&](const QStringList& fs) { return fs.size() > fs.filter(temporary).size(); }},
        {"mid second file", [&](const QStringList& fs) { return fs.size() - fs.filter(temporary).size() >= 1 && !fs.filter(temporary).isEmpty(); }},
    };
    for (const auto& [label, when] : moments) {
        SCOPED_TRACE(label);
        const QString target = TestEnv::freshFolder("killed").posixPath();
        QProcess p;
        p.start(Tool, {volume, "--to", target});
        ASSERT_TRUE(p.waitForStarted());
        for (int ms = 0; ms < 60000 && p.state() == QProcess::Running && !when(filesBelow(target)); ++ms) ::usleep(1000);
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(10000);
        // Whatever the kill left: no short file under a song's name (beside temporaries, the
        // run's record of its folders, which the next run removes).
        const QRegularExpression record("/\\.ferrylark-folders-[0-9a-z]+$");
        for (const QString& f : filesBelow(target))
            if (!temporary.match(f).hasMatch() && !record.match(f).hasMatch()) {
                EXPECT_TRUE(sources.contains(hashOf(f))) << f.toStdString();
            }

        const ToolRun again = runTool({volume, "--to", target});
        ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
        QSet<QByteArray> named;
        for (const QString& f : filesBelow(target)) {
            EXPECT_FALSE(temporary.match(f).hasMatch()) << f.toStdString();
            EXPECT_TRUE(sources.contains(hashOf(f))) << f.toStdString();
            if (!stamped.match(f).hasMatch()) named << hashOf(f);
        }
        EXPECT_EQ(named, sources);  // each song once under its own name
        QDir(target).removeRecursively();
    }
}

}  // namespace
