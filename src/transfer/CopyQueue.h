#pragma once
// The transfer queue of one device, owned by the device's comparison object. It stays
// idle until a job list is added (the transfer subsystem adds the queue's work).
#include <memory>

class MediaDevice;
class TransferSession;

class CopyQueue {
public:
    // Keeps the device and makes the session that records the device's transfers.
    explicit CopyQueue(MediaDevice* device);
    virtual ~CopyQueue();
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    MediaDevice* Device = nullptr;
    std::shared_ptr<TransferSession> Session;
};
