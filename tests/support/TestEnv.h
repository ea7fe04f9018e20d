#pragma once
// Test environment: every test process runs with HOME and XDG_* pointing into its own
// temporary folder, so nothing touches the real user's files.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/FolderItem.h"

class AppConstants;

namespace TestEnv {
// Sets HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
// below a fresh temporary folder. Called once by the shared test main.
void isolate();
// The temporary root of this process.
FolderItem root();
// The test program's device layer as the program's start composes it: it knows the
// window's chosen device (Globals::SelectedDevice), and the device links make their
// devices in it. Called by the test mains.
void composeDevices();
// Makes App::Constants() exist and filled (init), once per process; returns it.
AppConstants& constants();
// Writes a file (creating folders) and returns it.
FolderItem writeFile(const QString& relativePath, const QByteArray& content);
// A file's bytes at an absolute path; "<missing>" when it cannot be read.
QByteArray bytesOf(const QString& path);
// Writes a file at an absolute path whose folder exists; false when it cannot.
bool putFile(const QString& path, const QByteArray& bytes);
// A fresh empty folder below the root.
FolderItem freshFolder(const QString& name);
// Gives this process a mount table of its own, private all the way down: the volumes its
// tests mount stay out of every other process's view (and go with this process), and
// mounts made elsewhere from now on stay out of this one. Called by every test main while
// the process has one thread; false where it is refused (no CAP_SYS_ADMIN).
bool privateMounts();
// Whether privateMounts() succeeded; a test that mounts skips when not, saying so.
bool mountsArePrivate();
inline constexpr const char* kNoPrivateMounts =
    "this process has no mount table of its own here: every other process would see the volume";

// The arguments of unshare(1) that run a program as PID 1 of a PID namespace of its own
// (with its own /proc), empty where that is refused.
QStringList pidNamespaceRun();

// Shows a folder read-only (a bind mount of itself, in this process's own mount table)
// until the object goes: root ignores permissions, not a read-only mount. ok() is false
// where the mount table is shared or mounting is refused.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const QString& folder);
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    bool ok() const { return ok_; }

private:
    QByteArray folder_;
    bool bound_ = false;
    bool ok_ = false;
};

// A small tmpfs over a folder (in this process's own mount table) holding the files the
// folder held, filled to its last byte, until the object goes: a full disk. ok() is false
// where the mount table is shared or mounting is refused.
class FullVolume {
public:
    explicit FullVolume(const QString& folder);
    ~FullVolume();
    FullVolume(const FullVolume&) = delete;
    FullVolume& operator=(const FullVolume&) = delete;
    bool ok() const { return ok_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    bool ok_ = false;
};
}  // namespace TestEnv
