/*
 * Answers lookups of library functions by name and keeps the tables behind the handles those
 * functions take. The constructor registers the calls that make constant strings, read pairs and
 * close things; handles come from openKeyValues, addConnection and openDirectory, which derived
 * providers call. When a handle comes back through a registered call it is looked up in its table,
 * and one that isn't there answers ErrInvalidArgument. One recursive mutex guards the tables.
 */
#include "platform/mobiledevice/ProviderBase.h"

#include <atomic>

namespace MobileDevice {

ProviderBase::ProviderBase() {
    add<Ptr(const char*)>(CoreFoundationLibrary, QStringLiteral("__CFStringMakeConstantString"),
                          [this](const char* bytes) -> Ptr {
                              // Each byte is one character, as the link builds its keys.
                              return bytes ? cfString(QString::fromLatin1(bytes)) : nullptr;
                          });
    add<std::int32_t(Ptr, const char**, const char**)>(
        MobileDeviceLibrary, QStringLiteral("AFCKeyValueRead"),
        [this](Ptr it, const char** k, const char** v) { return readKeyValue(it, k, v); });
    add<std::int32_t(Ptr)>(MobileDeviceLibrary, QStringLiteral("AFCKeyValueClose"),
                           [this](Ptr it) { return closeKeyValues(it); });
    add<std::int32_t(Ptr)>(MobileDeviceLibrary, QStringLiteral("AFCConnectionClose"), [this](Ptr c) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The hook comes before the erase so that an override can still look the connection up. It
        // also runs for a handle that isn't in the table.
        connectionClosing(c);
        return connections_.erase(c) ? std::int32_t(0) : ErrInvalidArgument;
    });
    add<std::int32_t(Ptr, Ptr)>(MobileDeviceLibrary, QStringLiteral("AFCDirectoryClose"), [this](Ptr, Ptr d) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return directories_.erase(d) ? std::int32_t(0) : ErrInvalidArgument;
    });
}

std::any ProviderBase::function(const QString& library, const QString& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The line break keeps library and name apart in the key. The result wraps a std::function of
    // the registered signature, so a caller must any_cast to exactly that type; an unknown name
    // gives an empty any.
    auto it = registry_.find(library + QLatin1Char('\n') + name);
    return it == registry_.end() ? std::any() : it->second;
}

Ptr ProviderBase::cfString(const QString& text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto& slot = strings_[text];
    if (!slot) {
        slot = std::make_shared<CFStringData>();
        bool narrow = true;
        for (QChar c : text)
            if (c.unicode() >= 0x80) narrow = false;
        // Only pure ASCII is stored one byte per character; a single character from 0x80 up makes
        // the whole text UTF-16. "abc" takes 3 bytes, "é" takes 2 with wide set, and cfText halves
        // that count again.
        slot->wide = !narrow;
        if (narrow) slot->bytes = text.toLatin1();
        else slot->bytes = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    }
    return slot.get();
}

QString ProviderBase::cfText(Ptr string) {
    if (!string) return {};
    const auto* s = static_cast<const CFStringData*>(string);
    if (s->wide)
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(s->bytes.constData()), s->bytes.size() / 2);
    return QString::fromLatin1(s->bytes);
}

namespace {
// One count for every provider of the process: a handle kept past its provider's time (a
// device record let go after the provider was replaced) then names nothing in the next one,
// instead of closing or disconnecting what that one gave out under the same number.
std::atomic<std::uintptr_t> g_lastHandle{0x1000};
}  // namespace

// fetch_add returns the count before the step, so 0x10 is added again: the first handle is 0x1010,
// the next 0x1020. The count is atomic because each provider locks only its own mutex.
Ptr ProviderBase::newHandle() { return reinterpret_cast<Ptr>(g_lastHandle.fetch_add(0x10) + 0x10); }

Ptr ProviderBase::openKeyValues(KeyValues pairs) {
    Ptr h = newHandle();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    iterators_[h] = Iterator{std::move(pairs), 0};
    return h;
}

std::int32_t ProviderBase::readKeyValue(Ptr iterator, const char** key, const char** value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = iterators_.find(iterator);
    if (it == iterators_.end() || !key || !value) return ErrInvalidArgument;
    Iterator& i = it->second;
    if (i.pos >= i.pairs.size()) {
        // The end: no more pairs, told by empty pointers.
        *key = nullptr;
        *value = nullptr;
        return 0;
    }
    *key = i.pairs[i.pos].first.constData();
    *value = i.pairs[i.pos].second.constData();
    // The pointers handed out lead into the stored pairs, so they hold only until closeKeyValues.
    // With two pairs, calls one and two return them; the third and later ones return null pointers
    // with code 0.
    ++i.pos;
    return 0;
}

std::int32_t ProviderBase::closeKeyValues(Ptr iterator) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return iterators_.erase(iterator) ? 0 : ErrInvalidArgument;
}

int ProviderBase::openIteratorCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return int(iterators_.size());
}

Ptr ProviderBase::addConnection(std::shared_ptr<AfcConnection> connection) {
    Ptr h = newHandle();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connections_[h] = std::move(connection);
    return h;
}

std::shared_ptr<ProviderBase::AfcConnection> ProviderBase::findConnection(Ptr handle) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : it->second;
}

int ProviderBase::connectionCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return int(connections_.size());
}

Ptr ProviderBase::openDirectory(Ptr connection) {
    Ptr d = newHandle();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    directories_[d] = connection;
    return d;
}

}  // namespace MobileDevice
