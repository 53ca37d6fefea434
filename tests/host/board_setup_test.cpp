// The board set-up as the firmware makes it, read from the host platform's
// record: the order of the start-up calls, clock tree, bus clocks, remap,
// pins, interrupt lines, I2C and UART settings; the MSP callbacks ignoring
// other peripherals; the error stop when the crystal does not start.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_run.h"
#include "i2c.h"
#include "isolated_run.h"
#include "usart.h"

namespace {

host::BoardState started_board() {
  testing_support::IsolatedResult r = testing_support::run_isolated(testing_support::options("still", 1));
  EXPECT_EQ(r.reason, run::EndReason::ReportLimit);
  EXPECT_EQ(r.core_clock_hz, 72'000'000u);
  for (const std::string &note : r.diagnostics) ADD_FAILURE() << "the chip would not honour: " << note;
  return r.board;
}

TEST(BoardSetup, StartUpCallsInOrder) {
  const std::vector<std::string> expected = {
      "HAL_Init",
      "SysTick LOAD 7999",  // 1 ms at the 8 MHz internal clock
      "HAL_MspInit",
      "HAL_RCC_APB2ClockEnable AFIO",
      "HAL_RCC_APB1ClockEnable PWR",
      "HAL_AFIO_MaprModify clear 0x07000000 set 0x02000000",  // JTAG off, SW-DP on
      "HAL_RCC_OscConfig",
      "HAL_RCC_ClockConfig latency 2",
      "SysTick LOAD 71999",  // re-armed for 72 MHz
      "HAL_RCC_APB2ClockEnable IOPD",
      "HAL_RCC_APB2ClockEnable IOPA",
      "HAL_RCC_APB2ClockEnable IOPB",
      "HAL_I2C_Init",
      "HAL_I2C_MspInit",
      "HAL_RCC_APB2ClockEnable IOPB",
      "HAL_GPIO_Init GPIOB 0x00000300",
      "HAL_AFIO_MaprModify clear 0x00000000 set 0x07000002",  // I2C1 remap, SWJ_CFG 111 (no effect)
      "HAL_RCC_APB1ClockEnable I2C1",
      "HAL_NVIC_SetPriority 31 0/0",
      "HAL_NVIC_EnableIRQ 31",
      "HAL_UART_Init",
      "HAL_UART_MspInit",
      "HAL_RCC_APB1ClockEnable USART2",
      "HAL_RCC_APB2ClockEnable IOPA",
      "HAL_GPIO_Init GPIOA 0x00000004",
      "HAL_GPIO_Init GPIOA 0x00000008",
  };
  host::BoardState b = started_board();
  EXPECT_EQ(b.call_names(), expected);
}

TEST(BoardSetup, ClockTree) {
  host::BoardState b = started_board();
  const host::ClockTree &c = b.clock;
  EXPECT_TRUE(c.hse_on && c.hse_ready && c.pll_on && c.hsi_on);
  EXPECT_EQ(c.pll_source, RCC_PLLSOURCE_HSE);
  EXPECT_EQ(c.hse_prediv, RCC_HSE_PREDIV_DIV1);
  EXPECT_EQ(c.pll_mul, 9u);
  EXPECT_EQ(c.sysclk_source, RCC_SYSCLKSOURCE_PLLCLK);
  EXPECT_EQ(c.sysclk_hz, 72'000'000u);
  EXPECT_EQ(c.hclk_hz, 72'000'000u);
  EXPECT_EQ(c.pclk1_hz, 36'000'000u);
  EXPECT_EQ(c.pclk2_hz, 72'000'000u);
  EXPECT_EQ(c.flash_latency, 2u);
  EXPECT_TRUE(c.prefetch);
  EXPECT_TRUE(b.systick_armed);
  EXPECT_EQ(b.systick_load, 71'999u);
}

TEST(BoardSetup, BusClocksRemapAndPins) {
  host::BoardState b = started_board();
  EXPECT_EQ(b.apb2enr, 0x2Du);         // AFIO, IOPA, IOPB, IOPD
  EXPECT_EQ(b.apb1enr, 0x1022'0000u);  // PWR, I2C1, USART2
  EXPECT_EQ(b.afio_mapr, stm32::AFIO_MAPR_I2C1_REMAP);
  EXPECT_EQ(b.swj_cfg, stm32::AFIO_MAPR_SWJ_CFG_JTAGDISABLE);  // still in force after the remap
  EXPECT_EQ(b.gpio_cr[1][1], 0x4444'44FFu);                    // GPIOB CRH: PB8, PB9 AF open-drain 50 MHz
  EXPECT_EQ(b.gpio_cr[0][0], 0x4444'4B44u);                    // GPIOA CRL: PA2 AF push-pull, PA3 floating input
  struct Pin {
    char port;
    unsigned pin;
    uint32_t mode, pull, speed;
  };
  for (const Pin &p : {Pin{'B', 8, GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH},
                       Pin{'B', 9, GPIO_MODE_AF_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH},
                       Pin{'A', 2, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH},
                       Pin{'A', 3, GPIO_MODE_INPUT, GPIO_NOPULL, 0}}) {
    const host::PinSetting &s = b.pin(p.port, p.pin);
    EXPECT_TRUE(s.configured) << p.port << p.pin;
    EXPECT_EQ(s.mode, p.mode) << p.port << p.pin;
    EXPECT_EQ(s.pull, p.pull) << p.port << p.pin;
    if (p.mode != GPIO_MODE_INPUT) {
      EXPECT_EQ(s.speed, p.speed) << p.port << p.pin;
    }
  }
  int configured = 0;
  for (const auto &port : b.pins)
    for (const auto &pin : port) configured += pin.configured ? 1 : 0;
  EXPECT_EQ(configured, 4);
}

TEST(BoardSetup, InterruptLines) {
  host::BoardState b = started_board();
  EXPECT_EQ(b.priority_group, NVIC_PRIORITYGROUP_4);
  ASSERT_EQ(b.irqs.count(I2C1_EV_IRQn), 1u);
  const host::IrqSetting &ev = b.irqs.at(I2C1_EV_IRQn);
  EXPECT_TRUE(ev.enabled);
  EXPECT_EQ(ev.preempt, 0u);
  EXPECT_EQ(ev.sub, 0u);
  EXPECT_EQ(ev.priority_byte, 0u);
  ASSERT_EQ(b.irqs.count(SysTick_IRQn), 1u);
  EXPECT_EQ(b.irqs.at(SysTick_IRQn).preempt, TICK_INT_PRIORITY);
  for (const auto &[irq, s] : b.irqs)
    if (irq != I2C1_EV_IRQn) {
      EXPECT_FALSE(s.enabled) << "IRQ " << irq;
    }
}

TEST(BoardSetup, I2cAndUartSettings) {
  host::BoardState b = started_board();
  const host::I2cSetting &i2c = b.i2c.at(stm32::I2C1_BASE);
  EXPECT_EQ(i2c.clock_speed, 100'000u);
  EXPECT_EQ(i2c.cr2_freq, 36u);
  EXPECT_EQ(i2c.ccr, 180u);
  EXPECT_EQ(i2c.trise, 37u);
  EXPECT_EQ(i2c.addressing_mode, I2C_ADDRESSINGMODE_7BIT);
  const host::UartSetting &u = b.uart.at(stm32::USART2_BASE);
  EXPECT_EQ(u.baud, 115'200u);
  EXPECT_EQ(u.brr, 0x138u);
  EXPECT_EQ(u.frame_bits, 10u);
  EXPECT_EQ(u.word_length, UART_WORDLENGTH_8B);
  EXPECT_EQ(u.stop_bits, UART_STOPBITS_1);
  EXPECT_EQ(u.parity, UART_PARITY_NONE);
  EXPECT_EQ(u.mode, UART_MODE_TX_RX);
  EXPECT_EQ(u.hw_flow, UART_HWCONTROL_NONE);
  EXPECT_EQ(b.uart.size(), 1u);
  EXPECT_EQ(b.i2c.size(), 1u);
}

// The MSP callbacks act only for their own peripheral.
TEST(BoardSetup, MspCallbacksIgnoreOtherPeripherals) {
  host::Session s(host::RunOptions{});
  I2C_HandleTypeDef other_i2c{};
  other_i2c.Instance = reinterpret_cast<I2C_TypeDef *>(0x4000'5800u);  // I2C2
  UART_HandleTypeDef other_uart{};
  other_uart.Instance = reinterpret_cast<USART_TypeDef *>(0x4001'3800u);  // USART1
  HAL_I2C_MspInit(&other_i2c);
  HAL_UART_MspInit(&other_uart);
  I2C_HandleTypeDef null_i2c{};
  HAL_I2C_MspInit(&null_i2c);
  EXPECT_TRUE(s.state().calls.empty()) << s.state().calls.front().name;
  EXPECT_EQ(s.state().apb1enr, 0u);
  EXPECT_EQ(s.state().apb2enr, 0u);
}

// Only the first init of a handle in reset state calls its MSP callback.
TEST(BoardSetup, MspCallbackOnlyOnTheFirstInit) {
  host::Session s(host::RunOptions{});
  HAL_Init();
  MX_I2C1_Init();
  MX_USART2_UART_Init();
  MX_I2C1_Init();
  MX_USART2_UART_Init();
  auto names = s.state().call_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "HAL_I2C_Init"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HAL_I2C_MspInit"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HAL_UART_Init"), 2);
  EXPECT_EQ(std::count(names.begin(), names.end(), "HAL_UART_MspInit"), 1);
  EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
  EXPECT_EQ(huart2.gState, HAL_UART_STATE_READY);
}

// No crystal: OscConfig gives up after HSE_STARTUP_TIMEOUT, the firmware stops
// in its error handler before anything is printed.
TEST(BoardSetup, CrystalFailureStopsSilently) {
  host::RunOptions o;
  o.board.faults.hse_fails = true;
  o.limits.time = 10 * sim::kNsPerS;
  testing_support::IsolatedResult r = testing_support::run_isolated(o);
  EXPECT_EQ(r.reason, run::EndReason::ErrorStop);
  EXPECT_EQ(r.console, "");
  EXPECT_GE(r.sim_time, HSE_STARTUP_TIMEOUT * sim::kNsPerMs);
  EXPECT_LE(r.sim_time, (HSE_STARTUP_TIMEOUT + 2) * sim::kNsPerMs);
  std::vector<std::string> names = r.board.call_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "HAL_RCC_OscConfig");
  EXPECT_EQ(names.back(), "__disable_irq");
  EXPECT_FALSE(r.board.clock.hse_ready);
  EXPECT_EQ(r.board.clock.sysclk_hz, 8'000'000u);
  EXPECT_EQ(r.board.systick_load, 7'999u);
}

// SWJ_CFG is write-only: the values without effect keep the last effective one.
TEST(BoardSetup, SwjConfigKeepsTheLastEffectiveValue) {
  host::Session s(host::RunOptions{});
  HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_AFIOEN);
  struct Step {
    uint32_t written, in_force;
  };
  for (const Step &st : {Step{0x2, 0x2}, Step{0x7, 0x2}, Step{0x3, 0x2}, Step{0x5, 0x2}, Step{0x6, 0x2}, Step{0x4, 0x4},
                         Step{0x1, 0x1}, Step{0x0, 0x0}}) {
    HAL_AFIO_MaprModify(stm32::AFIO_MAPR_SWJ_CFG_Msk, st.written << stm32::AFIO_MAPR_SWJ_CFG_Pos);
    EXPECT_EQ(s.state().swj_cfg, st.in_force << stm32::AFIO_MAPR_SWJ_CFG_Pos) << st.written;
  }
}

}  // namespace
