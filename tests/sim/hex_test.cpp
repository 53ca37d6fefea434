// The hexadecimal text every message of the board, the HAL, the emulator and
// the capture tools shares.
#include <gtest/gtest.h>

#include "hex.h"

namespace {

using sim::HexCase;

TEST(Hex, PaddedToTheWidthAndWiderWhereTheValueNeedsIt) {
  struct Case {
    uint64_t value;
    int digits;
    HexCase letters;
    const char *text;
  };
  for (const Case &c : {
           Case{0x1A, 2, HexCase::Upper, "0x1A"},
           Case{0x0, 2, HexCase::Upper, "0x00"},
           Case{0x1A, 8, HexCase::Upper, "0x0000001A"},
           Case{0xFFFFFFFFu, 8, HexCase::Upper, "0xFFFFFFFF"},
           Case{0x123, 2, HexCase::Upper, "0x123"},
           Case{0xABCDEF, 8, HexCase::Lower, "0x00abcdef"},
           Case{0x1'0000'0000ull, 8, HexCase::Lower, "0x100000000"},
           Case{0x0, 1, HexCase::Lower, "0x0"},
           Case{0x1a, 1, HexCase::Lower, "0x1a"},
       }) {
    EXPECT_EQ(sim::hex(c.value, c.digits, c.letters), c.text);
    EXPECT_EQ("0x" + sim::hex_digits(c.value, c.digits, c.letters), c.text);
  }
  EXPECT_EQ(sim::hex(0x40021018u), "0x40021018") << "a 32-bit word by default";
}

}  // namespace
