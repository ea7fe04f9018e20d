// Test helper: runs the single-instance check as a real second process would and prints
// "alone" or "another" (the program's name being the helper's file name). With the argument "hold" it keeps the lock until its standard
// input closes.
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SingleInstance.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 2;
    // Named after its own file: the test runs a copy under a name of its own, so copies of
    // the program running elsewhere on the machine are not counted.
    constants->appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    Logger::setOnlineCheck([] { return false; });
    const bool another = InstanceGuard::isAnotherInstanceRunning();
    std::printf("%s\n", another ? "another" : "alone");
    std::fflush(stdout);
    if (argc > 1 && std::string(argv[1]) == "hold") {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
    }
    return 0;
}
