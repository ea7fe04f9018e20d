#include "core/CompactText.h"

#include <atomic>

// A shared, never-changed QString for a text whose address the word cannot hold.
struct CompactText::Box {
    QAtomicInt ref{1};
    const QString text;
};

namespace {
using Block = QTypedArrayData<char16_t>;

// The word's forms, told apart by its low bits: a block (00; blocks are at least
// 4-aligned), raw characters (x1; characters are 2-aligned) or a box (10).
constexpr quintptr kRawTag = 1;  // the characters are not in a block (literals, raw data)
constexpr quintptr kBoxTag = 2;
constexpr quintptr kTagMask = 3;

constexpr int kSizeShift = 48;
constexpr quintptr kAddressMask = (quintptr(1) << kSizeShift) - 1;
// In the length bits: the text fills its whole block (and is that long or longer).
constexpr quintptr kWholeBlock = 0xFFFF;

static_assert(sizeof(quintptr) == 8, "CompactText packs a length into a 64-bit word");

std::atomic<bool> g_boxedForTesting{false};

bool isBox(quintptr bits) { return (bits & kTagMask) == kBoxTag; }

// Whether the word can hold `p` beside the length and a tag in the bits `alignment` leaves.
bool fits(const void* p, quintptr alignment) {
    const quintptr a = reinterpret_cast<quintptr>(p);
    return (a & ~kAddressMask) == 0 && (a & (alignment - 1)) == 0 &&
           !g_boxedForTesting.load(std::memory_order_relaxed);
}

Block* blockOf(quintptr bits) { return reinterpret_cast<Block*>(bits & kAddressMask); }
const char16_t* rawOf(quintptr bits) { return reinterpret_cast<const char16_t*>(bits & kAddressMask & ~kRawTag); }
quintptr lengthField(quintptr bits) { return bits >> kSizeShift; }
char16_t* startOf(Block* d) { return Block::dataStart(d, alignof(Block::AlignmentDummy)); }

// Whether the packed form describes the text: it starts its block, and its length fits
// the length bits or is the block's; or it is in no block and short.
bool describable(const QString::DataPointer& dp) {
    const bool shortText = static_cast<quintptr>(dp.size) < kWholeBlock;
    const Block* d = const_cast<QString::DataPointer&>(dp).d_ptr();
    if (!d) return shortText;
    return dp.freeSpaceAtBegin() == 0 && (shortText || dp.size == d->constAllocatedCapacity());
}
}  // namespace

void CompactText::setBoxedForTesting(bool on) noexcept { g_boxedForTesting.store(on); }

void CompactText::adopt(const QString& text) {
    bits_ = 0;
    if (text.isNull()) return;
    // An exact copy when the word could not describe the text: it starts its block, and
    // the block is as long as the text.
    QString copy;
    if (!describable(text.data_ptr())) copy = QString(text.constData(), text.size());
    const QString& kept = copy.isNull() ? text : copy;
    const QString::DataPointer& dp = kept.data_ptr();
    if (describable(dp)) {
        const quintptr n = static_cast<quintptr>(dp.size);
        if (Block* d = const_cast<QString::DataPointer&>(dp).d_ptr()) {
            if (fits(d, 4)) {
                d->ref();
                bits_ = reinterpret_cast<quintptr>(d) | ((n < kWholeBlock ? n : kWholeBlock) << kSizeShift);
                return;
            }
        } else if (fits(dp.data(), 2)) {
            // Characters outside any block live as long as the QString promised they would.
            bits_ = reinterpret_cast<quintptr>(dp.data()) | kRawTag | (n << kSizeShift);
            return;
        }
    }
    static_assert(alignof(Box) >= 4, "a box's address leaves the tag bits free");
    bits_ = reinterpret_cast<quintptr>(new Box{1, kept}) | kBoxTag;
}

CompactText::Box* CompactText::box() const noexcept { return reinterpret_cast<Box*>(bits_ & ~kTagMask); }

void CompactText::retain() const noexcept {
    if (!bits_ || (bits_ & kRawTag)) return;
    if (isBox(bits_)) box()->ref.ref();
    else blockOf(bits_)->ref();
}

void CompactText::release() noexcept {
    if (!bits_ || (bits_ & kRawTag)) return;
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
    if (isBox(bits_)) return box()->text.size();
    const quintptr field = lengthField(bits_);
    if (!(bits_ & kRawTag) && field == kWholeBlock) return blockOf(bits_)->constAllocatedCapacity();
    return static_cast<qsizetype>(field);
}

const char16_t* CompactText::chars() const noexcept {
    if (!bits_) return u"";
    if (bits_ & kRawTag) return rawOf(bits_);
    if (isBox(bits_)) return reinterpret_cast<const char16_t*>(box()->text.constData());
    return startOf(blockOf(bits_));
}

QString CompactText::toString() const {
    if (!bits_) return QString();
    if (bits_ & kRawTag)
        return QString(QString::DataPointer(nullptr, const_cast<char16_t*>(rawOf(bits_)), size()));
    if (isBox(bits_)) return box()->text;
    Block* d = blockOf(bits_);
    d->ref();
    return QString(QString::DataPointer(d, startOf(d), size()));
}
