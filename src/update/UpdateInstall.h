#pragma once
// The program folder and its replacement by a new release.
//
// `cmake --install` puts the programs, resources and the marker "program-folder.json"
// (version and build) into one folder, <prefix>/lib/ferrylark. Only such a marked folder
// is updated: the release is unpacked into a new sibling, its marker must name the
// announced version and build, then the two folders are swapped in one step
// (renameat2 RENAME_EXCHANGE; else two renames with rollback). The old folder stays as
// "<folder>.previous" until the new program has started, which removes it.
#include <QString>

#include "update/UpdateFeed.h"

namespace UpdateInstall {

inline const QString kMarkerName = QStringLiteral("program-folder.json");
// The program started after an update: "ferrylark". Tests use another name, since a
// process named like the program counts as a running copy of it.
QString programName();
void setProgramNameForTests(const QString& name);

struct Marker {
    bool valid = false;
    QString version;
    QString build;
};
Marker readMarker(const QString& folder);

enum class FolderKind {
    Updatable,       // marked and its parent writable
    Unmarked,        // a build tree or a copy put somewhere by hand
    PackageManaged,  // below /usr (not /usr/local): the package manager owns it
    NotWritable,     // marked, but this user cannot replace it
};
FolderKind classify(const QString& folder);

// The folder of the running program (tests may point it elsewhere; empty restores it).
QString programFolder();
void setProgramFolderForTests(const QString& folder);

QString previousFolder(const QString& folder);  // folder + ".previous"
QString incomingFolder(const QString& folder);  // folder + ".incoming"

// Exchanges two existing folders; falls back to three renames when the file system
// cannot exchange. False when nothing changed.
bool exchange(const QString& a, const QString& b, QString* error);

// Unpacks `archive` beside `folder`, checks the new marker against `info`, and swaps.
// On success `folder` holds the new release and previousFolder(folder) the old one; on
// failure `folder` is as it was and no sibling is left.
bool install(const QString& folder, const QString& archive, const UpdateInfo& info, QString* error);

// Remembers that the process should start the new program when it ends (empty: forget it).
void scheduleRelaunch(const QString& folder);
bool relaunchPending();
// Run once at the very end of the process: releases the single-instance lock, then starts
// the program in the updated folder detached. When it cannot start, the old folder is
// swapped back (and started instead). True when the new program started.
bool runPendingRelaunch();

// Called early by a freshly started program: removes "<its folder>.previous" when the
// folder is a marked program folder. True when something was removed.
bool removePreviousAfterLaunch(const QString& folder = QString());

}  // namespace UpdateInstall
