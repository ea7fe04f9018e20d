// ferrylark-itunes: our stand-in for iTunes. It keeps a media library, shows the connected
// devices as sources, plays on a clock, and answers the program's AppleScript handlers on a
// Unix socket. `--dump` prints the library as JSON and writes nothing.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "compare/ComparisonSetup.h"
#include "core/DriveLook.h"
#include "devices/DeviceLayer.h"
#include "platform/system/SystemServices.h"
#include "itunes_standin/StandInApp.h"

namespace {
int g_signalFd[2] = {-1, -1};

void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalFd[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
    // The devices it reads get their comparison, and it finds phones and iPods, as the program does.
    SystemServices::install();
    ComparisonSetup::install(DeviceLayer::program());
    bool dump = false, testFaults = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--dump") dump = true;
        else if (a == "--test-faults") testFaults = true;
        else {
            std::fprintf(stderr, "usage: ferrylark-itunes [--dump] [--test-faults]\n");
            return 2;
        }
    }
    if (dump) {
        QString failure;
        const QByteArray json = StandInApp::dumpJson(&failure);
        if (json.isEmpty()) {
            std::fprintf(stderr, "ferrylark-itunes: cannot read the library: %s\n", failure.toLocal8Bit().constData());
            return 1;
        }
        std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
        std::fputc('\n', stdout);
        return 0;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ferrylark-itunes"));
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFd);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    StandInApp standIn(testFaults);
    const int started = standIn.start();
    if (started >= 0) return started;  // another copy runs (0) or the library is unreadable (1)

    QSocketNotifier notifier(g_signalFd[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char c = 0;
        [[maybe_unused]] ssize_t n = ::read(g_signalFd[0], &c, 1);
        standIn.requestQuit(QStringLiteral("signal %1").arg(int(c)));
    });
    const int rc = app.exec();
    // A look at a drive that stopped answering may still block a thread of the device sources;
    // it must not meet the statics going once the drive answers: the process ends without them.
    if (!DriveLook::waitForAll(std::chrono::milliseconds(200))) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
