#include "seconds.h"

#include <algorithm>
#include <cstddef>

namespace cli {

// Only plain decimals ("2", "0.25", ".5"): no sign, spaces, exponent or hex, so
// that every time on the command line reads the same way.
bool parse_seconds(std::string_view text, uint64_t &out) {
  // Read digit by digit to the nanosecond, so that any length of digits reads
  // exactly (a double would refuse a value below its smallest normal number).
  const std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto digits = [](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(whole) || !digits(fraction) || whole.size() + fraction.size() == 0) return false;
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  constexpr std::size_t kMaxWholeDigits = 10;  // kMaxSeconds has ten digits
  if (whole.size() > kMaxWholeDigits) return false;
  uint64_t seconds = 0;
  for (char c : whole) seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
  uint64_t ns = seconds * 1'000'000'000;
  uint64_t scale = 100'000'000;
  for (std::size_t i = 0; i < fraction.size() && i < 9; ++i, scale /= 10)
    ns += static_cast<uint64_t>(fraction[i] - '0') * scale;
  // The tenth decimal rounds half up.
  if (fraction.size() > 9 && fraction[9] >= '5') ns += 1;
  if (ns > static_cast<uint64_t>(kMaxSeconds) * 1'000'000'000) return false;
  out = ns;
  return true;
}

}  // namespace cli
