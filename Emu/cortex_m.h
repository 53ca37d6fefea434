// Facts of the Cortex-M3 core and the memory map that the machine's files
// share: xPSR fields, exception names, the flash range.
#pragma once

#include <cstdint>

#include "stm32f103xb.h"

namespace emu {

inline constexpr uint32_t kXpsrT = 1u << 24;     // Thumb state
inline constexpr uint32_t kXpsrAlign = 1u << 9;  // stacked xPSR only: the frame was padded to 8 bytes
inline constexpr uint32_t kIpsrMask = 0x1FFu;    // the current exception number

// "HardFault", "SysTick", ... ("IRQ" for device interrupts).
const char *exception_name(unsigned exc);

// Flash, at its own address or through the boot alias at 0.
inline bool in_flash(uint32_t a) {
  return (a >= stm32::FLASH_BASE && a < stm32::FLASH_BASE + stm32::FLASH_SIZE) || a < stm32::FLASH_SIZE;
}

}  // namespace emu
