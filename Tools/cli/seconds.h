// Seconds as every option and fault value writes them: plain decimal digits
// with an optional fraction ("2", "0.25", ".5"), at most kMaxSeconds, read into
// nanoseconds.
#pragma once

#include <cstdint>
#include <string_view>

namespace cli {

inline constexpr double kMaxSeconds = 1e9;

// Reads text into nanoseconds (rounded at the tenth decimal); false for
// anything else: a sign, spaces, an exponent, hex, more than kMaxSeconds.
bool parse_seconds(std::string_view text, uint64_t &out);

}  // namespace cli
