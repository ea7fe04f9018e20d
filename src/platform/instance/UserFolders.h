#pragma once
// The folders of this user that every start needs before anything else: the home, and a
// runtime folder (the instance lock, the stand-in's socket, a log that has nowhere else to
// go). Each is one that belongs to this user: a runtime folder another user left in the
// environment (after `su`) or one that cannot be written is passed over.
#include <QList>
#include <QString>

namespace UserFolders {

// $HOME when it is an absolute path; else the password database's home of this user;
// never the root of the file system by default. Without either, the runtime folder.
QString home();

// A place that may hold this user's runtime files, and why it cannot (empty when it can).
struct Place {
    QString folder;
    QString why;
};

// Whether a walk of the places makes the private ones it reaches, or only looks at those
// that are there (a look at what another process left makes nothing).
enum class Making { Make, LookOnly };

// The places in the order they are tried: $XDG_RUNTIME_DIR; a folder "ferrylark-<uid>"
// (mode 0700, owned by this user) in $TMPDIR and in /tmp; "ferrylark-runtime" in the
// user's cache home. The private ones are made as they are reached (unless LookOnly: one
// that is not there is not usable); with `all` false the walk stops at the first usable place.
QList<Place> runtimePlaces(bool all = true, Making making = Making::Make);

// The first usable place; empty when there is none.
QString runtimeFolder();

// Makes `base`/`name` as a private folder of this user (0700) or checks the one that is
// there: a link, another owner's folder or one that others may enter is refused. Why it
// cannot be used, empty when it can. LookOnly makes nothing and changes no mode: a missing
// folder, or one that others may enter, is not usable.
QString makePrivateFolder(const QString& base, const QString& name, Making making = Making::Make);

}  // namespace UserFolders
