#pragma once
// What a tool needs before it builds the main window without the program's launch: the
// constants, the settings and the environment, with the log kept off the network. The
// caller points HOME and the XDG folders at a place of its own first.
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "ui/widgets/QtTextMeasurer.h"

// 0 when ready; 3 when the constants, 4 when the settings could not be made.
inline int prepareWindowScene() {
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 3;
    Logger::setOnlineCheck([] { return false; });
    QtTextMeasurer::install();
    auto prefs = std::make_shared<Prefs>();
    if (!prefs->PrefsRead(constants->prefsFile, QStringLiteral("Vers1"))) return 4;
    App::setPrefs(prefs);
    App::setEnvironment(std::make_shared<SystemEnvironment>());
    return 0;
}
