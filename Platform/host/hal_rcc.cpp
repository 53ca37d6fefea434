// Clock tree of the host HAL: oscillators and PLL, the system clock switch
// with the flash wait states and bus dividers, peripheral clock enables and
// the AFIO remap register.
//
// Crystal start-up and frequency are the board's (sim::kCrystalStartup,
// sim::kCrystalHz), PLL lock the chip's maximum (RCC_PLL_LOCK_MAX_US); every
// set-up the chip would not honour is noted in the board's diagnostics.
#include <string>

#include "hal_arith.h"
#include "hal_internal.h"
#include "hex.h"
#include "stm32f1xx_hal.h"

using host::detail::init_tick;
using host::detail::mcu;
using host::detail::Mcu;
using sim::Nanos;

namespace {

constexpr Nanos kPllLock = stm32::RCC_PLL_LOCK_MAX_US * sim::kNsPerUs;
static_assert(HSE_VALUE == sim::kCrystalHz, "the firmware's HSE_VALUE is the board's crystal");
constexpr uint32_t kPllTimeoutMs = 2;  // the HAL's wait for PLLRDY

using sim::hex;

std::string apb2_name(uint32_t bits) {
  switch (bits) {
    case stm32::RCC_APB2ENR_AFIOEN: return "AFIO";
    case stm32::RCC_APB2ENR_IOPAEN: return "IOPA";
    case stm32::RCC_APB2ENR_IOPBEN: return "IOPB";
    case stm32::RCC_APB2ENR_IOPCEN: return "IOPC";
    case stm32::RCC_APB2ENR_IOPDEN: return "IOPD";
    default: return hex(bits);
  }
}

std::string apb1_name(uint32_t bits) {
  switch (bits) {
    case stm32::RCC_APB1ENR_PWREN: return "PWR";
    case stm32::RCC_APB1ENR_I2C1EN: return "I2C1";
    case stm32::RCC_APB1ENR_USART2EN: return "USART2";
    default: return hex(bits);
  }
}

uint32_t ahb_divider(uint32_t hpre_bits) {
  return hal_arith::ahb_divider((hpre_bits & stm32::RCC_CFGR_HPRE_Msk) >> stm32::RCC_CFGR_HPRE_Pos);
}

// APB dividers are given in PPRE1's place (bits 10:8).
uint32_t apb_divider(uint32_t ppre_bits) {
  return hal_arith::apb_divider((ppre_bits & stm32::RCC_CFGR_PPRE1_Msk) >> stm32::RCC_CFGR_PPRE1_Pos);
}

// The PLL source and pre-divider are CFGR's PLLSRC and PLLXTPRE bits.
uint32_t pll_input_hz(const host::ClockTree &c) {
  return hal_arith::pll_input_hz(c.pll_source | c.hse_prediv, sim::kCrystalHz);
}

void recompute_clocks(host::ClockTree &c) {
  switch (c.sysclk_source) {
    case RCC_SYSCLKSOURCE_HSE: c.sysclk_hz = sim::kCrystalHz; break;
    case RCC_SYSCLKSOURCE_PLLCLK: c.sysclk_hz = pll_input_hz(c) * c.pll_mul; break;
    default: c.sysclk_hz = stm32::HSI_HZ; break;
  }
  c.hclk_hz = c.sysclk_hz / c.ahb_divider;
  c.pclk1_hz = c.hclk_hz / c.apb1_divider;
  c.pclk2_hz = c.hclk_hz / c.apb2_divider;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *osc) {
  Mcu &m = mcu();
  m.record("HAL_RCC_OscConfig");
  if (osc == nullptr) return HAL_ERROR;
  host::ClockTree &c = m.state.clock;
  uint32_t start = uwTick;
  bool pll_from_hse = c.sysclk_source == RCC_SYSCLKSOURCE_PLLCLK && c.pll_source == RCC_PLLSOURCE_HSE;
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
    if (c.sysclk_source == RCC_SYSCLKSOURCE_HSE || pll_from_hse) {
      if (osc->HSEState == RCC_HSE_OFF) return HAL_ERROR;  // cannot stop the clock in use
    } else if (osc->HSEState == RCC_HSE_OFF) {
      c.hse_on = c.hse_ready = false;
    } else {
      c.hse_on = true;
      if (m.board.faults().hse_fails) {
        m.wait_until([] { return false; }, start, HSE_STARTUP_TIMEOUT, 0);
        return HAL_TIMEOUT;
      }
      m.advance(sim::kCrystalStartup);
      c.hse_ready = true;
    }
  }
  if ((osc->OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u) {
    if (osc->HSIState == RCC_HSI_OFF && c.sysclk_source == RCC_SYSCLKSOURCE_HSI) return HAL_ERROR;
    c.hsi_on = osc->HSIState != RCC_HSI_OFF;
  }
  if (osc->PLL.PLLState != RCC_PLL_NONE) {
    if (c.sysclk_source == RCC_SYSCLKSOURCE_PLLCLK) return HAL_ERROR;  // the PLL is in use
    c.pll_on = false;
    if (osc->PLL.PLLState == RCC_PLL_ON) {
      c.pll_source = osc->PLL.PLLSource;
      c.hse_prediv = osc->HSEPredivValue;
      c.pll_mul = hal_arith::pll_multiplier(osc->PLL.PLLMUL);
      if (c.pll_source == RCC_PLLSOURCE_HSE && !c.hse_ready) {
        m.wait_until([] { return false; }, uwTick, kPllTimeoutMs, 0);
        return HAL_TIMEOUT;  // no input: the PLL never locks
      }
      if (pll_input_hz(c) * c.pll_mul > stm32::RCC_PLL_OUT_MAX_HZ) m.anomaly("PLL output above 72 MHz");
      m.advance(kPllLock);
      c.pll_on = true;
    }
  }
  return HAL_OK;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *clk, uint32_t FLatency) {
  Mcu &m = mcu();
  m.record("HAL_RCC_ClockConfig", "latency " + std::to_string(FLatency));
  if (clk == nullptr || FLatency > FLASH_LATENCY_2) return HAL_ERROR;
  host::ClockTree &c = m.state.clock;
  host::ClockTree next = c;
  next.flash_latency = FLatency;
  if ((clk->ClockType & RCC_CLOCKTYPE_HCLK) != 0u) next.ahb_divider = ahb_divider(clk->AHBCLKDivider);
  if ((clk->ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u) {
    bool ready = (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSE && c.hse_ready) ||
                 (clk->SYSCLKSource == RCC_SYSCLKSOURCE_PLLCLK && c.pll_on) ||
                 (clk->SYSCLKSource == RCC_SYSCLKSOURCE_HSI && c.hsi_on);
    if (!ready) return HAL_ERROR;  // a source that is not ready is not switched to
    next.sysclk_source = clk->SYSCLKSource;
  }
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK1) != 0u) next.apb1_divider = apb_divider(clk->APB1CLKDivider);
  if ((clk->ClockType & RCC_CLOCKTYPE_PCLK2) != 0u) next.apb2_divider = apb_divider(clk->APB2CLKDivider);
  recompute_clocks(next);
  if (next.flash_latency < hal_arith::flash_wait_states(next.sysclk_hz))
    m.anomaly("flash latency too low for the system clock");
  if (next.pclk1_hz > stm32::RCC_PCLK1_MAX_HZ) m.anomaly("APB1 above 36 MHz");
  c = next;
  SystemCoreClock = c.hclk_hz;
  init_tick(m);
  return HAL_OK;
}

void HAL_RCC_APB2ClockEnable(uint32_t enable_bits) {
  Mcu &m = mcu();
  m.record("HAL_RCC_APB2ClockEnable", apb2_name(enable_bits));
  m.state.apb2enr |= enable_bits;
}

void HAL_RCC_APB1ClockEnable(uint32_t enable_bits) {
  Mcu &m = mcu();
  m.record("HAL_RCC_APB1ClockEnable", apb1_name(enable_bits));
  m.state.apb1enr |= enable_bits;
}

void HAL_AFIO_MaprModify(uint32_t clear_bits, uint32_t set_bits) {
  Mcu &m = mcu();
  m.record("HAL_AFIO_MaprModify", "clear " + hex(clear_bits) + " set " + hex(set_bits));
  if ((m.state.apb2enr & stm32::RCC_APB2ENR_AFIOEN) == 0u) {
    m.anomaly("AFIO MAPR written with the AFIO clock off: lost");
    return;
  }
  // SWJ_CFG is write-only and reads as 0 here; every write carries a value for it.
  uint32_t written = (m.state.afio_mapr & ~clear_bits) | set_bits;
  m.state.afio_mapr = written & ~stm32::AFIO_MAPR_SWJ_CFG_Msk;
  uint32_t swj = written & stm32::AFIO_MAPR_SWJ_CFG_Msk;
  bool effective = swj == stm32::AFIO_MAPR_SWJ_CFG_RESET || swj == stm32::AFIO_MAPR_SWJ_CFG_NOJNTRST ||
                   swj == stm32::AFIO_MAPR_SWJ_CFG_JTAGDISABLE || swj == stm32::AFIO_MAPR_SWJ_CFG_DISABLE;
  if (effective) m.state.swj_cfg = swj;  // 011, 101, 110, 111: no effect
}

}  // extern "C"
