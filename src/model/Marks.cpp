/*
 * Hashes an address to one of 64 mutexes; unrelated marks can share one, so never hold two.
 */
#include "model/Marks.h"

#include <array>
#include <cstdint>

namespace Marks {

std::mutex& stripeFor(const void* address) {
    static std::array<std::mutex, 64> stripes;
    auto a = reinterpret_cast<std::uintptr_t>(address);
    a ^= a >> 17;
    a *= 0x9E3779B97F4A7C15ull;
    return stripes[(a >> 58) & 63];
}

}  // namespace Marks
