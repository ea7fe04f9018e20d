/*
 * Backs the scriptable test device: files come from a map in memory, and two hooks let a test
 * watch or change what the provider does. override_ records each call it is given and may answer
 * in its place; adjustRead can shorten or fail a read. One plain mutex guards the shared records.
 */
#include "platform/mobiledevice/FakeMobileDevice.h"

namespace MobileDevice {

std::optional<AfcEntry> MemoryAfcStore::stat(const QString& path) const {
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return AfcEntry{it->ifmt, quint64(it->bytes.size()), it->dir};
}

std::unique_ptr<QIODevice> MemoryAfcStore::openRead(const QString& path) const {
    auto it = entries_.find(path);
    if (it == entries_.end() || it->dir) return nullptr;
    auto buffer = std::make_unique<QBuffer>();
    // The buffer has its own value of the bytes, so replacing the entry later does not change a
    // read in progress.
    buffer->setData(it->bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

QStringList FakeMobileDevice::calls() const {
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return calls_;
}

void FakeMobileDevice::clearCalls() {
    std::lock_guard<std::mutex> lock(fakeMutex_);
    calls_.clear();
}

void FakeMobileDevice::setResult(const QString& function, std::int32_t code) {
    std::lock_guard<std::mutex> lock(fakeMutex_);
    results_[function] = code;
}

QList<std::uint64_t> FakeMobileDevice::readsAsked() const {
    std::lock_guard<std::mutex> lock(fakeMutex_);
    return asked_;
}

std::optional<std::int32_t> FakeMobileDevice::override_(const char* function, Ptr) {
    std::lock_guard<std::mutex> lock(fakeMutex_);
    const QString name = QString::fromLatin1(function);
    calls_ << name;
    auto it = results_.find(name);
    if (it == results_.end()) return std::nullopt;
    return *it;
}

std::optional<std::int32_t> FakeMobileDevice::adjustRead(int readNumber, std::uint64_t& wanted) {
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(fakeMutex_);
        asked_ << wanted;
        // The hook is copied and run with the mutex released: it may call calls() or setResult(),
        // which would deadlock on this non-recursive mutex.
        hook = onRead_;
    }
    if (hook) hook(readNumber);
    std::lock_guard<std::mutex> lock(fakeMutex_);
    // Failure is tested before the limit; 0 in failReadAt_ means no read fails, as reads count
    // from 1.
    if (failReadAt_ && readNumber == failReadAt_) return failCode_;
    if (readLimit_ && wanted > readLimit_) wanted = readLimit_;
    return std::nullopt;
}

}  // namespace MobileDevice
