#pragma once
// Thread-safe holders for the marks that the copy worker writes while the main thread
// reads them (transfer and copy status, iTunes id, the copied sets). Metadata that is
// fixed once a reader has filled it stays a plain field.
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/TextCI.h"
#include "core/CompactText.h"

namespace Marks {
// A small table of locks shared by all text marks: one mutex per mark would cost
// 40 bytes per field on every one of tens of thousands of items.
std::mutex& stripeFor(const void* address);
}  // namespace Marks

// One text mark. Reads and writes are whole values under a lock, so a reader never sees
// a half-written QString.
class GuardedText {
public:
    GuardedText() = default;
    GuardedText(const QString& text) : value_(text) {}  // NOLINT: reads like a QString field
    GuardedText(const char* text) : value_(QString::fromUtf8(text)) {}
    GuardedText(const GuardedText& other) : value_(other.get()) {}
    GuardedText& operator=(const GuardedText& other) {
        if (this != &other) set(other.get());
        return *this;
    }
    GuardedText& operator=(const QString& text) {
        set(text);
        return *this;
    }
    GuardedText& operator=(const char* text) {
        set(QString::fromUtf8(text));
        return *this;
    }

    QString get() const {
        std::lock_guard<std::mutex> lock(Marks::stripeFor(this));
        return value_.toString();
    }
    operator QString() const { return get(); }  // NOLINT

    void set(const QString& text) {
        CompactText value(text);
        {
            std::lock_guard<std::mutex> lock(Marks::stripeFor(this));
            value_.swap(value);
        }
        // the old text is released here, outside the lock
    }

    bool isEmpty() const { return get().isEmpty(); }
    // Text equality of the program: without regard to letter case.
    bool equals(const QString& text) const { return TextCI::equals(get(), text); }

private:
    CompactText value_;  // 8 bytes: items and entries carry several marks each
};

// A presence set of shared objects (keyed by identity), with its own lock. The copy
// worker adds to it, the comparison's reset empties it, the main window counts it.
template <class T>
class GuardedSet {
public:
    GuardedSet() = default;
    GuardedSet(const GuardedSet&) = delete;
    GuardedSet& operator=(const GuardedSet&) = delete;

    void insert(const std::shared_ptr<T>& object) {
        if (!object) return;
        std::lock_guard<std::mutex> lock(mutex_);
        set_.insert(object.get(), object);
    }
    bool remove(const T* object) {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_.remove(object) > 0;
    }
    // Takes each of `objects` out under one hold of the lock: how many were in.
    size_t removeEach(const std::vector<const T*>& objects) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const T* object : objects) n += set_.remove(object) > 0 ? 1 : 0;
        return n;
    }
    bool contains(const T* object) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_.contains(object);
    }
    // Those of `objects` the set holds, under one hold of the lock: the smaller side walked.
    std::vector<const T*> heldOf(const std::unordered_set<const T*>& objects) const {
        std::vector<const T*> out;
        std::lock_guard<std::mutex> lock(mutex_);
        if (size_t(set_.size()) < objects.size()) {
            for (auto it = set_.cbegin(); it != set_.cend(); ++it)
                if (objects.count(it.key()) > 0) out.push_back(it.key());
        } else {
            for (const T* object : objects)
                if (set_.contains(object)) out.push_back(object);
        }
        return out;
    }
    void clear() {
        QHash<const T*, std::shared_ptr<T>> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(set_);
        }
    }
    // Puts `fresh` in place of the whole set in one step: a reader counts the old set or
    // the new one, never one half made.
    void assign(QHash<const T*, std::shared_ptr<T>> fresh) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            fresh.swap(set_);
        }
        // the old set goes here, outside the lock
    }
    qsizetype count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_.size();
    }
    bool isEmpty() const { return count() == 0; }
    std::vector<std::shared_ptr<T>> snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<T>> out;
        out.reserve(static_cast<size_t>(set_.size()));
        for (auto it = set_.cbegin(); it != set_.cend(); ++it) out.push_back(it.value());
        return out;
    }

private:
    mutable std::mutex mutex_;
    QHash<const T*, std::shared_ptr<T>> set_;
};
