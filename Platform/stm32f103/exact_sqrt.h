// Correctly rounded double-precision square root by integer arithmetic: the
// root of the mantissa found bit by bit, rounded to nearest from the
// remainder. The result is the IEEE 754 square root, bit for bit what the C
// library's sqrt returns; it is smaller than the library's.
#pragma once

#include <bit>
#include <cstdint>

namespace exact_sqrt {

// The quiet NaN the core's soft-float division returns for 0 / 0, as the C
// library's sqrt does for a negative argument.
inline constexpr std::uint64_t kDefaultNaN = 0x7FF8'0000'0000'0000u;
inline constexpr std::uint64_t kQuietBit = 0x0008'0000'0000'0000u;

// sqrt(x) rounded to nearest. -0.0 gives -0.0, +inf gives +inf, a NaN its
// quiet form, a negative number the default NaN.
constexpr double square_root(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0u;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FFu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1u);
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  if (biased == 0x7FF && fraction != 0u) {
    return std::bit_cast<double>(bits | kQuietBit);
  }
  if ((bits << 1) == 0u) {
    return x;  // +0 or -0
  }
  if (negative) {
    return std::bit_cast<double>(kDefaultNaN);
  }
  if (biased == 0x7FF) {
    return x;  // +inf
  }
  // x = mantissa * 2^exponent, mantissa in [2^52, 2^53).
  std::uint64_t mantissa = biased == 0 ? fraction : fraction | kHidden;
  int exponent = (biased == 0 ? 1 : biased) - 1075;
  while ((mantissa & kHidden) == 0u) {  // subnormal
    mantissa <<= 1;
    --exponent;
  }
  if ((exponent & 1) != 0) {  // an even exponent halves exactly; mantissa in [2^52, 2^54)
    mantissa <<= 1;
    --exponent;
  }
  // root = floor(sqrt(mantissa * 2^52)), in [2^52, 2^53): two bits of the
  // radicand per bit of the root, from the top; the radicand's low 52 bits are zero.
  std::uint64_t root = 0;
  std::uint64_t remainder = 0;  // radicand so far - root^2, at most 2 * root
  for (int pair = 52; pair >= 0; --pair) {
    const int bit = 2 * pair - 52;
    const std::uint64_t two_bits = bit >= 0 ? (mantissa >> bit) & 3u : 0u;
    remainder = (remainder << 2) | two_bits;
    const std::uint64_t trial = (root << 2) | 1u;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1u;
    }
  }
  // sqrt lies above root + 1/2 exactly when remainder > root; it is never a tie.
  const std::uint64_t round_up = remainder > root ? 1u : 0u;
  const int result_exponent = (exponent - 52) / 2;  // exponent - 52 is even
  const auto result_biased = static_cast<std::uint64_t>(result_exponent + 52 + 1023);
  // A carry out of the mantissa raises the exponent, as it should.
  return std::bit_cast<double>((result_biased << 52) + (root - kHidden) + round_up);
}

}  // namespace exact_sqrt
