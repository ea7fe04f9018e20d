#pragma once
// Text-keyed dictionary whose keys ignore letter case and which keeps insertion order.
// Every text-keyed Dictionary of the program is one of these. The key as first stored
// is kept for iteration. Not thread-safe: callers lock or hand over once.
//
// Entries sit in one array in insertion order; an open-addressing table of positions
// finds them. A device's dictionaries hold tens of thousands of entries, so an entry
// costs no allocation of its own and a look-up compares texts only on a hash match.
// Pointers from find() and iterators stay valid until the next insert or remove.
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/TextCI.h"
#include "core/CompactText.h"

// A key looked up in many dictionaries: its text and case-folded hash made once.
class CIKey {
public:
    explicit CIKey(QString text)
        : text_(std::move(text)), hash_(fold(TextCI::foldedHash(text_, TextCI::processSeed()))) {}
    const QString& text() const { return text_; }
    quint32 hash() const { return hash_; }
    static quint32 fold(size_t h) { return static_cast<quint32>(h ^ (static_cast<quint64>(h) >> 32)); }

private:
    QString text_;
    quint32 hash_;
};

template <class V>
class CIDictionary {
public:
    struct Entry {
        CompactText key;  // 8 bytes: a device's item tables hold one per track
        V value;
    };

private:
    using Hash = quint32;
    struct Node {
        Entry entry;
        Hash hash = 0;
        bool live = true;
    };

public:
    template <bool Const>
    class Iter {
    public:
        using Nodes = std::conditional_t<Const, const std::vector<Node>, std::vector<Node>>;
        using reference = std::conditional_t<Const, const Entry&, Entry&>;
        using pointer = std::conditional_t<Const, const Entry*, Entry*>;
        Iter(Nodes* nodes, size_t at) : nodes_(nodes), at_(at) { skipRemoved(); }
        reference operator*() const { return (*nodes_)[at_].entry; }
        pointer operator->() const { return &(*nodes_)[at_].entry; }
        Iter& operator++() {
            ++at_;
            skipRemoved();
            return *this;
        }
        bool operator==(const Iter& o) const { return at_ == o.at_; }
        bool operator!=(const Iter& o) const { return at_ != o.at_; }

    private:
        void skipRemoved() {
            while (at_ < nodes_->size() && !(*nodes_)[at_].live) ++at_;
        }
        Nodes* nodes_;
        size_t at_;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    CIDictionary() = default;
    CIDictionary(const CIDictionary&) = default;
    CIDictionary& operator=(const CIDictionary&) = default;
    CIDictionary(CIDictionary&& o) noexcept { swap(o); }
    CIDictionary& operator=(CIDictionary&& o) noexcept {
        if (this != &o) {
            CIDictionary gone;
            gone.swap(o);
            swap(gone);
        }
        return *this;
    }
    void swap(CIDictionary& o) noexcept {
        nodes_.swap(o.nodes_);
        slots_.swap(o.slots_);
        std::swap(shift_, o.shift_);
        std::swap(tombs_, o.tombs_);
        std::swap(removed_, o.removed_);
    }

    // Sets the value of `key`; a new key goes to the end, an existing one keeps its place.
    void insert(const QString& key, V value) {
        const Hash hash = hashOf(key);
        const Probe p = probe(key, hash);
        if (p.found != kNone) {
            nodes_[p.found].entry.value = std::move(value);
            return;
        }
        if ((static_cast<size_t>(count()) + 1 + tombs_) * 2 > slots_.size()) {
            rebuild(static_cast<size_t>(count()) + 1);
            insert(key, std::move(value));
            return;
        }
        nodes_.push_back(Node{Entry{key, std::move(value)}, hash, true});
        slots_[p.freeSlot] = static_cast<quint32>(nodes_.size());
        if (p.reusesTomb) --tombs_;
    }

    // Room for `n` keys without growing.
    void reserve(qsizetype n) {
        if (n <= 0) return;
        nodes_.reserve(static_cast<size_t>(n));
        if (static_cast<size_t>(n) * 2 > slots_.size()) rebuild(static_cast<size_t>(n));
    }

    bool hasKey(const QString& key) const { return findNode(key) != kNone; }
    bool contains(const QString& key) const { return hasKey(key); }
    bool contains(const CIKey& key) const { return !slots_.empty() && probe(key.text(), key.hash()).found != kNone; }

    // The value of `key`, or `fallback` when absent.
    V value(const QString& key, V fallback = V()) const {
        const size_t at = findNode(key);
        return at == kNone ? fallback : nodes_[at].entry.value;
    }

    V* find(const QString& key) {
        const size_t at = findNode(key);
        return at == kNone ? nullptr : &nodes_[at].entry.value;
    }
    const V* find(const QString& key) const {
        const size_t at = findNode(key);
        return at == kNone ? nullptr : &nodes_[at].entry.value;
    }

    bool remove(const QString& key) {
        const Probe p = probe(key, hashOf(key));
        if (p.found == kNone) return false;
        Node& node = nodes_[p.found];
        node.live = false;
        node.entry = Entry{};  // releases the value now
        slots_[p.foundSlot] = kTomb;
        ++tombs_;
        ++removed_;
        // Removed entries still take their place in the array; past half, close the gaps.
        if (removed_ > 16 && removed_ * 2 > nodes_.size()) rebuild(static_cast<size_t>(count()));
        return true;
    }

    void clear() {
        nodes_.clear();
        slots_.clear();
        tombs_ = 0;
        removed_ = 0;
    }

    qsizetype count() const { return static_cast<qsizetype>(nodes_.size() - removed_); }
    bool isEmpty() const { return count() == 0; }

    iterator begin() { return iterator(&nodes_, 0); }
    iterator end() { return iterator(&nodes_, nodes_.size()); }
    const_iterator begin() const { return const_iterator(&nodes_, 0); }
    const_iterator end() const { return const_iterator(&nodes_, nodes_.size()); }

private:
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr quint32 kEmpty = 0;             // slots hold node index + 1
    static constexpr quint32 kTomb = UINT32_MAX;     // a removed key: probing goes on past it

    struct Probe {
        size_t found = kNone;      // node index of the key
        size_t foundSlot = 0;
        size_t freeSlot = 0;       // where the key would go
        bool reusesTomb = false;
    };

    static Hash hashOf(const QString& key) { return CIKey::fold(TextCI::foldedHash(key, TextCI::processSeed())); }

    // Table position of a hash: the high bits of a Fibonacci product, which mixes the
    // low-order bits the text hash leaves alike for keys such as "10001" and "10002".
    size_t home(Hash hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_); }

    Probe probe(const QString& key, Hash hash) const {
        Probe p;
        if (slots_.empty()) return p;
        const size_t mask = slots_.size() - 1;
        bool haveFree = false;
        for (size_t i = home(hash);; i = (i + 1) & mask) {
            const quint32 s = slots_[i];
            if (s == kEmpty) {
                if (!haveFree) p.freeSlot = i;
                return p;
            }
            if (s == kTomb) {
                if (!haveFree) {
                    haveFree = true;
                    p.freeSlot = i;
                    p.reusesTomb = true;
                }
                continue;
            }
            const Node& node = nodes_[s - 1];
            if (node.hash == hash && TextCI::equals(node.entry.key.view(), QStringView(key))) {
                p.found = s - 1;
                p.foundSlot = i;
                return p;
            }
        }
    }

    size_t findNode(const QString& key) const { return slots_.empty() ? kNone : probe(key, hashOf(key)).found; }

    // Drops removed entries and makes a table for `wanted` keys at no more than 3/8 load:
    // the table fills to half before the next rebuild, so a dictionary that keeps its
    // size while keys come and go rebuilds only every size/8 changes, not on each.
    // Everything that can fail comes before the first change.
    void rebuild(size_t wanted) {
        size_t size = 16;
        unsigned bits = 4;
        while (size * 3 < wanted * 8) {
            size *= 2;
            ++bits;
        }
        std::vector<quint32> table(size, kEmpty);
        if (removed_) {
            std::vector<Node> kept;
            kept.reserve(std::max(wanted, nodes_.size() - removed_));
            for (Node& n : nodes_)
                if (n.live) kept.push_back(std::move(n));
            nodes_.swap(kept);
            removed_ = 0;
        }
        shift_ = 64 - bits;
        const size_t mask = size - 1;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            size_t i = home(nodes_[n].hash);
            while (table[i] != kEmpty) i = (i + 1) & mask;
            table[i] = static_cast<quint32>(n + 1);
        }
        slots_.swap(table);
        tombs_ = 0;
    }

    std::vector<Node> nodes_;
    std::vector<quint32> slots_;
    unsigned shift_ = 60;
    size_t tombs_ = 0;    // removed keys still marking table slots
    size_t removed_ = 0;  // removed entries still holding their place in nodes_
};
