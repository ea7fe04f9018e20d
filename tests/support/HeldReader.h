#pragma once
// A reader thread of a device that ends only when the test lets it (`ends.answer()`): the
// device counts as reading, and a cancel waits for this thread as for a real reader's.
#include <QFuture>
#include <QString>
#include <atomic>
#include <memory>

#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "support/LateAnswer.h"

struct HeldReader {
    LateAnswer ends;
    std::atomic<bool> bodyDone{false};
    QFuture<bool> thread;
};

inline std::shared_ptr<HeldReader> startHeldReader(const std::shared_ptr<MediaDevice>& d) {
    auto reader = std::make_shared<HeldReader>();
    d->ReadingF = true;
    reader->thread = Work::runLong(QStringLiteral("held reader"), [d, reader] {
        MediaDevice::WorkerScope alive(*d);
        reader->ends.wait();
        d->ReadingF = false;
        reader->bodyDone = true;
    });
    d->AdoptWorker(reader->thread);
    return reader;
}
