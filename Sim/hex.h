// Hexadecimal text of a register address, value or byte, as every message of
// the simulated board, the host HAL, the emulator and the capture tools writes
// it: "0x" and the digits, zero-padded to the given width. Messages write
// upper-case digits; the image loader writes lower-case ones, as the
// toolchain's own listings (objdump, nm) show addresses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim {

enum class HexCase { Upper, Lower };

// value's digits alone, at least `digits` of them (more when the value needs
// them).
inline std::string hex_digits(uint64_t value, int digits, HexCase letters = HexCase::Upper) {
  char buf[24];
  std::snprintf(buf, sizeof buf, letters == HexCase::Upper ? "%0*llX" : "%0*llx", digits,
                static_cast<unsigned long long>(value));
  return buf;
}

// "0x" and value in `digits` hex digits (2 for a chip register or a byte, 8
// for a 32-bit word); more digits when the value needs them.
inline std::string hex(uint64_t value, int digits = 8, HexCase letters = HexCase::Upper) {
  return "0x" + hex_digits(value, digits, letters);
}

// text with every byte outside printable ASCII written as \xNN, so that a
// message quoting outside input is whole and harmless on a terminal.
inline std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      out += "\\x" + hex_digits(u, 2);
    }
  }
  return out;
}

}  // namespace sim
