// A test image for the emulated board: prints the exactness probe's lines
// (exactness_lines.h) on USART2 with the image's own printf, sqrt and 64-bit
// division, then stops with interrupts off. It runs on the reset clock (HSI,
// 8 MHz) and sends at 500 kbaud so that the run stays short.
#include <cstdint>
#include <cstdio>

#include "exactness_lines.h"
#include "registers.h"

namespace {

constexpr std::uint32_t kBrr500kAt8MHz = 1u << stm32::USART_BRR_MANTISSA_Pos;  // 8 MHz / (16 * 1)
constexpr std::uint32_t kPa2AlternatePushPull = stm32::gpio_nibble(stm32::GPIO_CNF_AF_PP, stm32::GPIO_MODE_OUT_50MHZ)
                                                << 8;

stm32::USART_Regs &usart2() { return regs::at<stm32::USART_Regs>(stm32::USART2_BASE); }

}  // namespace

// The start-up code sets it; the probe keeps the reset clock.
extern "C" {
extern std::uint32_t SystemCoreClock;
std::uint32_t SystemCoreClock = stm32::HSI_HZ;
}

extern "C" int fputc(int ch, FILE *) {
  while ((usart2().SR & stm32::USART_SR_TXE) == 0u) {
  }
  usart2().DR = static_cast<std::uint8_t>(ch);
  return ch;
}

int main() {
  regs::rcc().APB2ENR |= stm32::RCC_APB2ENR_IOPAEN;
  regs::rcc().APB1ENR |= stm32::RCC_APB1ENR_USART2EN;
  stm32::GPIO_Regs &gpioa = regs::at<stm32::GPIO_Regs>(stm32::GPIOA_BASE);
  regs::modify(gpioa.CRL, 0xFu << 8, kPa2AlternatePushPull);
  usart2().BRR = kBrr500kAt8MHz;
  usart2().CR1 = stm32::USART_CR1_UE | stm32::USART_CR1_TE;
  exactness_probe::Random random;
  for (std::uint32_t i = 0; i < exactness_probe::kLines; ++i) {
    exactness_probe::line(random, [](const char *format, auto... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      std::printf(format, values...);
#pragma GCC diagnostic pop
    });
  }
  while ((usart2().SR & stm32::USART_SR_TC) == 0u) {
  }
  __asm volatile("cpsid i");
  for (;;) {
  }
}
