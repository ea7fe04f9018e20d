/*
 * Turns folders on disk into attached devices and serves their files. A subscription starts a
 * folder watcher and a timer, both of which lead to rescan, so the subscribing thread needs a
 * running Qt event loop. Each scan reads the folders through readDeviceFolder, compares their
 * names with attached_, and calls attach or detach for the difference. The store given to each
 * device maps device paths to local ones through localPath before it touches the disk.
 */
#include "platform/mobiledevice/SimulatedDeviceProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace MobileDevice {

QString FolderAfcStore::localPath(const QString& devicePath) const {
    // AFC paths are rooted at the service's folder whether or not they start with "/"
    // (the media library stores its locations without it).
    if (devicePath.isEmpty()) return {};
    // "DCIM/a.jpg" and "/DCIM//a.jpg" both become root_ + "/DCIM/a.jpg", and "/" becomes root_
    // itself. An empty result means refused, which stat and openRead treat as no such file.
    QString local = root_;
    for (const QString& part : devicePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) return {};
        local += QLatin1Char('/') + part;
    }
    // A link may point anywhere; only what resolves inside the folder is shown.
    const QFileInfo fi(local);
    if (fi.exists()) {
        const QString canonical = fi.canonicalFilePath();
        const QString base = QFileInfo(root_).canonicalFilePath();
        // The added slash matters: without it a base of "/d/afc" would also accept "/d/afc2/x".
        if (canonical != base && !canonical.startsWith(base + QLatin1Char('/'))) return {};
    }
    return local;
}

std::optional<AfcEntry> FolderAfcStore::stat(const QString& devicePath) const {
    const QString local = localPath(devicePath);
    if (local.isEmpty()) return std::nullopt;
    const QFileInfo fi(local);
    // Links are tested first because exists() and isDir() follow them: a link whose target is gone
    // would otherwise be reported as missing, and a link to a folder as a plain folder.
    if (fi.isSymLink()) return AfcEntry{"S_IFLNK", 0, fi.isDir()};
    if (!fi.exists()) return std::nullopt;
    if (fi.isDir()) return AfcEntry{"S_IFDIR", 0, true};
    // Milliseconds times 1000000 give nanoseconds, so 1500 ms becomes 1500000000. The other kinds
    // leave the time at -1, unknown.
    if (fi.isFile()) return AfcEntry{"S_IFREG", quint64(fi.size()), false, fi.lastModified().toMSecsSinceEpoch() * 1000000};
    return AfcEntry{"S_IFIFO", 0, false};
}

std::unique_ptr<QIODevice> FolderAfcStore::openRead(const QString& devicePath) const {
    const QString local = localPath(devicePath);
    if (local.isEmpty() || !QFileInfo(local).isFile()) return nullptr;
    auto file = std::make_unique<QFile>(local);
    if (!file->open(QIODevice::ReadOnly)) return nullptr;
    return file;
}

std::optional<ModelDevice> readDeviceFolder(const QString& folder, QString* error) {
    QFile f(folder + QStringLiteral("/device.json"));
    // A file that can't be opened leaves the error text untouched, while a parse failure fills it.
    // rescan relies on this to pass over folders without device.json silently.
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        if (error) *error = pe.errorString();
        return std::nullopt;
    }
    ModelDevice d;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.key() == QLatin1String("pairing")) continue;
        const QJsonValue v = it.value();
        // Numbers go through qint64 because QString::number on a double would write 64000000000 as
        // "6.4e+10"; fractions are dropped. Nulls, arrays and nested objects are skipped.
        if (v.isString()) d.values[it.key()] = v.toString();
        else if (v.isDouble()) d.values[it.key()] = QString::number(qint64(v.toDouble()));
        else if (v.isBool()) d.values[it.key()] = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    const QString pairing = o.value(QStringLiteral("pairing")).toString();
    // A missing or unknown pairing value counts as paired.
    d.pairing = pairing == QLatin1String("locked")      ? Pairing::Locked
                : pairing == QLatin1String("untrusted") ? Pairing::Untrusted
                                                        : Pairing::Paired;
    d.files = std::make_shared<FolderAfcStore>(folder + QStringLiteral("/afc"));
    return d;
}

SimulatedDeviceProvider::SimulatedDeviceProvider(QString root) : root_(std::move(root)) {}

SimulatedDeviceProvider::~SimulatedDeviceProvider() = default;

void SimulatedDeviceProvider::subscribedNow() {
    // A second subscription reuses the watcher and timer and only queues another scan. context_ is
    // also the receiver of every connection here, so destroying it ends the callbacks that capture
    // this.
    if (!context_) {
        context_ = std::make_unique<QObject>();
        watcher_ = new QFileSystemWatcher(context_.get());
        poll_ = new QTimer(context_.get());
        QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, context_.get(), [this] { rescan(); });
        // Changes inside a device folder (device.json written late) are caught by the poll.
        QObject::connect(poll_, &QTimer::timeout, context_.get(), [this] { rescan(); });
        poll_->start(1000);
    }
    // Devices already there announce themselves after the subscription returns.
    QTimer::singleShot(0, context_.get(), [this] { rescan(); });
}

void SimulatedDeviceProvider::rescan() {
    // A connect that waits for the user runs the event loop; the scan it would start
    // again must not attach the same folder twice.
    if (rescanning_) return;
    rescanning_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{rescanning_};
    // The root may appear late, or vanish and return, which ends its watch; so each scan adds it
    // again when needed.
    if (watcher_ && QFileInfo(root_).isDir() && !watcher_->directories().contains(root_)) watcher_->addPath(root_);
    QMap<QString, ModelDevice> present;
    const QFileInfoList folders = QDir(root_).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : folders) {
        QString error;
        if (auto d = readDeviceFolder(fi.absoluteFilePath(), &error)) {
            present.insert(fi.fileName(), *d);
        } else if (!error.isEmpty() && !reported_.contains(fi.fileName())) {
            // Remembered by folder name, so the poll doesn't repeat the same notice every second.
            reported_.insert(fi.fileName());
            notice(QStringLiteral("Simulated device ") + fi.fileName() + QStringLiteral(": device.json: ") + error);
        }
    }
    // Only names are compared: with A and B attached and B and C present, A is detached, B stays
    // as it is and C is attached. An edited device.json therefore doesn't change a device already
    // attached. keys() returns a copy, so take() may alter the map during the loop.
    for (const QString& name : attached_.keys())
        if (!present.contains(name)) detach(attached_.take(name));
    for (auto it = present.begin(); it != present.end(); ++it)
        if (!attached_.contains(it.key())) attached_.insert(it.key(), attach(it.value()));
}

}  // namespace MobileDevice
