/*
 * Multiplies and subtracts on unsigned copies of the operands, where overflow wraps, and sends
 * both division functions through one shared check before the operator runs.
 */
#include "calc/Int32Arithmetic.h"

#include <limits>

#include "rtl/SysUtils.h"

namespace {

void CheckDivision(std::int32_t a, std::int32_t b) {
    if (b == 0) {
        throw EDivByZero();
    }
    // The quotient would be 2147483648, one above the largest value, and C++ leaves % as undefined
    // as / for this pair.
    if (a == std::numeric_limits<std::int32_t>::min() && b == -1) {
        throw EIntOverflow();
    }
}

} // namespace

std::int32_t WrapMul(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

std::int32_t WrapSub(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t Quotient(std::int32_t a, std::int32_t b) {
    CheckDivision(a, b);
    return a / b;
}

std::int32_t Remainder(std::int32_t a, std::int32_t b) {
    CheckDivision(a, b);
    return a % b;
}
