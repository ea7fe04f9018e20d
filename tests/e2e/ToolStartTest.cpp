// The command-line tools start without the libraries of the machine's services and of
// windows: each of those costs the start of every run, and the tools never use them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "E2ESupport.h"

namespace {

// The shared libraries the dynamic loader maps for a program, as it lists them without
// running the program.
QString loadedLibraries(const QString& program) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, {});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(ToolStart, CommandLineToolsLoadNoServiceOrWindowLibraries) {
    const QStringList unused = {"libQt6DBus", "libudev", "libimobiledevice", "libusbmuxd",
                                "libarchive", "libQt6Widgets", "libQt6Gui"};
    for (const char* tool : {"read_device", "transfer_device"}) {
        const QString libs = loadedLibraries(E2E::binaryDir() + QLatin1Char('/') + QLatin1String(tool));
        ASSERT_TRUE(libs.contains("libQt6Core")) << tool << ": " << libs.toStdString();
        for (const QString& lib : unused) EXPECT_FALSE(libs.contains(lib)) << tool << " loads " << lib.toStdString();
    }
    // The program has them all (the listing is read right), and the stand-in the services
    // through which it finds the connected devices.
    const QString program = loadedLibraries(E2E::binaryDir() + QStringLiteral("/ferrylark"));
    for (const char* lib : {"libQt6DBus", "libQt6Widgets"}) EXPECT_TRUE(program.contains(lib)) << lib;
    EXPECT_TRUE(loadedLibraries(E2E::binaryDir() + QStringLiteral("/ferrylark-itunes")).contains("libQt6DBus"));
}

}  // namespace
