// The transfer_device tool on a generated iPod volume: every item lands once in the
// folder tree, the last line adds up, and a missing target or device ends with 1.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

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

// An iPod volume of `tracks` generated tracks with a file of 3000 bytes for each.
QString makeIPod(int tracks) {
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
        f.write(QByteArray(3000, char('a' + n % 26)));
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
    if (!QFileInfo(Tool).isExecutable()) GTEST_SKIP() << "transfer_device is not built (benchmarks off)";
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
    if (!QFileInfo(Tool).isExecutable()) GTEST_SKIP() << "transfer_device is not built (benchmarks off)";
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

}  // namespace
