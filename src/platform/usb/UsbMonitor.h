#pragma once
// Tells of every USB device that is attached or detached, on the thread that created the
// monitor (the main thread). The program's is a udev monitor (UdevUsbMonitor, with the
// system services); where there is none, start() answers false with the reason and nothing runs.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class UsbMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UsbMonitor() override = default;

    // Starts watching; false (with the reason in *why) when it cannot.
    virtual bool start(QString* why) = 0;

    // A new monitor of the kind in use: the system services' one unless a test installed a maker.
    static std::unique_ptr<UsbMonitor> create();
    static void setFactory(std::function<std::unique_ptr<UsbMonitor>()> factory);  // {}: the services' one again

Q_SIGNALS:
    void deviceAdded();
    void deviceRemoved();
};

class FakeUsbMonitor : public UsbMonitor {
    Q_OBJECT
public:
    bool startResult = true;
    QString failReason = QStringLiteral("no udev");
    int startCalls = 0;
    bool start(QString* why) override {
        ++startCalls;
        if (!startResult && why) *why = failReason;
        return startResult;
    }
    void plugIn() { Q_EMIT deviceAdded(); }
    void pullOut() { Q_EMIT deviceRemoved(); }
};
