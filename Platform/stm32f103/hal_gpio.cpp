// GPIO pin configuration: one CNF/MODE nibble per pin in CRL (pins 0..7) and
// CRH (pins 8..15); pull-up or pull-down chosen through the output latch.
#include "registers.h"
#include "stm32f1xx_hal.h"

namespace {

constexpr uint32_t kPinsPerPort = 16u;
constexpr uint32_t kPinsPerConfigRegister = 8u;
constexpr uint32_t kNibbleMask = 0xFu;

// The CNF/MODE nibble for a pin set up as asked.
uint32_t pin_nibble(const GPIO_InitTypeDef &init) {
  // An output needs a speed; a missing or unknown one gives the slowest, 2 MHz.
  const uint32_t speed =
      init.Speed == GPIO_SPEED_FREQ_MEDIUM || init.Speed == GPIO_SPEED_FREQ_HIGH ? init.Speed : GPIO_SPEED_FREQ_LOW;
  switch (init.Mode) {
    case GPIO_MODE_OUTPUT_PP: return stm32::gpio_nibble(stm32::GPIO_CNF_OUT_PP, speed);
    case GPIO_MODE_OUTPUT_OD: return stm32::gpio_nibble(stm32::GPIO_CNF_OUT_OD, speed);
    case GPIO_MODE_AF_PP: return stm32::gpio_nibble(stm32::GPIO_CNF_AF_PP, speed);
    case GPIO_MODE_AF_OD: return stm32::gpio_nibble(stm32::GPIO_CNF_AF_OD, speed);
    case GPIO_MODE_ANALOG: return stm32::gpio_nibble(stm32::GPIO_CNF_IN_ANALOG, stm32::GPIO_MODE_INPUT_BITS);
    default:  // GPIO_MODE_INPUT
      return stm32::gpio_nibble(init.Pull == GPIO_NOPULL ? stm32::GPIO_CNF_IN_FLOATING : stm32::GPIO_CNF_IN_PULL,
                                stm32::GPIO_MODE_INPUT_BITS);
  }
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
  if (GPIOx == nullptr || GPIO_Init == nullptr) {
    return;
  }
  const GPIO_InitTypeDef &init = *GPIO_Init;
  const uint32_t nibble = pin_nibble(init);
  const bool pulled_input = init.Mode == GPIO_MODE_INPUT && init.Pull != GPIO_NOPULL;
  for (uint32_t pin = 0; pin < kPinsPerPort; ++pin) {
    const uint32_t bit = 1u << pin;
    if ((init.Pin & bit) == 0u) {
      continue;
    }
    volatile uint32_t &config = pin < kPinsPerConfigRegister ? GPIOx->CRL : GPIOx->CRH;
    const uint32_t shift = 4u * (pin % kPinsPerConfigRegister);
    regs::modify(config, kNibbleMask << shift, nibble << shift);
    if (pulled_input) {
      // The output latch picks the pull: 1 pulls up, 0 pulls down.
      if (init.Pull == GPIO_PULLUP) {
        GPIOx->BSRR = bit;
      } else {
        GPIOx->BRR = bit;
      }
    }
  }
}

}  // extern "C"
