// Test helper: runs the single-instance check as a real second process would and prints
// "alone" or "another" (the program's name being the helper's file name), then "lock: " and
// the lock's path, then "notice: " and what the start would tell the user about the lock.
// With the argument "hold" it keeps the lock until its standard input closes. With
// "read-only-tmp" it first shows /tmp read-only in a mount table of its own (it prints
// "skip" where that is refused), so no folder of the user's there can hold a lock.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <sched.h>
#include <sys/mount.h>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SingleInstance.h"
#include "platform/instance/InstanceLock.h"

namespace {
bool readOnlyTmp() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("/tmp", "/tmp", nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
           ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    bool hold = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "hold") == 0) hold = true;
        if (std::strcmp(argv[i], "read-only-tmp") == 0 && !readOnlyTmp()) {
            std::printf("skip\n");
            return 0;
        }
    }
    QCoreApplication app(argc, argv);
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 2;
    // Named after its own file: the test runs a copy under a name of its own, so copies of
    // the program running elsewhere on the machine are not counted.
    constants->appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    Logger::setOnlineCheck([] { return false; });
    const bool another = InstanceGuard::isAnotherInstanceRunning();
    const InstanceLock* lock = InstanceGuard::instanceMutex();
    std::printf("%s\nlock: %s\nnotice: %s\n", another ? "another" : "alone",
                lock && lock->held() ? lock->path().toUtf8().constData() : "",
                InstanceGuard::notice().toUtf8().constData());
    std::fflush(stdout);
    if (hold) {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    return 0;
}
