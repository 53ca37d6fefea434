// What only the emulator's tests ask of the emulated board: behaviour that no
// program sets, handed to the machine by the tests that build one
// (Machine(config, hooks)); a machine without them runs as a board does.
#pragma once

#include "sim_time.h"

namespace emu {

struct TestHooks {
  // An interrupt this long comes with every read of I2C1's SR2 that starts a
  // reception (ADDR cleared): the core goes on that much later, right after
  // the read, or once PRIMASK is clear if it is set then. 0: none.
  sim::Nanos interrupt_at_reception = 0;
  // false: every pass of every wait runs (stops are still found), to show
  // that skipping changes nothing.
  bool skip_idle = true;
  // I2C1's SR1 flags (SB, ADDR, BTF, RxNE, ...) that never show in [from,
  // until): a wait for one of them in that time must end on its time-out.
  uint32_t i2c_flags_never = 0;
  sim::Nanos i2c_flags_never_from = 0, i2c_flags_never_until = 0;
};

}  // namespace emu
