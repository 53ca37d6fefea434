// The clock's reset state, set up before main: HSI on and selected, HSE, PLL
// and clock security off, all dividers at 1, clock interrupts off and cleared,
// no flash wait states, and the vector table at the start of flash. After a
// power-on reset this is already so; after a debugger or software restart the
// clock may still run from the PLL.
#include "registers.h"
#include "stm32f1xx_hal.h"

namespace {

// The tick does not run yet: waits are bounded in polls. The HSI starts in
// a few microseconds and a clock switch takes a few cycles.
constexpr uint32_t kResetWaitPolls = 100'000u;

bool wait_bits(const volatile uint32_t &reg, uint32_t mask, uint32_t expected) {
  for (uint32_t i = 0; i < kResetWaitPolls; ++i) {
    if ((reg & mask) == expected) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" void SystemInit();

extern "C" void SystemInit() {
  auto &rcc = regs::rcc();
  rcc.CR |= stm32::RCC_CR_HSION;
  static_cast<void>(wait_bits(rcc.CR, stm32::RCC_CR_HSIRDY, stm32::RCC_CR_HSIRDY));
  // HSI as the system clock with every divider at 1, MCO off.
  rcc.CFGR &= ~(stm32::RCC_CFGR_SW_Msk | stm32::RCC_CFGR_HPRE_Msk | stm32::RCC_CFGR_PPRE1_Msk |
                stm32::RCC_CFGR_PPRE2_Msk | stm32::RCC_CFGR_ADCPRE_Msk | stm32::RCC_CFGR_MCO_Msk);
  const bool on_hsi = wait_bits(rcc.CFGR, stm32::RCC_CFGR_SWS_Msk, stm32::RCC_CFGR_SW_HSI);
  // The PLL and HSE can only stop once nothing runs from them.
  rcc.CR &= ~(stm32::RCC_CR_HSEON | stm32::RCC_CR_CSSON | stm32::RCC_CR_PLLON);
  rcc.CR &= ~stm32::RCC_CR_HSEBYP;
  rcc.CFGR &=
      ~(stm32::RCC_CFGR_PLLSRC | stm32::RCC_CFGR_PLLXTPRE | stm32::RCC_CFGR_PLLMUL_Msk | stm32::RCC_CFGR_USBPRE);
  rcc.CIR = stm32::RCC_CIR_CLEAR_ALL;
  if (on_hsi) {
    regs::modify(regs::flash().ACR, stm32::FLASH_ACR_LATENCY_Msk, FLASH_LATENCY_0);
  }
  regs::scb().VTOR = stm32::FLASH_BASE;
  SystemCoreClock = stm32::HSI_HZ;
}
