#pragma once
// Tells of every USB device that is attached or detached, on the thread that created the
// monitor (the main thread). Linux: a udev monitor on usb/usb_device with a socket
// notifier. Where udev is missing, start() answers false with the reason and nothing runs.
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

    // A new monitor of the kind in use: the udev one unless a test installed a maker.
    static std::unique_ptr<UsbMonitor> create();
    static void setFactory(std::function<std::unique_ptr<UsbMonitor>()> factory);  // {} restores udev

signals:
    void deviceAdded();
    void deviceRemoved();
};

class UdevUsbMonitor : public UsbMonitor {
    Q_OBJECT
public:
    UdevUsbMonitor();
    ~UdevUsbMonitor() override;
    bool start(QString* why) override;

private:
    void onReadable();
    struct Impl;
    std::unique_ptr<Impl> d_;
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
    void plugIn() { emit deviceAdded(); }
    void pullOut() { emit deviceRemoved(); }
};
