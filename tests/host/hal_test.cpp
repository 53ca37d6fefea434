// The host HAL's semantics that the firmware relies on: transfer results and
// their bus time, the busy bus, the tick and HAL_Delay, time-outs counted from
// the call's start, the console's byte time, the error stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gpio.h"
#include "host_run.h"
#include "i2c.h"
#include "i2c_timing.h"
#include "isolated_run.h"
#include "main.h"
#include "usart.h"

extern "C" int korvel_fputc(int ch, FILE *f);

namespace {

constexpr uint16_t kIcm = 0xD0;  // 8-bit bus address
constexpr uint16_t kBmp = 0xEE;
constexpr uint8_t kIcmWhoAmI = 0x00;
constexpr uint8_t kBmpId = 0xD0;
constexpr sim::Nanos kUs = sim::kNsPerUs;
constexpr sim::Nanos kMs = sim::kNsPerMs;
// The bus as the firmware sets it up: 100 kHz settings at PCLK1 36 MHz.
const sim::I2cTiming kBus = sim::I2cTiming::from_clock(36'000'000u, 2 * 180u, 36u);
// Bits on the wire: a one-byte register read (START, address, register,
// repeated START, address, byte, STOP), a two-byte write, an address alone.
constexpr unsigned kReadBits = 9 + 9 + 1 + 9 + 9 + 1 + 1, kWriteBits = 1 + 27 + 1, kAddressOnlyBits = 1 + 9 + 1;

// A host machine with the board brought up as the firmware's start-up does.
class HalTest : public ::testing::Test {
 protected:
  void start(const sim::Faults &faults = {}, std::function<void(sim::BusEvent &)> answers = {}) {
    host::RunOptions o;
    o.board.faults = faults;
    o.observe.answer = std::move(answers);
    start(o);
  }
  void start(const host::RunOptions &o) {
    session_.reset();  // one machine at a time
    session_ = std::make_unique<host::Session>(o);
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_I2C1_Init();
    MX_USART2_UART_Init();
    HAL_Delay(10);  // past the typical ICM-20948's start-up from power-up (8.5 ms from the core's start)
  }
  sim::Nanos now() const { return session_->now(); }
  void expect_handle_ready() const {
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
    EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED);
  }
  std::unique_ptr<host::Session> session_;
};

TEST_F(HalTest, RegisterReadAndWriteTakeTheirBusTime) {
  start();
  uint8_t id = 0;
  sim::Nanos t0 = now();
  ASSERT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &id, 1, 1000), HAL_OK);
  // START, address, register, repeated START, address, data, STOP at 100 kHz.
  EXPECT_EQ(now() - t0, kBus.bits(kReadBits));
  EXPECT_EQ(id, 0xEA);
  uint8_t write[2] = {0x7F, 0x00};  // bank select: bank 0
  t0 = now();
  ASSERT_EQ(HAL_I2C_Master_Transmit(&hi2c1, kIcm, write, 2, 100), HAL_OK);
  EXPECT_EQ(now() - t0, kBus.bits(kWriteBits));
  expect_handle_ready();
}

// An absent chip: no acknowledge for the address, STOP at once, the buffer
// untouched, about one address byte of bus time, the handle ready.
TEST_F(HalTest, AbsentChipFailsAtOnceAndLeavesTheBuffer) {
  sim::Faults f;
  f.bmp_absent = true;
  start(f);
  for (uint16_t addr : {kBmp, uint16_t{0x42}}) {
    uint8_t byte = 0x5A;
    sim::Nanos t0 = now();
    EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, addr, kBmpId, I2C_MEMADD_SIZE_8BIT, &byte, 1, 1000), HAL_ERROR);
    EXPECT_EQ(now() - t0, kBus.bits(kAddressOnlyBits)) << "address " << addr;
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF);
    expect_handle_ready();
    uint8_t write[2] = {0xF4, 0x27};
    t0 = now();
    EXPECT_EQ(HAL_I2C_Master_Transmit(&hi2c1, addr, write, 2, 100), HAL_ERROR);
    EXPECT_EQ(now() - t0, kBus.bits(kAddressOnlyBits));
    expect_handle_ready();
  }
  // The next transfer to a present chip goes through normally.
  uint8_t id = 0;
  EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &id, 1, 1000), HAL_OK);
  EXPECT_EQ(id, 0xEA);
}

// A data byte or the read address not acknowledged ends the transfer with STOP;
// a received 0xFF is stored unchanged.
TEST_F(HalTest, AnswersDecideTheResult) {
  enum class Answer { Normal, NackRegister, NackReadAddress, AllOnes };
  Answer answer = Answer::Normal;
  int starts = 0;
  bool stopped = false;
  start({}, [&](sim::BusEvent &e) {
    if (e.kind == sim::BusEvent::Kind::Start) ++starts;
    if (answer == Answer::NackRegister && e.kind == sim::BusEvent::Kind::Write) e.ack = false;
    if (answer == Answer::NackReadAddress && e.kind == sim::BusEvent::Kind::Start && e.byte == 1) e.ack = false;
    if (answer == Answer::AllOnes && e.kind == sim::BusEvent::Kind::Read) e.byte = 0xFF;
  });
  session_->board().set_trace([&](const sim::BusEvent &e) {
    if (e.kind == sim::BusEvent::Kind::Stop) stopped = true;
  });
  struct Case {
    Answer answer;
    HAL_StatusTypeDef status;
    uint8_t byte;
    sim::Nanos time;
  };
  // NACK of the register: START, address, register, STOP; of the read address: one address more.
  for (const Case &c : {Case{Answer::NackRegister, HAL_ERROR, 0x5A, kBus.bits(1 + 18 + 1)},
                        Case{Answer::NackReadAddress, HAL_ERROR, 0x5A, kBus.bits(1 + 18 + 1 + 9 + 1)},
                        Case{Answer::AllOnes, HAL_OK, 0xFF, kBus.bits(kReadBits)}}) {
    answer = c.answer;
    starts = 0;
    stopped = false;
    uint8_t byte = 0x5A;
    sim::Nanos t0 = now();
    EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &byte, 1, 1000), c.status);
    EXPECT_EQ(byte, c.byte);
    EXPECT_EQ(now() - t0, c.time);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(starts, c.answer == Answer::NackRegister ? 1 : 2);
    expect_handle_ready();
  }
}

// A bus held busy: each transfer gives up with HAL_BUSY once more than 25 ticks
// have passed, the buffer untouched; when the bus frees up, transfers resume.
TEST_F(HalTest, BusyBusGivesUpAfter25ms) {
  sim::Faults f;
  f.busy_from = 0;
  f.busy_for = 200 * kMs;
  start(f);
  for (int i = 0; i < 3; ++i) {
    uint8_t byte = 0x5A;
    sim::Nanos t0 = now();
    EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &byte, 1, 1000), HAL_BUSY);
    sim::Nanos took = now() - t0;
    EXPECT_GE(took, 25 * kMs);
    EXPECT_LE(took, 26 * kMs);
    EXPECT_EQ(byte, 0x5A);
    expect_handle_ready();
  }
  uint8_t write[2] = {0x7F, 0x00};
  EXPECT_EQ(HAL_I2C_Master_Transmit(&hi2c1, kIcm, write, 2, 100), HAL_BUSY);
  // Wait until the bus is free again, then a read succeeds.
  while (now() < 200 * kMs) HAL_Delay(10);
  uint8_t id = 0;
  EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &id, 1, 1000), HAL_OK);
  EXPECT_EQ(id, 0xEA);
}

TEST_F(HalTest, TransferWaitsForABusThatFreesUpInTime) {
  start();
  sim::Faults f;
  const sim::Nanos free_at = 10 * kMs;  // past the ICM-20948's start-up
  f.busy_from = 0;
  f.busy_for = free_at;
  session_.reset();
  // A fresh machine whose bus is busy for its first 10 ms, beyond its bring-up.
  host::RunOptions o;
  o.board.faults = f;
  session_ = std::make_unique<host::Session>(o);
  HAL_Init();
  SystemClock_Config();
  MX_GPIO_Init();
  MX_I2C1_Init();
  uint8_t id = 0;
  sim::Nanos t0 = now();
  ASSERT_LT(t0, free_at);
  EXPECT_EQ(HAL_I2C_Mem_Read(&hi2c1, kIcm, kIcmWhoAmI, I2C_MEMADD_SIZE_8BIT, &id, 1, 1000), HAL_OK);
  EXPECT_EQ(id, 0xEA);
  EXPECT_GE(now(), free_at + kBus.bits(kReadBits));
  EXPECT_LE(now(), free_at + kBus.bits(kReadBits + 1));  // looked at again every bit time
}

// Disturbances a caller injects: a line held low at a transfer's start, the
// clock stretched at each START and byte, the console's transmitter held full.
// Each costs its time, and past the time-out the transfer gives up.
TEST_F(HalTest, InjectedDisturbancesCostTheirTimeAndTimeOut) {
  struct Case {
    const char *what;
    sim::Nanos hold, stretch;
    uint32_t timeout;
    HAL_StatusTypeDef status;
    uint32_t error;
    sim::Nanos took;  // within one poll step or tick
  };
  // A register write: START + address, two bytes, STOP; the time-out is
  // looked at before each byte (given up: START + address, a byte, STOP).
  const Case cases[] = {
      {"line held 10 ms", 10 * kMs, 0, 100, HAL_OK, HAL_I2C_ERROR_NONE, 10 * kMs + kBus.bits(kWriteBits)},
      {"line held 30 ms", 30 * kMs, 0, 100, HAL_BUSY, HAL_I2C_ERROR_NONE, 26 * kMs},
      {"stretched 40 ms a byte", 0, 40 * kMs, 100, HAL_OK, HAL_I2C_ERROR_NONE, 120 * kMs + kBus.bits(kWriteBits)},
      {"stretched 60 ms a byte", 0, 60 * kMs, 100, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT, 120 * kMs + kBus.bits(1 + 18 + 1)},
      // The boundary: the call starts on a tick (start() ends in a delay);
      // the look before the second byte comes 100 ticks after it (not more
      // than the time-out: the transfer goes on) or 101 (more: it gives up).
      {"stretched 49.9 ms a byte", 0, 49'900 * kUs, 100, HAL_OK, HAL_I2C_ERROR_NONE,
       3 * 49'900 * kUs + kBus.bits(kWriteBits)},
      {"stretched 50.4 ms a byte", 0, 50'400 * kUs, 100, HAL_ERROR, HAL_I2C_ERROR_TIMEOUT,
       2 * 50'400 * kUs + kBus.bits(1 + 18 + 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host::RunOptions o;
    bool held = false;
    o.bus_hold = [&held, &c] { return std::exchange(held, true) ? 0 : c.hold; };
    o.clock_stretch = [&c] { return c.stretch; };
    start(o);
    uint8_t write[2] = {0x7F, 0x00};
    const sim::Nanos t0 = now();
    EXPECT_EQ(HAL_I2C_Master_Transmit(&hi2c1, kIcm, write, 2, c.timeout), c.status);
    EXPECT_EQ(hi2c1.ErrorCode, c.error);
    EXPECT_GE(now() - t0, c.took - 1 * kMs);
    EXPECT_LE(now() - t0, c.took + 10 * kUs);
    expect_handle_ready();
  }

  // The console: a short stall delays the byte, one past the time-out loses it.
  host::RunOptions o;
  std::vector<sim::Nanos> stalls = {5 * kMs, 70 * kMs};
  o.console_stall = [&stalls] {
    const sim::Nanos s = stalls.front();
    stalls.erase(stalls.begin());
    return s;
  };
  start(o);
  const uint8_t a = 'a', b = 'b';
  sim::Nanos t0 = now();
  EXPECT_EQ(HAL_UART_Transmit(&huart2, &a, 1, 50), HAL_OK);
  EXPECT_GE(now() - t0, 5 * kMs + 86 * kUs);
  EXPECT_LE(now() - t0, 6 * kMs + 87 * kUs);
  t0 = now();
  EXPECT_EQ(HAL_UART_Transmit(&huart2, &b, 1, 50), HAL_TIMEOUT);
  EXPECT_GE(now() - t0, 50 * kMs);
  EXPECT_LE(now() - t0, 52 * kMs);
  EXPECT_EQ(session_->console(), "a");
}

// HAL_Delay(ms) lasts ms + 1 ticks: between ms and ms + 1 milliseconds.
TEST_F(HalTest, DelayLastsOneTickMore) {
  start();
  for (uint32_t ms : {0u, 1u, 2u, 100u}) {
    uint32_t tick0 = HAL_GetTick();
    sim::Nanos t0 = now();
    HAL_Delay(ms);
    EXPECT_EQ(HAL_GetTick() - tick0, ms + 1) << ms;
    EXPECT_GT(now() - t0, ms * kMs) << ms;
    EXPECT_LE(now() - t0, (ms + 1) * kMs) << ms;
  }
}

// The tick is 1 ms of virtual time and stops while interrupts are masked; one
// tick left pending is taken when they are unmasked.
TEST_F(HalTest, TickFollowsVirtualTimeAndTheInterruptMask) {
  start();
  uint32_t tick0 = HAL_GetTick();
  HAL_Delay(9);
  EXPECT_EQ(HAL_GetTick() - tick0, 10u);
  __disable_irq();
  uint32_t masked = HAL_GetTick();
  for (int i = 0; i < 3000; ++i) {
    uint8_t b = 'x';
    (void)HAL_UART_Transmit(&huart2, &b, 1, 10);  // 86.8 us each, 260 ms in all
  }
  EXPECT_EQ(HAL_GetTick(), masked);
  __enable_irq();
  EXPECT_EQ(HAL_GetTick(), masked + 1);
}

// The console: 10 bits per byte at 115200 baud, every byte as given.
TEST_F(HalTest, ConsoleBytesTakeTheirFrameTime) {
  start();
  const uint8_t bytes[] = {'K', 0x00, 0x7F, 0x80, 0xE9, 0xFF, '\r', '\n'};
  sim::Nanos t0 = now();
  for (uint8_t b : bytes) ASSERT_EQ(HAL_UART_Transmit(&huart2, &b, 1, 0xFFFF), HAL_OK);
  sim::Nanos took = now() - t0;
  EXPECT_NEAR(static_cast<double>(took), 8 * 86805.6, 1.0);
  EXPECT_EQ(session_->console(), std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
  EXPECT_EQ(huart2.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(huart2.Lock, HAL_UNLOCKED);
}

// fputc sends the low eight bits and returns its argument unchanged.
TEST_F(HalTest, FputcReturnsItsArgument) {
  start();
  EXPECT_EQ(korvel_fputc(0xE9, stdout), 0xE9);
  EXPECT_EQ(korvel_fputc(0x1C8, stdout), 0x1C8);
  EXPECT_EQ(korvel_fputc('A', nullptr), 'A');
  EXPECT_EQ(session_->console(),
            "\xE9\xC8"
            "A");
}

// A console that cannot send: HAL_TIMEOUT once more than Timeout ticks have
// passed since the call began, however many bytes it was given.
TEST_F(HalTest, StuckConsoleTimesOutFromTheCallsStart) {
  sim::Faults f;
  f.uart_stuck = true;
  start(f);
  const uint8_t text[3] = {'a', 'b', 'c'};
  for (uint32_t timeout : {0u, 5u, 50u}) {
    sim::Nanos t0 = now();
    EXPECT_EQ(HAL_UART_Transmit(&huart2, text, 3, timeout), HAL_TIMEOUT);
    EXPECT_GE(now() - t0, timeout * kMs) << timeout;
    EXPECT_LE(now() - t0, (timeout + 1) * kMs) << timeout;
    EXPECT_EQ(huart2.gState, HAL_UART_STATE_READY);
  }
  EXPECT_EQ(session_->console(), "");
  // fputc still returns its argument; the byte is lost.
  EXPECT_EQ(korvel_fputc('x', stdout), 'x');
  EXPECT_EQ(session_->console(), "");
}

// A wait that could never end on the chip (the tick stopped) ends the run
// instead of hanging.
TEST_F(HalTest, WaitsWithTheTickStoppedEndTheRun) {
  start();
  __disable_irq();
  EXPECT_THROW(HAL_Delay(5), host::Stop);
  session_.reset();
  sim::Faults f;
  f.uart_stuck = true;
  start(f);
  __disable_irq();
  uint8_t b = 'x';
  EXPECT_THROW((void)HAL_UART_Transmit(&huart2, &b, 1, 10), host::Stop);
}

// Idling with interrupts masked is the firmware's error stop: it ends the run.
TEST_F(HalTest, ErrorHandlerEndsTheRun) {
  start();
  try {
    Error_Handler();
    FAIL() << "Error_Handler returned";
  } catch (const host::Stop &s) {
    EXPECT_EQ(s.reason, run::EndReason::ErrorStop);
  }
}

// A set-up step the chip would not honour is noted by name in the board's
// diagnostics (the channel tools show and tests fail on), once.
TEST(HostDiagnostics, StepsTheChipWouldNotHonourAreNoted) {
  struct Case {
    const char *note;
    std::function<void()> misuse;
  };
  const Case cases[] = {
      {"I2C1 set up with its clock off: lost",
       [] {
         I2C_HandleTypeDef h{};
         h.Instance = I2C1;
         h.State = HAL_I2C_STATE_READY;  // no MSP call: nobody turns the clock on
         h.Init.ClockSpeed = 100000;
         (void)HAL_I2C_Init(&h);
       }},
      {"GPIOB configured with its clock off: lost",
       [] {
         GPIO_InitTypeDef g{};
         g.Pin = GPIO_PIN_6;
         g.Mode = GPIO_MODE_INPUT;
         HAL_GPIO_Init(GPIOB, &g);
         HAL_GPIO_Init(GPIOB, &g);
       }},
      {"USART2 set up with its clock off: lost",
       [] {
         UART_HandleTypeDef h{};
         h.Instance = USART2;
         h.gState = HAL_UART_STATE_READY;  // no MSP call
         h.Init.BaudRate = 115200;
         (void)HAL_UART_Init(&h);
       }},
  };
  for (const Case &c : cases) {
    host::Session session(host::RunOptions{});
    HAL_Init();
    EXPECT_TRUE(session.board().diagnostics().empty());
    c.misuse();
    EXPECT_EQ(session.board().diagnostics().notes(), std::vector<std::string>{c.note});
  }
}

TEST(HostRun, TimeLimitEndsTheRunExactly) {
  host::RunResult r = testing_support::run_isolated(testing_support::options("still", 0, 0.7));
  EXPECT_EQ(r.reason, run::EndReason::TimeLimit);
  EXPECT_EQ(r.sim_time, 700 * kMs);
}

// Each run starts from the firmware's power-on state, also in one process.
TEST(HostRun, RunsInOneProcessAreIndependent) {
  host::RunOptions o = testing_support::options("tilt", 12);
  host::RunResult first = host::run(o);
  host::RunResult second = host::run(o);
  EXPECT_EQ(first.console, second.console);
  EXPECT_EQ(first.sim_time, second.sim_time);
  EXPECT_EQ(second.console, testing_support::run_isolated(o).console);
}

TEST(HostRun, ARunNeedsALimit) { EXPECT_THROW(host::run(host::RunOptions{}), std::invalid_argument); }

}  // namespace
