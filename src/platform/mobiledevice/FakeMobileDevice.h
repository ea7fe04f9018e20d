#pragma once
// A scriptable provider for tests: devices with in-memory files, a record of the calls
// made, result codes to answer instead, functions left out, and reads that come short or
// fail.
#include <QBuffer>
#include <QSet>

#include "platform/mobiledevice/ModelDeviceProvider.h"

namespace MobileDevice {

class MemoryAfcStore : public AfcStore {
public:
    void addFile(const QString& path, const QByteArray& bytes) { entries_[path] = {"S_IFREG", bytes, false}; }
    void addFolder(const QString& path) { entries_[path] = {"S_IFDIR", {}, true}; }
    // Any type text (also ones AFC does not know), optionally opening as a folder.
    void addEntry(const QString& path, const QByteArray& ifmt, bool opensAsDirectory = false) {
        entries_[path] = {ifmt, {}, opensAsDirectory};
    }
    std::optional<AfcEntry> stat(const QString& path) const override;
    std::unique_ptr<QIODevice> openRead(const QString& path) const override;

private:
    struct Entry {
        QByteArray ifmt;
        QByteArray bytes;
        bool dir = false;
    };
    QMap<QString, Entry> entries_;
};

class FakeMobileDevice : public ModelDeviceProvider {
public:
    // Names of the calls made, in order ("AMDeviceConnect", "AMDeviceStartService:com.apple.afc", ...).
    QStringList calls() const;
    void clearCalls();
    // Answer `code` for the function (and not do it).
    void setResult(const QString& function, std::int32_t code);
    // Leave a function out of a library, as a missing symbol.
    void omit(const QString& library, const QString& name) { remove(library, name); }
    // Every read gives at most this many bytes (0: no limit).
    void setReadLimit(std::uint64_t bytes) { readLimit_ = bytes; }
    // Read number n (from 1) of a file answers this code.
    void failRead(int n, std::int32_t code) {
        failReadAt_ = n;
        failCode_ = code;
    }
    // Called before every read (after its count), e.g. to raise a cancel flag.
    void onRead(std::function<void(int readNumber)> hook) { onRead_ = std::move(hook); }
    QList<std::uint64_t> readsAsked() const;

protected:
    std::optional<std::int32_t> override_(const char* function, Ptr handle) override;
    std::optional<std::int32_t> adjustRead(int readNumber, std::uint64_t& wanted) override;

private:
    mutable std::mutex fakeMutex_;
    QStringList calls_;
    QMap<QString, std::int32_t> results_;
    std::uint64_t readLimit_ = 0;
    int failReadAt_ = 0;
    std::int32_t failCode_ = 0;
    std::function<void(int)> onRead_;
    QList<std::uint64_t> asked_;
};

}  // namespace MobileDevice
