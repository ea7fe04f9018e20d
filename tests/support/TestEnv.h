#pragma once
// Test environment: every test process runs with HOME and XDG_* pointing into its own
// temporary folder, so nothing touches the real user's files.
#include <QString>

#include "core/FolderItem.h"

class AppConstants;

namespace TestEnv {
// Sets HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
// below a fresh temporary folder. Called once by the shared test main.
void isolate();
// The temporary root of this process.
FolderItem root();
// Makes App::Constants() exist and filled (init), once per process; returns it.
AppConstants& constants();
// Writes a file (creating folders) and returns it.
FolderItem writeFile(const QString& relativePath, const QByteArray& content);
// A fresh empty folder below the root.
FolderItem freshFolder(const QString& name);
}  // namespace TestEnv
