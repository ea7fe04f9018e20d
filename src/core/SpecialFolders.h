#pragma once
// The user's folders, on Linux mapped to the XDG locations (see docs/ARCHITECTURE.md).
// Read from the environment on every call, so tests can point HOME and XDG_* elsewhere.
#include "core/FolderItem.h"

namespace SpecialFolders {
FolderItem home();            // $HOME, else the password database's (never "/" by default)
FolderItem preferences();     // $XDG_CONFIG_HOME/Ferrylark
FolderItem logs();            // $XDG_STATE_HOME/Ferrylark/Logs
FolderItem internetCache();   // $XDG_CACHE_HOME
FolderItem applicationSupport();  // $XDG_DATA_HOME/Ferrylark
FolderItem desktop();         // XDG_DESKTOP_DIR, else ~/Desktop
FolderItem music();           // XDG_MUSIC_DIR, else ~/Music
FolderItem temporary();       // $TMPDIR or /tmp
FolderItem applicationFolder();  // the folder that holds the running program
}  // namespace SpecialFolders
