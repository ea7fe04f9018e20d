/*
 * Gives a test process its own folders, mounts and program objects. isolate() makes one temporary
 * root and points the environment at it; root(), constants() and, through root(), writeFile() and
 * freshFolder() call it themselves, so the first use sets it up. The two mount classes do nothing
 * unless privateMounts() has succeeded earlier, and undo their mount in the destructor.
 */
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include <cerrno>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "devices/DeviceLayer.h"
#include "devices/IPodLink.h"
#include "devices/MobileDeviceLink.h"

namespace TestEnv {
namespace {
std::unique_ptr<QTemporaryDir> g_root;
bool g_privateMounts = false;
}

bool privateMounts() {
    // A new mount namespace starts as a copy whose shared mounts still pass events to the old one,
    // so the whole tree is also made private. The flag is set only when both steps succeed.
    if (!g_privateMounts && ::unshare(CLONE_NEWNS) == 0)
        g_privateMounts = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return g_privateMounts;
}

bool mountsArePrivate() { return g_privateMounts; }

QStringList pidNamespaceRun() {
    // The plain form needs privilege; the second gains it by mapping the user to root in a user
    // namespace. Each is tried by running "true", and the first that exits with 0 wins.
    for (const QStringList& how : {QStringList{"--pid", "--fork", "--mount-proc"},
                                   QStringList{"--user", "--map-root-user", "--pid", "--fork", "--mount-proc"}}) {
        QProcess probe;
        probe.start("unshare", how + QStringList{"true"});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return how;
    }
    return {};
}

void isolate() {
    if (g_root) return;
    g_root = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/ferrylark-test-XXXXXX");
    const QString r = g_root->path();
    for (const char* d : {"home", "config", "state", "cache", "data", "runtime"}) QDir().mkpath(r + '/' + d);
    QFile::setPermissions(r + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", (r + "/home").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (r + "/config").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (r + "/state").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (r + "/cache").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (r + "/data").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (r + "/runtime").toLocal8Bit());
}

FolderItem root() {
    isolate();
    return FolderItem(g_root->path());
}

void composeDevices() {
    DeviceLayer& devices = DeviceLayer::program();
    devices.setChosenDevice(Globals::SelectedDevice);
    IPodLink::useLayer(devices);
    MobileDeviceLink::useLayer(devices);
}

AppConstants& constants() {
    isolate();
    if (!App::Constants()) {
        auto c = std::make_shared<AppConstants>();
        App::setConstants(c);
        c->init();
    }
    return *App::Constants();
}

FolderItem writeFile(const QString& relativePath, const QByteArray& content) {
    const QString p = root().posixPath() + '/' + relativePath;
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(content);
    return FolderItem(p);
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    // An existing but empty file gives an empty array, so it stays distinct from a missing one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

ReadOnlyMount::ReadOnlyMount(const QString& folder) : folder_(QFile::encodeName(folder)) {
    if (!mountsArePrivate()) return;
    // The folder is first bound onto itself so that the read-only remount changes this mount
    // alone, not the whole file system. bound_ is kept apart from ok_ so that a failed remount is
    // still unmounted.
    bound_ = ::mount(folder_.constData(), folder_.constData(), nullptr, MS_BIND, nullptr) == 0;
    ok_ = bound_ && ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

ReadOnlyMount::~ReadOnlyMount() {
    if (bound_) ::umount2(folder_.constData(), MNT_DETACH);
}

FullVolume::FullVolume(const QString& folder) : folder_(QFile::encodeName(folder)) {
    if (!mountsArePrivate()) return;
    QMap<QString, QByteArray> files;
    // Read before mounting, because the tmpfs hides what lies beneath. Subfolders are not carried
    // over.
    for (const QFileInfo& e : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) files[e.fileName()] = bytesOf(e.filePath());
    if (::mount("ferrylark-test-full", folder_.constData(), "tmpfs", 0, "size=256k") != 0) return;
    // Set before the steps that can return early, so the destructor still detaches a half-prepared
    // volume.
    mounted_ = true;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (!putFile(folder + '/' + it.key(), it.value())) return;
    const int fd = ::open((folder_ + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), block.size()) > 0) {
    }
    // Single bytes take up whatever room the 4096-byte blocks left.
    while (::write(fd, block.constData(), 1) > 0) {
    }
    // Reads the errno of the last failed write, before close() can change it.
    ok_ = errno == ENOSPC;
    ::close(fd);
}

FullVolume::~FullVolume() {
    if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
}

FolderItem freshFolder(const QString& name) {
    static int n = 0;
    // The counter keeps equal names apart: "x" twice gives f1-x and f2-x.
    const QString p = root().posixPath() + "/f" + QString::number(++n) + '-' + name;
    QDir().mkpath(p);
    return FolderItem(p);
}
}  // namespace TestEnv
