// The built program as a user starts it: its own folders, the stand-in beside it, and a
// quit from outside (SIGTERM, as the desktop's logout sends it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "RoadSupport.h"

namespace {

using E2E::IsolatedUser;
using E2E::ProgramRun;

using E2E::otherCopiesRunning;

QString logText(const IsolatedUser& user) { return QString::fromUtf8(E2E::readAll(user.logFile())); }

// The stand-in's version as its version file beside the program says.
QString standInVersion() {
    const QString plist =
        QString::fromUtf8(E2E::readAll(E2E::binaryDir() + QStringLiteral("/share/ferrylark-itunes/version.plist")));
    const auto m = QRegularExpression(QStringLiteral("CFBundleShortVersionString</key>\\s*<string>([^<]+)</string>"))
                       .match(plist);
    return m.hasMatch() ? m.captured(1) : QString();
}

TEST_F(EndToEnd, ProgramProcess) {
    const QString program = E2E::binaryDir() + QStringLiteral("/ferrylark");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the ferrylark target";
    ASSERT_TRUE(QFileInfo(E2E::binaryDir() + QStringLiteral("/ferrylark-itunes")).isExecutable())
        << "build the ferrylark-itunes target";
    const QString itunesVersion = standInVersion();
    ASSERT_FALSE(itunesVersion.isEmpty());

    if (otherCopiesRunning()) GTEST_SKIP() << "another ferrylark runs on this machine";
    IsolatedUser user;
    // A phone attached from the start: its records live until the program's very end.
    QProcess demo;
    demo.start(E2E::binaryDir() + QStringLiteral("/make_demo_device"), {user.simulatedDevices()});
    ASSERT_TRUE(demo.waitForFinished(60000));
    ASSERT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().constData();
    ProgramRun run(program, {}, user);
    ASSERT_TRUE(run.started()) << qPrintable(run.process().errorString());

    // The launch ends with the welcome.
    const bool welcomed = E2E::waitUntil(
        [&] { return logText(user).contains(QStringLiteral("Welcome to Ferrylark")) || !run.running(); }, 90000);
    QString log = logText(user);
    if (!welcomed && otherCopiesRunning())
        GTEST_SKIP() << "another ferrylark started on this machine meanwhile; this one waits at the second-copy box";
    ASSERT_TRUE(run.running()) << "the program ended during its launch:\n"
                               << qPrintable(log) << qPrintable(E2E::readAll(user.path("stderr.txt")));
    ASSERT_TRUE(welcomed) << qPrintable(log);

    // The system-information lines, the stand-in found beside the program, no launch failure.
    for (const QString& line : {QStringLiteral("I launch, therefore I am!"), QStringLiteral("*App Name*: Ferrylark"),
                                QStringLiteral("*App Version*: "), QStringLiteral("*App Build*: "), QStringLiteral("*OS*: "),
                                QStringLiteral("*iTunes*: ") + itunesVersion, QStringLiteral("*Language*: "),
                                QStringLiteral("*Model*: ")})
        EXPECT_TRUE(log.contains(line)) << qPrintable(line) << "\n" << qPrintable(log);
    for (const QString& failure : {QStringLiteral("neither beside the program"), QStringLiteral("could not start"),
                                   QStringLiteral("Picture could not be read"), QStringLiteral("Could not load iOS libraries")})
        EXPECT_FALSE(log.contains(failure)) << qPrintable(failure) << "\n" << qPrintable(log);
    // The launch made the temporary folder; the quit takes it away again.
    EXPECT_TRUE(QFileInfo(user.tempFolder()).isDir());

    // The launch goes on after the welcome (licence, device scan): quit once it is done.
    E2E::waitUntil([&] { return !run.running(); }, 3000);
    ASSERT_TRUE(run.running()) << qPrintable(logText(user));
    run.signal(SIGTERM);
    ASSERT_TRUE(run.waitForExit(90000)) << "no quit after SIGTERM; a modal box may be waiting:\n"
                                        << qPrintable(logText(user));
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.process().exitCode(), 0) << qPrintable(E2E::readAll(user.path("stderr.txt")));

    log = logText(user);
    EXPECT_TRUE(log.contains(QStringLiteral("Signal 15 received: quitting."))) << qPrintable(log);
    EXPECT_EQ(lastLogLine(log), QStringLiteral("Famous last words")) << qPrintable(log);
    EXPECT_FALSE(QFileInfo::exists(user.tempFolder()));
    // The first start leaves the settings file behind, written where the user's settings live.
    EXPECT_TRUE(QFileInfo(user.path("config/Ferrylark/com.ferrylark.Ferrylark.pref")).isFile());
}

}  // namespace
