#pragma once
// Simulated iOS devices: one folder per device below a root folder, each holding
// "device.json" (its lockdown values under their own key names, plus "pairing":
// "paired", "locked" or "untrusted") and "afc/", the device's file system as AFC shows
// it. A device folder that appears under the root attaches a device; one that goes
// detaches it. For demonstrations and tests; chosen by the environment, not by the user.
#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QTimer>

#include "platform/mobiledevice/ModelDeviceProvider.h"

namespace MobileDevice {

// The files below a device's afc/ folder; a device path never leads outside it.
class FolderAfcStore : public AfcStore {
public:
    explicit FolderAfcStore(QString root) : root_(std::move(root)) {}
    std::optional<AfcEntry> stat(const QString& devicePath) const override;
    std::unique_ptr<QIODevice> openRead(const QString& devicePath) const override;
    // The local path of a device path, or empty when it would leave the folder.
    QString localPath(const QString& devicePath) const;

private:
    QString root_;
};

// Reads a device folder; nothing when it has no readable device.json.
std::optional<ModelDevice> readDeviceFolder(const QString& folder, QString* error = nullptr);

class SimulatedDeviceProvider : public ModelDeviceProvider {
public:
    explicit SimulatedDeviceProvider(QString root);
    ~SimulatedDeviceProvider() override;
    QString root() const { return root_; }
    // Compares the device folders with the attached devices and attaches or detaches.
    // Runs by itself on changes of the root (and on a slow poll) once subscribed.
    void rescan();

protected:
    void subscribedNow() override;

private:
    QString root_;
    QMap<QString, Ptr> attached_;  // device folder name to handle
    std::unique_ptr<QObject> context_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* poll_ = nullptr;
    QSet<QString> reported_;
    bool rescanning_ = false;
};

}  // namespace MobileDevice
