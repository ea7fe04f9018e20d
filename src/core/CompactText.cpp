#include "core/CompactText.h"

namespace {
using Block = QTypedArrayData<char16_t>;

constexpr int kSizeShift = 48;
constexpr quintptr kAddressMask = (quintptr(1) << kSizeShift) - 1;
// In the length bits: the text fills its whole block (and is that long or longer).
constexpr quintptr kWholeBlock = 0xFFFF;
constexpr quintptr kRawTag = 1;  // the characters are not in a block (literals, raw data)

static_assert(sizeof(quintptr) == 8, "CompactText packs a length into a 64-bit word");

bool addressFits(const void* p) { return (reinterpret_cast<quintptr>(p) >> (kSizeShift - 1)) == 0; }

Block* blockOf(quintptr bits) { return reinterpret_cast<Block*>(bits & kAddressMask); }
const char16_t* rawOf(quintptr bits) { return reinterpret_cast<const char16_t*>(bits & kAddressMask & ~kRawTag); }
quintptr lengthField(quintptr bits) { return bits >> kSizeShift; }
char16_t* startOf(Block* d) { return Block::dataStart(d, alignof(Block::AlignmentDummy)); }
}  // namespace

void CompactText::adopt(const QString& text) {
    bits_ = 0;
    const QString::DataPointer& dp = text.data_ptr();
    const char16_t* p = dp.data();
    if (!p) return;  // null
    const qsizetype n = dp.size;
    Block* d = const_cast<QString::DataPointer&>(dp).d_ptr();
    if (d) {
        // Kept when it starts its block and its length fits the length bits or is the block's.
        const bool shortText = static_cast<quintptr>(n) < kWholeBlock;
        if (dp.freeSpaceAtBegin() == 0 && addressFits(d) && (shortText || n == d->constAllocatedCapacity())) {
            d->ref();
            bits_ = reinterpret_cast<quintptr>(d) | ((shortText ? static_cast<quintptr>(n) : kWholeBlock) << kSizeShift);
            return;
        }
    } else if (static_cast<quintptr>(n) < kWholeBlock && addressFits(p)) {
        // Characters outside any block live as long as the QString promised they would.
        bits_ = reinterpret_cast<quintptr>(p) | kRawTag | (static_cast<quintptr>(n) << kSizeShift);
        return;
    }
    // An exact copy: it starts its block, and the block is as long as the text.
    const QString copy(reinterpret_cast<const QChar*>(p), n);
    QString::DataPointer& cp = const_cast<QString::DataPointer&>(copy.data_ptr());
    Block* block = cp.d_ptr();
    if (!block || cp.freeSpaceAtBegin() != 0 || block->constAllocatedCapacity() != n || !addressFits(block))
        qFatal("CompactText: a copied text does not fill its own block");
    block->ref();
    const quintptr field = static_cast<quintptr>(n) < kWholeBlock ? static_cast<quintptr>(n) : kWholeBlock;
    bits_ = reinterpret_cast<quintptr>(block) | (field << kSizeShift);
}

void CompactText::retain() const noexcept {
    if (bits_ && !(bits_ & kRawTag)) blockOf(bits_)->ref();
}

void CompactText::release() noexcept {
    if (!bits_ || (bits_ & kRawTag)) return;
    Block* d = blockOf(bits_);
    if (!d->deref()) Block::deallocate(d);
    bits_ = 0;
}

qsizetype CompactText::size() const noexcept {
    if (!bits_) return 0;
    const quintptr field = lengthField(bits_);
    if (!(bits_ & kRawTag) && field == kWholeBlock) return blockOf(bits_)->constAllocatedCapacity();
    return static_cast<qsizetype>(field);
}

const char16_t* CompactText::chars() const noexcept {
    if (!bits_) return u"";
    if (bits_ & kRawTag) return rawOf(bits_);
    return startOf(blockOf(bits_));
}

QString CompactText::toString() const {
    if (!bits_) return QString();
    if (bits_ & kRawTag)
        return QString(QString::DataPointer(nullptr, const_cast<char16_t*>(rawOf(bits_)), size()));
    Block* d = blockOf(bits_);
    d->ref();
    return QString(QString::DataPointer(d, startOf(d), size()));
}
