// GPIO pin configuration on the host: the pin's setting and its CNF/MODE
// nibble in CRL (pins 0..7) or CRH (pins 8..15), as the chip would hold them.
#include <cstdint>
#include <string>

#include "hal_internal.h"
#include "hex.h"
#include "stm32f1xx_hal.h"

using host::detail::mcu;
using host::detail::Mcu;

namespace {

using sim::hex;

// Port index 0..3 for GPIOA..GPIOD, -1 for anything else.
int port_index(const GPIO_TypeDef *port) {
  auto a = reinterpret_cast<uintptr_t>(port);
  const uintptr_t bases[] = {stm32::GPIOA_BASE, stm32::GPIOB_BASE, stm32::GPIOC_BASE, stm32::GPIOD_BASE};
  for (int i = 0; i < 4; ++i)
    if (a == bases[i]) return i;
  return -1;
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *init) {
  Mcu &m = mcu();
  int port = port_index(GPIOx);
  m.record("HAL_GPIO_Init", (port < 0 ? std::string("GPIO?") : std::string("GPIO") + char('A' + port)) + " " +
                                (init ? hex(init->Pin) : std::string("null")));
  if (port < 0 || init == nullptr) return;
  if ((m.state.apb2enr & (stm32::RCC_APB2ENR_IOPAEN << port)) == 0u)
    m.anomaly(std::string("GPIO") + char('A' + port) + " configured with its clock off: lost");
  uint32_t cnf = stm32::GPIO_CNF_IN_FLOATING;
  uint32_t mode = stm32::GPIO_MODE_INPUT_BITS;
  switch (init->Mode) {
    case GPIO_MODE_INPUT:
      cnf = init->Pull == GPIO_NOPULL ? stm32::GPIO_CNF_IN_FLOATING : stm32::GPIO_CNF_IN_PULL;
      break;
    case GPIO_MODE_ANALOG: cnf = stm32::GPIO_CNF_IN_ANALOG; break;
    case GPIO_MODE_OUTPUT_PP:
      cnf = stm32::GPIO_CNF_OUT_PP;
      mode = init->Speed;
      break;
    case GPIO_MODE_OUTPUT_OD:
      cnf = stm32::GPIO_CNF_OUT_OD;
      mode = init->Speed;
      break;
    case GPIO_MODE_AF_PP:
      cnf = stm32::GPIO_CNF_AF_PP;
      mode = init->Speed;
      break;
    case GPIO_MODE_AF_OD:
      cnf = stm32::GPIO_CNF_AF_OD;
      mode = init->Speed;
      break;
    default: m.anomaly("GPIO mode not known: " + hex(init->Mode)); return;
  }
  uint32_t nibble = stm32::gpio_nibble(cnf, mode & 0x3u);
  for (unsigned pin = 0; pin < 16; ++pin) {
    if ((init->Pin & (1u << pin)) == 0u) continue;
    auto &setting = m.state.pins[static_cast<size_t>(port)][pin];
    setting = host::PinSetting{true, init->Mode, init->Pull, init->Speed};
    uint32_t &cr = m.state.gpio_cr[static_cast<size_t>(port)][pin / 8];
    unsigned shift = 4 * (pin % 8);
    cr = (cr & ~(0xFu << shift)) | (nibble << shift);
  }
}

}  // extern "C"
