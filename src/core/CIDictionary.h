#pragma once
// Text-keyed dictionary whose keys ignore letter case and which keeps insertion order.
// Every text-keyed Dictionary of the program is one of these. The key as first stored
// is kept for iteration. Not thread-safe: callers lock or hand over once.
#include <QHash>
#include <QString>
#include <list>
#include <optional>
#include <utility>

#include "core/TextCI.h"

template <class V>
class CIDictionary {
public:
    struct Entry {
        QString key;
        V value;
    };
    using iterator = typename std::list<Entry>::iterator;
    using const_iterator = typename std::list<Entry>::const_iterator;

    CIDictionary() = default;
    CIDictionary(const CIDictionary& o) { for (const auto& e : o.entries_) insert(e.key, e.value); }
    CIDictionary& operator=(const CIDictionary& o) {
        if (this != &o) {
            clear();
            for (const auto& e : o.entries_) insert(e.key, e.value);
        }
        return *this;
    }
    CIDictionary(CIDictionary&&) noexcept = default;
    CIDictionary& operator=(CIDictionary&&) noexcept = default;

    // Sets the value of `key`; a new key goes to the end, an existing one keeps its place.
    void insert(const QString& key, V value) {
        const TextCI::Key f{key};
        auto it = index_.find(f);
        if (it != index_.end()) {
            it.value()->value = std::move(value);
            return;
        }
        entries_.push_back(Entry{key, std::move(value)});
        index_.insert(f, std::prev(entries_.end()));
    }

    bool hasKey(const QString& key) const { return index_.contains(TextCI::Key{key}); }
    bool contains(const QString& key) const { return hasKey(key); }

    // The value of `key`, or `fallback` when absent.
    V value(const QString& key, V fallback = V()) const {
        auto it = index_.find(TextCI::Key{key});
        return it == index_.end() ? fallback : it.value()->value;
    }

    V* find(const QString& key) {
        auto it = index_.find(TextCI::Key{key});
        return it == index_.end() ? nullptr : &it.value()->value;
    }
    const V* find(const QString& key) const {
        auto it = index_.find(TextCI::Key{key});
        return it == index_.end() ? nullptr : &it.value()->value;
    }

    bool remove(const QString& key) {
        auto it = index_.find(TextCI::Key{key});
        if (it == index_.end()) return false;
        entries_.erase(it.value());
        index_.erase(it);
        return true;
    }

    void clear() {
        entries_.clear();
        index_.clear();
    }

    qsizetype count() const { return static_cast<qsizetype>(entries_.size()); }
    bool isEmpty() const { return entries_.empty(); }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

private:
    std::list<Entry> entries_;
    QHash<TextCI::Key, iterator> index_;
};
