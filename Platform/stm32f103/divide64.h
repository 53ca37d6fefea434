// 64-bit unsigned division by shift and subtract, for the compiler run-time's
// __udivmoddi4 (behind __aeabi_uldivmod and __aeabi_ldivmod): much smaller
// than the run-time's own, and the image divides 64-bit numbers only a few
// times per report.
#pragma once

#include <bit>
#include <cstdint>

namespace divide64 {

struct QuotientRemainder {
  std::uint64_t quotient;
  std::uint64_t remainder;
};

constexpr int leading_zeros(std::uint64_t v) {
  const auto high = static_cast<std::uint32_t>(v >> 32);
  return high != 0u ? std::countl_zero(high) : 32 + std::countl_zero(static_cast<std::uint32_t>(v));
}

// numerator / denominator and numerator % denominator. A zero denominator
// (which the run-time's callers catch before) gives all ones and the numerator.
constexpr QuotientRemainder divide(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0u) {
    return {~std::uint64_t{0}, numerator};
  }
  if (numerator < denominator) {
    return {0u, numerator};
  }
  if ((numerator >> 32) == 0u) {  // both fit 32 bits: the core's own division
    const auto n = static_cast<std::uint32_t>(numerator);
    const auto d = static_cast<std::uint32_t>(denominator);
    return {n / d, n % d};
  }
  const int shift = leading_zeros(denominator) - leading_zeros(numerator);
  std::uint64_t divisor = denominator << shift;
  std::uint64_t quotient = 0;
  for (int i = 0; i <= shift; ++i) {
    quotient <<= 1;
    if (numerator >= divisor) {
      numerator -= divisor;
      quotient |= 1u;
    }
    divisor >>= 1;
  }
  return {quotient, numerator};
}

}  // namespace divide64
