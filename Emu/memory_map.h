// The STM32F103xB's address space as the core reaches it, as one table: each
// region's base and size, what is there (memory, or the register model of a
// peripheral), the RCC enable bit that clocks it, and the interrupt
// controller's inputs its model's request lines are wired to. The machine maps
// and wires every region from this table and from nowhere else, the way an
// emulator describes a chip.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "peripheral.h"

namespace emu {

class Rcc;
class FlashInterface;
class Pwr;
class Afio;
class GpioPort;
class I2c1;
class Usart;
class SystemControl;

enum class RegionKind : uint8_t {
  Flash,         // the image, read and executed
  FlashAlias,    // flash again at 0 (BOOT0 = 0)
  Sram,          // read, written and executed
  SystemMemory,  // read only: the flash size and unique ID words
  Registers,     // a peripheral's register model
};

// Which RCC enable register clocks a peripheral.
enum class ClockGate : uint8_t { Always, Apb1, Apb2 };

struct MemoryRegion {
  std::string_view name;
  uint32_t base, size;
  RegionKind kind;
  Peripheral *model = nullptr;  // Registers
  ClockGate gate = ClockGate::Always;
  uint32_t gate_bit = 0;  // in APB1ENR or APB2ENR
  // The controller inputs of the model's request lines (line i: irqs[i]),
  // as many as irq_count.
  unsigned irq_count = 0;
  std::array<unsigned, Peripheral::kMaxLines> irqs{};
};

// The chip's register models, for the table.
struct ChipModels {
  Rcc *rcc;
  FlashInterface *flash;
  Pwr *pwr;
  Afio *afio;
  GpioPort *gpioa, *gpiob, *gpioc, *gpiod;
  I2c1 *i2c1;
  Usart *usart2;
  SystemControl *scs;
};

// System memory as the chip has it: the flash size (KiB) and the unique ID.
inline constexpr uint32_t kSystemMemoryBase = 0x1FFF'F000u;
inline constexpr uint32_t kSystemMemorySize = 0xC00u;

std::vector<MemoryRegion> stm32f103_memory_map(const ChipModels &m);

}  // namespace emu
