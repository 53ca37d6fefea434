// The STM32F103xB's clock-tree, USART, I2C, SysTick and NVIC arithmetic, free
// of any register access: clock-tree frequencies from the RCC CFGR value, the
// flash wait states a system clock needs, the USART baud-rate divider, the I2C
// clock-control and rise-time values and the bus clock they give, the SysTick reload and the NVIC priority
// encoding. The register-level HAL and the host HAL both compute with it.
#pragma once

#include <cstdint>

#include "stm32f103xb.h"

namespace hal_arith {

using std::uint32_t;

// PLL multiplier of a CFGR value: field n gives n + 2, capped at 16.
constexpr uint32_t pll_multiplier(uint32_t cfgr) {
  const uint32_t factor = ((cfgr & stm32::RCC_CFGR_PLLMUL_Msk) >> stm32::RCC_CFGR_PLLMUL_Pos) + 2u;
  return factor > stm32::RCC_PLLMUL_MAX ? stm32::RCC_PLLMUL_MAX : factor;
}

// PLL input in Hz: HSI / 2, or the HSE (halved when PLLXTPRE is set).
constexpr uint32_t pll_input_hz(uint32_t cfgr, uint32_t hse_hz) {
  if ((cfgr & stm32::RCC_CFGR_PLLSRC) == 0u) {
    return stm32::HSI_HZ / 2u;
  }
  return (cfgr & stm32::RCC_CFGR_PLLXTPRE) != 0u ? hse_hz / 2u : hse_hz;
}

// PLL output in Hz for the source, pre-divider and multiplier fields of a CFGR value.
constexpr uint32_t pll_output_hz(uint32_t cfgr, uint32_t hse_hz) {
  return pll_input_hz(cfgr, hse_hz) * pll_multiplier(cfgr);
}

// System clock in Hz for the switch status (SWS) of a CFGR value.
constexpr uint32_t sysclk_hz(uint32_t cfgr, uint32_t hse_hz) {
  switch ((cfgr & stm32::RCC_CFGR_SWS_Msk) >> stm32::RCC_CFGR_SWS_Pos) {
    case stm32::RCC_CFGR_SW_HSE:
      return hse_hz;
    case stm32::RCC_CFGR_SW_PLL:
      return pll_output_hz(cfgr, hse_hz);
    default:
      return stm32::HSI_HZ;
  }
}

// AHB divider of an HPRE field (4 bits): 0xxx /1, 1000 /2, 1001 /4 ... 1011 /16,
// 1100 /64 ... 1111 /512 (there is no /32).
constexpr uint32_t ahb_divider(uint32_t hpre) {
  if ((hpre & 0x8u) == 0u) {
    return 1u;
  }
  const uint32_t step = (hpre & 0x7u) + 1u;  // 1..8
  return 1u << (step < 5u ? step : step + 1u);
}

// APB divider of a PPRE field (3 bits): 0xx /1, 100 /2, 101 /4, 110 /8, 111 /16.
constexpr uint32_t apb_divider(uint32_t ppre) {
  return (ppre & 0x4u) == 0u ? 1u : 1u << ((ppre & 0x3u) + 1u);
}

constexpr uint32_t hclk_hz(uint32_t cfgr, uint32_t hse_hz) {
  return sysclk_hz(cfgr, hse_hz) /
         ahb_divider((cfgr & stm32::RCC_CFGR_HPRE_Msk) >> stm32::RCC_CFGR_HPRE_Pos);
}

constexpr uint32_t pclk1_hz(uint32_t cfgr, uint32_t hse_hz) {
  return hclk_hz(cfgr, hse_hz) /
         apb_divider((cfgr & stm32::RCC_CFGR_PPRE1_Msk) >> stm32::RCC_CFGR_PPRE1_Pos);
}

constexpr uint32_t pclk2_hz(uint32_t cfgr, uint32_t hse_hz) {
  return hclk_hz(cfgr, hse_hz) /
         apb_divider((cfgr & stm32::RCC_CFGR_PPRE2_Msk) >> stm32::RCC_CFGR_PPRE2_Pos);
}

// USART BRR for 16x oversampling: USARTDIV = pclk / (16 baud) as mantissa and
// sixteenths. USARTDIV is taken to hundredths (truncated), the fraction rounded
// to the nearest sixteenth, a fraction of 16/16 carried into the mantissa.
// 0 when the rate cannot be set (baud 0, or a divider below 1 or above 4095).
constexpr uint32_t usart_brr(uint32_t pclk_hz, uint32_t baud) {
  if (baud == 0u) {
    return 0u;
  }
  const uint64_t div_x100 = (25u * static_cast<uint64_t>(pclk_hz)) / (4u * static_cast<uint64_t>(baud));
  const uint64_t sixteenths = ((div_x100 % 100u) * 16u + 50u) / 100u;  // 0..16
  const uint64_t mantissa = div_x100 / 100u + sixteenths / 16u;
  if (mantissa == 0u || mantissa > 0xFFFu) {
    return 0u;
  }
  return static_cast<uint32_t>((mantissa << stm32::USART_BRR_MANTISSA_Pos) | (sixteenths % 16u));
}

// I2C CR2.FREQ: PCLK1 in whole MHz.
constexpr uint32_t i2c_freq_mhz(uint32_t pclk1_hz) { return pclk1_hz / 1'000'000u; }

// I2C CCR register value (CCR field with F/S and DUTY) for SCL at speed_hz.
// Standard mode (up to 100 kHz): T_high = T_low = CCR / PCLK1, at least 4.
// Fast mode: T_high + T_low = 3 CCR / PCLK1 (duty 2), or 25 CCR / PCLK1 (duty
// 16/9), at least 1. CCR is rounded up, so SCL never runs faster than asked.
constexpr uint32_t i2c_ccr(uint32_t pclk1_hz, uint32_t speed_hz, uint32_t duty) {
  if (speed_hz == 0u) {
    return 0u;
  }
  if (speed_hz <= stm32::I2C_SM_MAX_HZ) {
    const uint32_t ccr = (pclk1_hz - 1u) / (2u * speed_hz) + 1u;
    return (ccr < stm32::I2C_CCR_SM_MIN ? stm32::I2C_CCR_SM_MIN : ccr) & stm32::I2C_CCR_CCR_Msk;
  }
  const uint32_t parts = duty == stm32::I2C_CCR_DUTY ? 25u : 3u;
  const uint32_t ccr = (pclk1_hz - 1u) / (parts * speed_hz) + 1u;
  return stm32::I2C_CCR_FS | duty | (ccr & stm32::I2C_CCR_CCR_Msk);
}

// Whether the I2C peripheral can make SCL at speed_hz from PCLK1: a speed up to
// fast mode's 400 kHz, and CR2.FREQ within the chip's range (at least twice its
// minimum in fast mode).
constexpr bool i2c_clock_valid(uint32_t pclk1_hz, uint32_t speed_hz) {
  const uint32_t freq_mhz = i2c_freq_mhz(pclk1_hz);
  const bool fast = speed_hz > stm32::I2C_SM_MAX_HZ;
  return speed_hz != 0u && speed_hz <= stm32::I2C_FM_MAX_HZ && freq_mhz <= stm32::I2C_FREQ_MAX_MHZ &&
         freq_mhz >= (fast ? 2u * stm32::I2C_FREQ_MIN_MHZ : stm32::I2C_FREQ_MIN_MHZ);
}

// I2C TRISE: the longest SCL rise time of the mode in PCLK1 periods, plus one.
constexpr uint32_t i2c_trise(uint32_t pclk1_hz, uint32_t speed_hz) {
  const uint32_t freq_mhz = i2c_freq_mhz(pclk1_hz);
  const uint32_t rise =
      speed_hz <= stm32::I2C_SM_MAX_HZ ? freq_mhz : (freq_mhz * stm32::I2C_FM_MAX_RISE_NS) / 1000u;
  return (rise + 1u) & stm32::I2C_TRISE_Msk;
}

// The PCLK1 cycles of one SCL period as the I2C v1 peripheral counts them from
// a CCR value, SCL low and high together: 2 x CCR in standard mode, 3 x CCR in
// fast mode, 25 x CCR with DUTY; 0 when CCR is not set.
constexpr uint32_t i2c_scl_cycles(uint32_t ccr_reg) {
  const uint32_t ccr = ccr_reg & stm32::I2C_CCR_CCR_Msk;
  const uint32_t per_ccr = (ccr_reg & stm32::I2C_CCR_FS) ? ((ccr_reg & stm32::I2C_CCR_DUTY) ? 25u : 3u) : 2u;
  return per_ccr * ccr;
}

// The PCLK1 cycles of SCL's longest rise that a TRISE value allows, which the
// peripheral waits out before it counts SCL high: TRISE - 1.
constexpr uint32_t i2c_rise_cycles(uint32_t trise_reg) {
  const uint32_t trise = trise_reg & stm32::I2C_TRISE_Msk;
  return trise > 0u ? trise - 1u : 0u;
}

// The fewest flash wait states (FLASH_ACR LATENCY) for a system clock in Hz.
constexpr uint32_t flash_wait_states(uint32_t sysclk_hz) {
  return sysclk_hz <= stm32::FLASH_LATENCY0_MAX_HZ ? 0u : sysclk_hz <= stm32::FLASH_LATENCY1_MAX_HZ ? 1u : 2u;
}

// SysTick LOAD for one interrupt per millisecond at hclk_hz (period LOAD + 1).
constexpr uint32_t systick_reload_1ms(uint32_t hclk_hz) { return hclk_hz / 1000u - 1u; }

// NVIC priority byte (implemented bits 7:4) for a pre-emption and sub-priority
// under PRIGROUP value prigroup: the pre-emption level takes the upper
// 7 - prigroup bits (at most all four), the sub-priority the rest.
constexpr uint32_t nvic_priority_byte(uint32_t prigroup, uint32_t preempt, uint32_t sub) {
  const uint32_t group = prigroup & 0x7u;
  const uint32_t preempt_bits = (7u - group) > stm32::NVIC_PRIO_BITS ? stm32::NVIC_PRIO_BITS : 7u - group;
  const uint32_t sub_bits = stm32::NVIC_PRIO_BITS - preempt_bits;
  const uint32_t level = ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
  return (level << (8u - stm32::NVIC_PRIO_BITS)) & 0xFFu;
}

}  // namespace hal_arith
