#include "memory_map.h"

#include "afio.h"
#include "flash_interface.h"
#include "gpio.h"
#include "i2c1.h"
#include "pwr.h"
#include "rcc.h"
#include "system_control.h"
#include "usart.h"

namespace emu {

using namespace stm32;

std::vector<MemoryRegion> stm32f103_memory_map(const ChipModels &m) {
  const auto memory = [](const char *name, uint32_t base, uint32_t size, RegionKind kind) {
    return MemoryRegion{name, base, size, kind};
  };
  const auto registers = [](Peripheral *model, uint32_t base, uint32_t size, ClockGate gate, uint32_t bit,
                            std::vector<unsigned> irqs = {}) {
    MemoryRegion r{model->name(), base, size, RegionKind::Registers, model, gate, bit};
    r.irq_count = static_cast<unsigned>(irqs.size());
    for (unsigned i = 0; i < r.irq_count; ++i) r.irqs[i] = irqs[i];
    return r;
  };
  // Memory first, SRAM at the head (the order the engine numbers its RAM in
  // matters to its store path: Machine::map_memory); the register blocks in
  // the order the machine brings the models up to time.
  return {
      memory("SRAM", SRAM_BASE, SRAM_SIZE, RegionKind::Sram),
      memory("flash", FLASH_BASE, FLASH_SIZE, RegionKind::Flash),
      memory("flash alias", FLASH_ALIAS, FLASH_SIZE, RegionKind::FlashAlias),
      memory("system memory", kSystemMemoryBase, kSystemMemorySize, RegionKind::SystemMemory),
      registers(m.rcc, RCC_BASE, 0x400, ClockGate::Always, 0),
      registers(m.flash, FLASH_R_BASE, 0x400, ClockGate::Always, 0),
      registers(m.pwr, PWR_BASE, 0x400, ClockGate::Apb1, RCC_APB1ENR_PWREN),
      registers(m.afio, AFIO_BASE, 0x400, ClockGate::Apb2, RCC_APB2ENR_AFIOEN),
      registers(m.gpioa, GPIOA_BASE, 0x400, ClockGate::Apb2, RCC_APB2ENR_IOPAEN),
      registers(m.gpiob, GPIOB_BASE, 0x400, ClockGate::Apb2, RCC_APB2ENR_IOPBEN),
      registers(m.gpioc, GPIOC_BASE, 0x400, ClockGate::Apb2, RCC_APB2ENR_IOPCEN),
      registers(m.gpiod, GPIOD_BASE, 0x400, ClockGate::Apb2, RCC_APB2ENR_IOPDEN),
      registers(m.i2c1, I2C1_BASE, 0x400, ClockGate::Apb1, RCC_APB1ENR_I2C1EN, {IRQ_I2C1_EV, IRQ_I2C1_ER}),
      registers(m.usart2, USART2_BASE, 0x400, ClockGate::Apb1, RCC_APB1ENR_USART2EN),
      registers(m.scs, SCS_BASE, SCS_SIZE, ClockGate::Always, 0),
  };
}

}  // namespace emu
