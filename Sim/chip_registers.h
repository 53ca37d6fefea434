// The shape of a chip model's register table: every register the model knows,
// with its address, reset value and access, listed once per chip.
#pragma once

#include <cstdint>

namespace sim {

enum class Access : uint8_t {
  ReadWrite,
  ReadOnly,   // writes are ignored and noted
  WriteOnly,  // reads return 0
};

struct RegisterInfo {
  uint8_t bank;  // 0 for chips without banks
  uint8_t address;
  const char *name;
  uint8_t reset;
  Access access;
};

}  // namespace sim
