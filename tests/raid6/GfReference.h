// GF(2^8) as RAID 6 defines it, a byte at a time, for tests to hold the product's vector
// loops against: a * b by shift and add, reducing x^8 by 0x11d. Slow on purpose.
#pragma once

#include <cstdint>

inline std::uint8_t ReferenceMultiply(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((b >> bit) & 1U) {
            product ^= x;
        }
        x <<= 1;
        if (x & 0x100U) {
            x ^= 0x11dU;
        }
    }
    return static_cast<std::uint8_t>(product);
}
