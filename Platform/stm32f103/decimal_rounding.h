// Correct rounding of a double to a few decimal places, for the console's %f
// conversions. The C library's formatter rounds twice when a value lies just
// under half a unit of the last place printed and has no digit before it
// (0.0047 printed as "0.01" with two decimals, 0.048 as "0.1" with one). The
// console hands it values rounded here instead, whose digits past the last
// place are all but zero, so that every %f shows the correctly rounded value
// (to nearest, ties to even, on the exact binary value), as C requires.
#pragma once

#include <bit>
#include <cstdint>

namespace decimal_rounding {

// Decimal places handled: the value times 10^places must fit 64 bits exactly.
inline constexpr int kMaxPlaces = 3;
// At and beyond this magnitude the value goes to the formatter unchanged: its
// digits after the decimal point are too coarse for the fault to arise.
inline constexpr double kMaxMagnitude = 1099511627776.0;  // 2^40

// The double nearest to value rounded to places decimals; value itself when
// places is outside 0..kMaxPlaces, for zero, infinities, NaN, and magnitudes
// of at least kMaxMagnitude. The sign is kept (-0.004 gives -0.0).
constexpr double round_to_places(double value, int places) {
  if (places < 0 || places > kMaxPlaces || !(value < kMaxMagnitude && value > -kMaxMagnitude) || value == 0.0) {
    return value;  // NaN fails both comparisons
  }
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0u;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FFu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1u);
  // value = mantissa * 2^exponent exactly.
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  if (exponent >= 0) {
    return value;  // an integer: nothing after the decimal point
  }
  std::uint64_t scale = 1;
  for (int i = 0; i < places; ++i) {
    scale *= 10u;
  }
  const std::uint64_t scaled = mantissa * scale;  // < 2^53 * 1000 < 2^63
  const int shift = -exponent;
  std::uint64_t units = 0;  // |value| * 10^places, rounded
  if (shift < 64) {
    units = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1u);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (units & 1u) != 0u)) {
      ++units;
    }
  }
  // Below 2^40 * 1000 < 2^53, so units is exact as a double; one division rounds.
  const double magnitude = static_cast<double>(units) / static_cast<double>(scale);
  return negative ? -magnitude : magnitude;
}

}  // namespace decimal_rounding
