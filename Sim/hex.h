// Hexadecimal text of a register address or value, as every message of the
// simulated board, the host HAL and the emulator writes it: "0x" and upper-case
// digits, zero-padded to the given width.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// value in `digits` hex digits (2 for a chip register, 8 for a 32-bit word);
// more digits when the value needs them.
inline std::string hex(uint32_t value, int digits = 8) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(value));
  return buf;
}

}  // namespace sim
