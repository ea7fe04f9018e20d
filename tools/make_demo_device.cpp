// Writes a demonstration phone to try the program without a device:
//   make_demo_device FOLDER
// makes FOLDER/demo-iphone, a simulated iPhone ("Demo iPhone", iOS 8.4) with twelve short
// silent songs, their metadata and three playlists. Start the program with
//   FERRYLARK_SIMULATED_DEVICES=FOLDER build/ferrylark
// (the command printed names the program as it can be started from here) and it finds
// the phone as if it were plugged in. A demonstration phone written earlier in FOLDER is
// replaced.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

#include "DemoDevice.h"
#include "ToolArguments.h"

namespace {

// The program as it can be started from the current folder: the one built beside this
// tool (a build tree is not on the PATH), else the installed one on the PATH.
QString programCommand() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/ferrylark");
    const QFileInfo built(beside);
    if (!built.isFile() || !built.isExecutable()) return QStringLiteral("ferrylark");
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ferrylark"));
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == built.canonicalFilePath())
        return QStringLiteral("ferrylark");
    const QString relative = QDir::current().relativeFilePath(built.absoluteFilePath());
    if (relative.startsWith(QLatin1String("../"))) return built.absoluteFilePath();
    return relative.contains(QLatin1Char('/')) ? relative : QStringLiteral("./") + relative;
}

}  // namespace

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: make_demo_device FOLDER");
    args.expect(1, 1);
    const QString path = args.text(1, "FOLDER");
    if (!args.ok()) return args.refuse();
    QCoreApplication app(argc, argv);
    const QString root = QFileInfo(path).absoluteFilePath();
    const QString folder = QStringLiteral("demo-iphone");
    const QString device = root + QLatin1Char('/') + folder;
    if (QFileInfo::exists(device)) {
        // Only a device folder is replaced, never anything else of that name.
        if (!QFileInfo(device + QStringLiteral("/device.json")).isFile()) {
            std::fprintf(stderr, "%s exists and is no demonstration phone; not touched\n", qPrintable(device));
            return 1;
        }
        if (!QDir(device).removeRecursively()) {
            std::fprintf(stderr, "cannot remove the earlier %s\n", qPrintable(device));
            return 1;
        }
    }
    if (!QDir().mkpath(root)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(root));
        return 1;
    }
    // Written in a hidden folder beside it and moved into place, so a program already
    // watching the folder meets the phone whole, as a plugged-in phone appears.
    const QString staging = root + QStringLiteral("/.demo-iphone-%1").arg(QCoreApplication::applicationPid());
    try {
        QDir(staging).removeRecursively();
        if (!QDir().mkpath(staging)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(staging));
            return 1;
        }
        const DemoDevice::Written w = DemoDevice::write(staging, folder, QStringLiteral("Demo iPhone"));
        const bool moved = QDir().rename(w.folder, device);
        QDir(staging).removeRecursively();
        if (!moved) {
            std::fprintf(stderr, "cannot move the demonstration phone into %s\n", qPrintable(device));
            return 1;
        }
        std::printf("Wrote the demonstration phone \"Demo iPhone\": %lld songs, %lld playlists in %s\n",
                    static_cast<long long>(w.files.size()), static_cast<long long>(w.playlists.size()),
                    qPrintable(device));
        std::printf("Start the program with: FERRYLARK_SIMULATED_DEVICES=%s %s\n", qPrintable(root),
                    qPrintable(programCommand()));
    } catch (const RuntimeException& e) {
        QDir(staging).removeRecursively();
        std::fprintf(stderr, "cannot write the demonstration phone: %s\n", qPrintable(e.Message));
        return 1;
    }
    return 0;
}
