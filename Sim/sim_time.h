// Simulated time: nanoseconds since power-on, the unit every model, board and
// run counts in.
#pragma once

#include <cstdint>

namespace sim {

using Nanos = uint64_t;
inline constexpr Nanos kNsPerUs = 1'000;
inline constexpr Nanos kNsPerMs = 1'000'000;
inline constexpr Nanos kNsPerS = 1'000'000'000;

}  // namespace sim
