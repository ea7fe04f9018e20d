#include "transfer/CopyQueue.h"

#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "transfer/TransferITunes.h"
#include "transfer/TransferSession.h"

CopyQueue::CopyQueue(MediaDevice* device) : Device(device) { Session.set(std::make_shared<TransferSession>(device)); }

CopyQueue::~CopyQueue() = default;

void CopyQueue::replaceSession() { Session.set(std::make_shared<TransferSession>(Device)); }

std::shared_ptr<TransferITunes> CopyQueue::iTunes() {
    return std::dynamic_pointer_cast<TransferITunes>(Globals::iTunes());
}
