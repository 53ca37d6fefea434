// What the host HAL's peripheral files (hal_cortex.cpp, hal_rcc.cpp,
// hal_gpio.cpp, hal_i2c.cpp, hal_uart.cpp) share. Each operation runs in
// virtual time over the simulated board through the microcontroller (mcu.h).
//
// The clock tree, divider, priority and baud-rate arithmetic is the chip's own
// (hal_arith.h), shared with the register-level HAL.
// Time-outs count whole ticks from the call's start, as the chip's HAL does:
// a wait gives up once more than Timeout ticks have passed.
#pragma once

#include <cstdint>

#include "mcu.h"

namespace host::detail {

// Arms SysTick for 1 ms at the present core clock, at the tick's priority
// (HAL_Init, and again on every clock change).
void init_tick(Mcu &m);

}  // namespace host::detail
