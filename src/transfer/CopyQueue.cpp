#include "transfer/CopyQueue.h"

#include "transfer/TransferSession.h"

CopyQueue::CopyQueue(MediaDevice* device) : Device(device), Session(std::make_shared<TransferSession>(device)) {}

CopyQueue::~CopyQueue() = default;
