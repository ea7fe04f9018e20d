#pragma once
// What every provider of ours shares: the registry of functions by name, interned
// constant strings, AFC key/value iterators and the handles of AFC connections and of
// the folders opened on them.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

#include "platform/mobiledevice/MobileDeviceApi.h"

namespace MobileDevice {

using KeyValues = QList<QPair<QByteArray, QByteArray>>;

class ProviderBase : public Provider {
public:
    std::any function(const QString& library, const QString& name) const override;

    // The string object of a text; the same text gives the same object for the
    // provider's lifetime, so callers never release one.
    Ptr cfString(const QString& text);
    static QString cfText(Ptr string);

protected:
    ProviderBase();
    template <class Sig>
    void add(const QString& library, const QString& name, std::function<Sig> fn) {
        registry_[library + QLatin1Char('\n') + name] = std::any(std::move(fn));
    }
    void remove(const QString& library, const QString& name) { registry_.erase(library + QLatin1Char('\n') + name); }

    // A fresh opaque handle value (never 0, never reused, unique across the providers of
    // the process).
    Ptr newHandle();

    // Key/value iterators: the pairs are held until the iterator is closed.
    Ptr openKeyValues(KeyValues pairs);
    std::int32_t readKeyValue(Ptr iterator, const char** key, const char** value);
    std::int32_t closeKeyValues(Ptr iterator);
    int openIteratorCount() const;

    // What a provider keeps for one AFC connection.
    struct AfcConnection {
        virtual ~AfcConnection() = default;
    };
    // Gives the connection a fresh handle; it is held until AFCConnectionClose.
    Ptr addConnection(std::shared_ptr<AfcConnection> connection);
    // The connection of a handle as the provider made it, or nullptr.
    template <class C>
    std::shared_ptr<C> connectionOf(Ptr handle) const {
        return std::static_pointer_cast<C>(findConnection(handle));
    }
    int connectionCount() const;
    // Called under the lock as a connection closes, before its handle is forgotten.
    virtual void connectionClosing(Ptr connection) {}
    // A fresh handle for a folder opened on a connection; AFCDirectoryClose forgets it.
    Ptr openDirectory(Ptr connection);

    mutable std::recursive_mutex mutex_;

private:
    std::map<QString, std::any> registry_;
    QHash<QString, std::shared_ptr<CFStringData>> strings_;
    struct Iterator {
        KeyValues pairs;
        int pos = 0;
    };
    std::map<Ptr, Iterator> iterators_;
    std::shared_ptr<AfcConnection> findConnection(Ptr handle) const;
    std::map<Ptr, std::shared_ptr<AfcConnection>> connections_;
    std::map<Ptr, Ptr> directories_;  // folder -> connection
};

}  // namespace MobileDevice
