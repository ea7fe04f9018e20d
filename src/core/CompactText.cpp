#include "core/CompactText.h"

#include <atomic>

// A shared, never-changed QString for a text no other form of the word can hold.
struct CompactText::Box {
    QAtomicInt ref{1};
    const QString text;
};

namespace {
using Block = QTypedArrayData<char16_t>;

// The word's forms, told apart by its low bits:
//   ..1  raw characters (not in a block: literals, raw data) with the length on top;
//   .00  a block with the length on top;
//   010  a block its text fills, by its full address (the block gives the length);
//   110  a box, by its full address.
constexpr quintptr kRawTag = 1;
constexpr quintptr kWholeTag = 2;
constexpr quintptr kBoxTag = 6;
constexpr quintptr kFullTagMask = 7;

constexpr int kSizeShift = 48;
constexpr quintptr kAddressMask = (quintptr(1) << kSizeShift) - 1;
// In the length bits: the text fills its whole block (and is that long or longer).
constexpr quintptr kWholeBlock = 0xFFFF;

static_assert(sizeof(quintptr) == 8, "CompactText packs a length into a 64-bit word");

std::atomic<bool> g_noAddressFits{false};

bool isRaw(quintptr bits) { return bits & kRawTag; }
bool isBox(quintptr bits) { return (bits & kFullTagMask) == kBoxTag; }
bool isWhole(quintptr bits) { return (bits & kFullTagMask) == kWholeTag; }

// Whether the word can hold `p` beside the length and a tag in the bits `alignment` leaves.
bool fits(const void* p, quintptr alignment) {
    const quintptr a = reinterpret_cast<quintptr>(p);
    return (a & ~kAddressMask) == 0 && (a & (alignment - 1)) == 0 &&
           !g_noAddressFits.load(std::memory_order_relaxed);
}

Block* blockOf(quintptr bits) {
    return reinterpret_cast<Block*>(isWhole(bits) ? bits & ~kFullTagMask : bits & kAddressMask);
}
const char16_t* rawOf(quintptr bits) { return reinterpret_cast<const char16_t*>(bits & kAddressMask & ~kRawTag); }
quintptr lengthField(quintptr bits) { return bits >> kSizeShift; }
char16_t* startOf(Block* d) { return Block::dataStart(d, alignof(Block::AlignmentDummy)); }

Block* blockOf(const QString& text) { return const_cast<QString::DataPointer&>(text.data_ptr()).d_ptr(); }
bool startsItsBlock(const QString& text) { return text.data_ptr().freeSpaceAtBegin() == 0; }
bool fillsItsBlock(const QString& text) {
    const Block* d = blockOf(text);
    return d && startsItsBlock(text) && text.size() == d->constAllocatedCapacity();
}

// Whether the length bits describe the text: it starts its block, and its length fits the
// length bits or is the block's; or it is in no block and short.
bool describable(const QString& text) {
    if (static_cast<quintptr>(text.size()) < kWholeBlock) return !blockOf(text) || startsItsBlock(text);
    return fillsItsBlock(text);
}

// A copy that fills its own block (an empty text has none).
QString exactCopy(const QString& text) { return QString(text.constData(), text.size()); }
}  // namespace

void CompactText::pretendNoAddressFits(bool on) noexcept { g_noAddressFits.store(on); }

void CompactText::adopt(const QString& text) {
    bits_ = 0;
    if (text.isNull()) return;
    // Texts the length bits cannot describe are copied: that also frees spare room.
    QString copy;
    if (!describable(text)) copy = exactCopy(text);
    const QString* kept = copy.isNull() ? &text : &copy;
    const quintptr n = static_cast<quintptr>(kept->size());
    if (Block* d = blockOf(*kept)) {
        if (fits(d, 4)) {
            d->ref();
            bits_ = reinterpret_cast<quintptr>(d) | ((n < kWholeBlock ? n : kWholeBlock) << kSizeShift);
            return;
        }
    } else if (fits(kept->constData(), 2)) {
        // Characters outside any block live as long as the QString promised they would.
        bits_ = reinterpret_cast<quintptr>(kept->constData()) | kRawTag | (n << kSizeShift);
        return;
    }
    // The address does not fit beside the length (a larger address space, tagged
    // pointers): a block the text fills is held by its full address, so pooled texts
    // stay shared and cost nothing more.
    if (!fillsItsBlock(*kept) && copy.isNull()) {
        copy = exactCopy(text);
        kept = &copy;
    }
    Block* d = blockOf(*kept);
    if (d && fillsItsBlock(*kept) && (reinterpret_cast<quintptr>(d) & kFullTagMask) == 0) {
        d->ref();
        bits_ = reinterpret_cast<quintptr>(d) | kWholeTag;
        return;
    }
    static_assert(alignof(Box) > kFullTagMask, "a box's address leaves the tag bits free");
    bits_ = reinterpret_cast<quintptr>(new Box{1, *kept}) | kBoxTag;
}

CompactText::Box* CompactText::box() const noexcept { return reinterpret_cast<Box*>(bits_ & ~kFullTagMask); }

void CompactText::retain() const noexcept {
    if (!bits_ || isRaw(bits_)) return;
    if (isBox(bits_)) box()->ref.ref();
    else blockOf(bits_)->ref();
}

void CompactText::release() noexcept {
    if (!bits_ || isRaw(bits_)) return;
    if (isBox(bits_)) {
        Box* b = box();
        if (!b->ref.deref()) delete b;
    } else {
        Block* d = blockOf(bits_);
        if (!d->deref()) Block::deallocate(d);
    }
    bits_ = 0;
}

qsizetype CompactText::size() const noexcept {
    if (!bits_) return 0;
    if (isRaw(bits_)) return static_cast<qsizetype>(lengthField(bits_));
    if (isBox(bits_)) return box()->text.size();
    if (isWhole(bits_) || lengthField(bits_) == kWholeBlock) return blockOf(bits_)->constAllocatedCapacity();
    return static_cast<qsizetype>(lengthField(bits_));
}

const char16_t* CompactText::chars() const noexcept {
    if (!bits_) return u"";
    if (isRaw(bits_)) return rawOf(bits_);
    if (isBox(bits_)) return reinterpret_cast<const char16_t*>(box()->text.constData());
    return startOf(blockOf(bits_));
}

QString CompactText::toString() const {
    if (!bits_) return QString();
    if (isRaw(bits_)) return QString(QString::DataPointer(nullptr, const_cast<char16_t*>(rawOf(bits_)), size()));
    if (isBox(bits_)) return box()->text;
    Block* d = blockOf(bits_);
    d->ref();
    return QString(QString::DataPointer(d, startOf(d), size()));
}
