// The register values the target HAL computes: clock-tree frequencies from
// CFGR, USART BRR, I2C CCR and TRISE, SysTick reload, NVIC priority bytes.
#include "hal_arith.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using std::uint32_t;

constexpr uint32_t kHse = 8'000'000u;

// CFGR with the given PLL fields, switch status and bus divider fields.
constexpr uint32_t cfgr(uint32_t sws, uint32_t pllsrc_xtpre_mul, uint32_t hpre = 0u, uint32_t ppre1 = 0u,
                        uint32_t ppre2 = 0u) {
  return (sws << stm32::RCC_CFGR_SWS_Pos) | pllsrc_xtpre_mul | (hpre << stm32::RCC_CFGR_HPRE_Pos) |
         (ppre1 << stm32::RCC_CFGR_PPRE1_Pos) | (ppre2 << stm32::RCC_CFGR_PPRE2_Pos);
}

// The board's clock tree: HSE x 9 on the PLL, AHB /1, APB1 /2, APB2 /1.
constexpr uint32_t kBoardCfgr =
    cfgr(stm32::RCC_CFGR_SW_PLL, stm32::RCC_CFGR_PLLSRC | stm32::RCC_CFGR_PLLMUL9, 0u, stm32::RCC_CFGR_PPRE_DIV2);

TEST(ClockTree, BoardConfigurationGives72MHzCoreAnd36MHzApb1) {
  EXPECT_EQ(hal_arith::sysclk_hz(kBoardCfgr, kHse), 72'000'000u);
  EXPECT_EQ(hal_arith::hclk_hz(kBoardCfgr, kHse), 72'000'000u);
  EXPECT_EQ(hal_arith::pclk1_hz(kBoardCfgr, kHse), 36'000'000u);
  EXPECT_EQ(hal_arith::pclk2_hz(kBoardCfgr, kHse), 72'000'000u);
  // The end state the HAL leaves in CFGR on the board (SW and SWS both PLL).
  EXPECT_EQ(kBoardCfgr | stm32::RCC_CFGR_SW_PLL, 0x001D'040Au);
}

TEST(ClockTree, ResetStateRunsFromHsi) {
  EXPECT_EQ(hal_arith::hclk_hz(0u, kHse), 8'000'000u);
  EXPECT_EQ(hal_arith::pclk1_hz(0u, kHse), 8'000'000u);
}

TEST(ClockTree, PllSourcesAndMultipliers) {
  struct Case {
    uint32_t fields;
    uint32_t hz;
  };
  const Case cases[] = {
      {0u, 8'000'000u},                                                                            // HSI/2 x 2
      {stm32::RCC_CFGR_PLLMUL9, 36'000'000u},                                                      // HSI/2 x 9
      {stm32::RCC_CFGR_PLLSRC | (0x0u << stm32::RCC_CFGR_PLLMUL_Pos), 16'000'000u},                // HSE x 2
      {stm32::RCC_CFGR_PLLSRC | stm32::RCC_CFGR_PLLXTPRE | stm32::RCC_CFGR_PLLMUL9, 36'000'000u},  // HSE/2 x 9
      {stm32::RCC_CFGR_PLLSRC | (0xEu << stm32::RCC_CFGR_PLLMUL_Pos), 128'000'000u},               // x16
      {stm32::RCC_CFGR_PLLSRC | (0xFu << stm32::RCC_CFGR_PLLMUL_Pos), 128'000'000u},               // 1111 is x16 too
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hal_arith::pll_output_hz(c.fields, kHse), c.hz) << std::hex << c.fields;
  }
  // The switch status, not SW, decides the system clock.
  EXPECT_EQ(hal_arith::sysclk_hz(cfgr(stm32::RCC_CFGR_SW_HSE, 0u), kHse), kHse);
}

TEST(ClockTree, BusDividerEncodings) {
  // HPRE: 0xxx /1, then /2 /4 /8 /16 /64 /128 /256 /512 (no /32).
  const uint32_t ahb[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
  for (uint32_t field = 0; field < 16u; ++field) {
    EXPECT_EQ(hal_arith::ahb_divider(field), ahb[field]) << field;
  }
  const uint32_t apb[8] = {1, 1, 1, 1, 2, 4, 8, 16};
  for (uint32_t field = 0; field < 8u; ++field) {
    EXPECT_EQ(hal_arith::apb_divider(field), apb[field]) << field;
  }
  // APB1 at /16 while the switch is made: 72 MHz / 16.
  EXPECT_EQ(hal_arith::pclk1_hz(cfgr(stm32::RCC_CFGR_SW_PLL, stm32::RCC_CFGR_PLLSRC | stm32::RCC_CFGR_PLLMUL9, 0u,
                                     stm32::RCC_CFGR_PPRE_DIV16),
                                kHse),
            4'500'000u);
}

TEST(UsartBrr, RoundsTheFractionToSixteenths) {
  struct Case {
    uint32_t pclk;
    uint32_t baud;
    uint32_t brr;
  };
  const Case cases[] = {
      {36'000'000u, 115'200u, 0x0138u},    // the console: USARTDIV 19.53 -> 19 + 8/16
      {72'000'000u, 115'200u, 0x0271u},    // 39.0625 -> 39 + 1/16
      {8'000'000u, 115'200u, 0x0045u},     // 4.34 -> 4 + 5/16
      {36'000'000u, 9'600u, 0x0EA6u},      // 234.375 -> 234 + 6/16
      {8'000'000u, 9'600u, 0x0341u},       // 52.083 -> 52 + 1/16
      {36'000'000u, 2'250'000u, 0x0010u},  // exactly 1
      {16'000'000u, 1'000'000u, 0x0010u},  // exactly 1
      // A fraction that rounds to 16/16 carries into the mantissa: 0.99 -> 1.
      {15'840'000u, 1'000'000u, 0x0010u},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hal_arith::usart_brr(c.pclk, c.baud), c.brr) << c.pclk << " Hz, " << c.baud << " baud";
  }
}

TEST(UsartBrr, RatesThatCannotBeSetGiveZero) {
  EXPECT_EQ(hal_arith::usart_brr(36'000'000u, 0u), 0u);
  EXPECT_EQ(hal_arith::usart_brr(8'000'000u, 4'000'000u), 0u);  // divider below 1
  EXPECT_EQ(hal_arith::usart_brr(72'000'000u, 1'000u), 0u);     // mantissa beyond 12 bits
}

TEST(I2cTiming, StandardModeAt100kHz) {
  // PCLK1 36 MHz: CCR 180 (5 us high and low), TRISE 37 (1000 ns + 1), FREQ 36.
  EXPECT_EQ(hal_arith::i2c_freq_mhz(36'000'000u), 36u);
  EXPECT_EQ(hal_arith::i2c_ccr(36'000'000u, 100'000u, 0u), 180u);
  EXPECT_EQ(hal_arith::i2c_trise(36'000'000u, 100'000u), 37u);
  // At the reset clock (PCLK1 8 MHz): CCR 40, TRISE 9.
  EXPECT_EQ(hal_arith::i2c_ccr(8'000'000u, 100'000u, 0u), 40u);
  EXPECT_EQ(hal_arith::i2c_trise(8'000'000u, 100'000u), 9u);
}

TEST(I2cTiming, StandardModeNeverFasterThanAskedAndAtLeastFour) {
  for (uint32_t speed = 10'000u; speed <= 100'000u; speed += 10'000u) {
    const uint32_t ccr = hal_arith::i2c_ccr(36'000'000u, speed, 0u);
    EXPECT_LE(36'000'000u / (2u * ccr), speed) << speed;
  }
  EXPECT_EQ(hal_arith::i2c_ccr(2'000'000u, 100'000u, 0u), 10u);
  EXPECT_EQ(hal_arith::i2c_ccr(4'000'000u, 100'000u, 0u), 20u);
}

TEST(I2cTiming, FastModeSetsFsAndDuty) {
  // 400 kHz at 36 MHz: duty 2 -> CCR 30 (3 x 30 / 36 MHz = 2.5 us); 16/9 -> CCR 4 (25 x 4 / 36 MHz = 2.78 us).
  EXPECT_EQ(hal_arith::i2c_ccr(36'000'000u, 400'000u, 0u), stm32::I2C_CCR_FS | 30u);
  EXPECT_EQ(hal_arith::i2c_ccr(36'000'000u, 400'000u, stm32::I2C_CCR_DUTY),
            stm32::I2C_CCR_FS | stm32::I2C_CCR_DUTY | 4u);
  // TRISE: 300 ns at 36 MHz is 10.8 periods -> 10 + 1.
  EXPECT_EQ(hal_arith::i2c_trise(36'000'000u, 400'000u), 11u);
}

TEST(SysTick, ReloadForOneMillisecond) {
  EXPECT_EQ(hal_arith::systick_reload_1ms(8'000'000u), 7'999u);
  EXPECT_EQ(hal_arith::systick_reload_1ms(72'000'000u), 71'999u);
  EXPECT_LE(hal_arith::systick_reload_1ms(72'000'000u), stm32::SYSTICK_LOAD_Msk);
}

TEST(NvicPriority, EncodingUnderEachGrouping) {
  struct Case {
    uint32_t prigroup;
    uint32_t preempt;
    uint32_t sub;
    uint32_t byte;
  };
  const Case cases[] = {
      {3u, 0u, 0u, 0x00u},                        // group 4: the board's tick and I2C1 event line
      {3u, 15u, 0u, 0xF0u},                       // lowest level
      {3u, 5u, 3u, 0x50u},                        // no sub-priority bits: the sub-priority is dropped
      {3u, 16u, 0u, 0x00u},                       // out of range: only the implemented bits count
      {4u, 7u, 1u, 0xF0u},                        // 3 + 1 bits
      {4u, 2u, 1u, 0x50u},  {5u, 3u, 3u, 0xF0u},  // 2 + 2 bits
      {6u, 1u, 7u, 0xF0u},                        // 1 + 3 bits
      {7u, 1u, 9u, 0x90u},                        // 0 + 4 bits: only the sub-priority counts
      {0u, 9u, 2u, 0x90u},                        // groups 0..3 all give 4 + 0 bits
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hal_arith::nvic_priority_byte(c.prigroup, c.preempt, c.sub), c.byte)
        << "group " << c.prigroup << " preempt " << c.preempt << " sub " << c.sub;
  }
}

// The arithmetic is usable at compile time as well.
static_assert(hal_arith::usart_brr(36'000'000u, 115'200u) == 0x0138u);
static_assert(hal_arith::i2c_ccr(36'000'000u, 100'000u, 0u) == 0x00B4u);

}  // namespace
