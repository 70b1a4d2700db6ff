// Signed 32-bit arithmetic with defined results: products and differences wrap modulo 2^32,
// divisions that cannot be done raise the platform's integer errors instead of trapping.
#pragma once

#include <cstdint>

/// Returns a × b modulo 2^32.
std::int32_t WrapMul(std::int32_t a, std::int32_t b) noexcept;
/// Returns a − b modulo 2^32.
std::int32_t WrapSub(std::int32_t a, std::int32_t b) noexcept;
/// Returns a / b truncated toward zero. Raises EDivByZero for b = 0 and EIntOverflow for
/// −2147483648 / −1.
std::int32_t Quotient(std::int32_t a, std::int32_t b);
/// Returns the remainder of a / b, with the sign of a. Raises as Quotient does, also for
/// −2147483648 rem −1, whose remainder alone would fit: the division itself cannot be done.
std::int32_t Remainder(std::int32_t a, std::int32_t b);
