// The emulator's register models on their own, driven register by register
// as the firmware's HAL drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "afio.h"
#include "fault_option.h"
#include "i2c1.h"
#include "icm20948.h"
#include "rcc.h"
#include "sensor_bus.h"
#include "system_control.h"
#include "usart.h"

namespace {

using emu::Nanos;
using namespace stm32;
constexpr Nanos kUs = sim::kNsPerUs;
// Registers of the system control space, as offsets in its block.
constexpr uint32_t kCtrl = SCS_SYSTICK_OFFSET + SYSTICK_CTRL_OFFSET, kLoad = SCS_SYSTICK_OFFSET + SYSTICK_LOAD_OFFSET,
                   kVal = SCS_SYSTICK_OFFSET + SYSTICK_VAL_OFFSET, kAircr = SCS_SCB_OFFSET + SCB_AIRCR_OFFSET,
                   kIser0 = SCS_NVIC_OFFSET + NVIC_ISER_OFFSET, kIcer0 = SCS_NVIC_OFFSET + NVIC_ICER_OFFSET,
                   kIp = SCS_NVIC_OFFSET + NVIC_IP_OFFSET;

uint32_t rd(emu::Peripheral &p, uint32_t off, Nanos now = 0) {
  uint32_t v = 0;
  emu::AccessError err;
  EXPECT_TRUE(p.access(false, off, 4, v, now, err)) << err.what;
  return v;
}
void wr(emu::Peripheral &p, uint32_t off, uint32_t v, Nanos now = 0) {
  emu::AccessError err;
  EXPECT_TRUE(p.access(true, off, 4, v, now, err)) << err.what;
}

// ---- AFIO: the write-only debug-port field ------------------------------------------------

struct SwjCase {
  std::vector<uint32_t> writes;  // SWJ_CFG values written in order, each with I2C1_REMAP set
  uint32_t effective;
};

class AfioSwj : public testing::TestWithParam<SwjCase> {};

TEST_P(AfioSwj, OnlyTheDocumentedCombinationsTakeEffect) {
  emu::Afio afio;
  for (uint32_t swj : GetParam().writes)
    wr(afio, AFIO_MAPR_OFFSET, (swj << AFIO_MAPR_SWJ_CFG_Pos) | AFIO_MAPR_I2C1_REMAP);
  EXPECT_EQ(afio.swj_cfg(), GetParam().effective);
  EXPECT_TRUE(afio.i2c1_remapped());
  EXPECT_EQ(rd(afio, AFIO_MAPR_OFFSET) & AFIO_MAPR_SWJ_CFG_Msk, 0u);  // reads do not show the field
}

INSTANTIATE_TEST_SUITE_P(Combinations, AfioSwj,
                         testing::Values(SwjCase{{2}, 2}, SwjCase{{2, 7}, 2}, SwjCase{{2, 3}, 2}, SwjCase{{2, 5}, 2},
                                         SwjCase{{2, 6}, 2}, SwjCase{{2, 4}, 4}, SwjCase{{4, 0}, 0}, SwjCase{{1}, 1},
                                         SwjCase{{7}, 0}));

// ---- SysTick ---------------------------------------------------------------------------------

TEST(SysTick, CountsDownReloadsAndRaisesTheTick) {
  emu::SystemControl scs;
  uint64_t cycles = 0;
  scs.cycles_now = [&] { return cycles; };
  wr(scs, kLoad, 9);  // LOAD: period of 10 clocks
  wr(scs, kVal, 0);   // VAL: cleared
  wr(scs, kCtrl, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_ENABLE);
  EXPECT_EQ(scs.systick_next_zero(), 10u);
  cycles = 1;
  EXPECT_EQ(rd(scs, kVal), 9u);  // reloaded at the first clock
  cycles = 4;
  EXPECT_EQ(rd(scs, kVal), 6u);
  EXPECT_EQ(rd(scs, kCtrl) & SYSTICK_CTRL_COUNTFLAG, 0u);
  cycles = 10;
  EXPECT_EQ(rd(scs, kVal), 0u);
  EXPECT_NE(rd(scs, kCtrl) & SYSTICK_CTRL_COUNTFLAG, 0u);
  EXPECT_EQ(rd(scs, kCtrl) & SYSTICK_CTRL_COUNTFLAG, 0u);  // cleared by the read
  EXPECT_FALSE(scs.pending(EXC_SYSTICK));                  // TICKINT off
  cycles = 11;
  EXPECT_EQ(rd(scs, kVal), 9u);
  EXPECT_EQ(scs.systick_next_zero(), 20u);

  wr(scs, kCtrl, SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE);
  cycles = 20;
  scs.systick_advance(cycles);
  EXPECT_TRUE(scs.pending(EXC_SYSTICK));
}

TEST(SysTick, ExternalClockIsAnEighthOfTheCoreClock) {
  emu::SystemControl scs;
  uint64_t cycles = 0;
  scs.cycles_now = [&] { return cycles; };
  wr(scs, kLoad, 99);
  wr(scs, kVal, 0);
  wr(scs, kCtrl, SYSTICK_CTRL_ENABLE);  // CLKSOURCE = 0: HCLK / 8
  EXPECT_EQ(scs.systick_next_zero(), 800u);
}

TEST(Scb, AircrNeedsItsKeyAndSetsTheGrouping) {
  emu::SystemControl scs;
  wr(scs, kAircr, 0x0000'0300u);  // no key: ignored
  EXPECT_EQ(scs.prigroup(), 0u);
  wr(scs, kAircr, SCB_AIRCR_VECTKEY | 0x0000'0500u);
  EXPECT_EQ(scs.prigroup(), 5u);
  EXPECT_EQ(rd(scs, kAircr), SCB_AIRCR_VECTKEYSTAT | 0x0500u);
  // PRIGROUP 5: bits 7:6 pre-empt, bits 5:4 are the sub-priority.
  EXPECT_EQ(scs.group_priority(0x70), 0x40);
  EXPECT_EQ(scs.group_priority(-1), -1);
}

TEST(Nvic, PriorityDecidesWhatPreempts) {
  emu::SystemControl scs;
  emu::AccessError err;
  wr(scs, kAircr, SCB_AIRCR_VECTKEY | 0x0300u);  // four bits of pre-emption
  uint32_t prio = 0x20;
  ASSERT_TRUE(scs.access(true, kIp + IRQ_I2C1_EV, 1, prio, 0, err));
  wr(scs, kIser0, 1u << IRQ_I2C1_EV);  // ISER0
  scs.set_pending(EXC_IRQ0 + IRQ_I2C1_EV);
  EXPECT_EQ(scs.next_to_take(256), EXC_IRQ0 + IRQ_I2C1_EV);
  EXPECT_EQ(scs.next_to_take(0x20), 0u);                                    // equal priority does not pre-empt
  EXPECT_EQ(scs.next_to_take(scs.execution_priority(true, false, 0)), 0u);  // PRIMASK
  wr(scs, kIcer0, 1u << IRQ_I2C1_EV);                                       // ICER0: disabled, no longer taken
  EXPECT_EQ(scs.next_to_take(256), 0u);
}

// ---- RCC --------------------------------------------------------------------------------------

TEST(Rcc, CrystalPllAndSwitchAsTheHalSequenceSeesThem) {
  emu::Rcc rcc(false);
  wr(rcc, RCC_CR_OFFSET, RCC_CR_RESET | RCC_CR_HSEON, 0);
  EXPECT_EQ(rd(rcc, RCC_CR_OFFSET, emu::Rcc::kHseStartup - 1) & RCC_CR_HSERDY, 0u);
  EXPECT_NE(rd(rcc, RCC_CR_OFFSET, emu::Rcc::kHseStartup) & RCC_CR_HSERDY, 0u);
  const Nanos t = emu::Rcc::kHseStartup;
  wr(rcc, RCC_CFGR_OFFSET, RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL9, t);
  wr(rcc, RCC_CR_OFFSET, RCC_CR_RESET | RCC_CR_HSEON | RCC_CR_PLLON, t);
  // The PLL's settings are locked while it runs.
  wr(rcc, RCC_CFGR_OFFSET, RCC_CFGR_PLLSRC | (0xFu << RCC_CFGR_PLLMUL_Pos), t);
  EXPECT_EQ(rcc.pll_hz(), 72'000'000u);
  // Switch asked before the lock: the status follows only once the PLL is ready.
  wr(rcc, RCC_CFGR_OFFSET, RCC_CFGR_PLLSRC | RCC_CFGR_PLLMUL9 | RCC_CFGR_SW_PLL | (4u << RCC_CFGR_PPRE1_Pos), t);
  EXPECT_EQ(rcc.switch_status(), RCC_CFGR_SW_HSI);
  EXPECT_EQ(rcc.sysclk_hz(), 8'000'000u);
  rcc.advance(t + emu::Rcc::kPllLock);
  EXPECT_EQ(rcc.switch_status(), RCC_CFGR_SW_PLL);
  EXPECT_EQ(rd(rcc, RCC_CFGR_OFFSET, t + emu::Rcc::kPllLock), 0x001D'040Au);
  EXPECT_EQ(rcc.sysclk_hz(), 72'000'000u);
  EXPECT_EQ(rcc.pclk1_hz(), 36'000'000u);
  EXPECT_EQ(rcc.pclk2_hz(), 72'000'000u);
  // The crystal feeding the system clock through the PLL cannot be stopped.
  wr(rcc, RCC_CR_OFFSET, RCC_CR_RESET, t + emu::Rcc::kPllLock);
  EXPECT_NE(rcc.cr(t + emu::Rcc::kPllLock) & RCC_CR_HSEON, 0u);
}

TEST(Rcc, FailedCrystalNeverGetsReady) {
  emu::Rcc rcc(true);
  wr(rcc, RCC_CR_OFFSET, RCC_CR_RESET | RCC_CR_HSEON, 0);
  EXPECT_EQ(rd(rcc, RCC_CR_OFFSET, 10 * sim::kNsPerS) & RCC_CR_HSERDY, 0u);
  EXPECT_EQ(rcc.next_event(), emu::kNever);
}

// ---- I2C1 against a scripted wire -------------------------------------------------------------

struct FakeWire final : emu::I2cWire {
  std::vector<std::string> log;
  std::vector<Nanos> times;
  bool ack_address = true, held = false;
  uint8_t answer = 0x5A;
  bool busy(Nanos) override { return held; }
  bool start(Nanos t, uint8_t a, bool r) override {
    note(t, "S" + std::to_string(a) + (r ? "R" : "W"));
    return ack_address;
  }
  bool write(Nanos t, uint8_t b) override {
    note(t, "W" + std::to_string(b));
    return true;
  }
  uint8_t read(Nanos t, bool ack) override {
    note(t, std::string("R") + (ack ? "A" : "N"));
    return answer;
  }
  void stop(Nanos t) override { note(t, "P"); }
  sim::BusUpset upset(Nanos) override { return std::exchange(next_upset, sim::BusUpset::None); }
  sim::BusUpset next_upset = sim::BusUpset::None;
  void note(Nanos t, std::string s) {
    log.push_back(std::move(s));
    times.push_back(t);
  }
};

class I2c1Test : public testing::Test {
 protected:
  FakeWire wire;
  emu::I2c1 i2c{wire, [] { return 36'000'000u; }};
  Nanos t = 0;

  void SetUp() override {
    wr(i2c, I2C_CR2_OFFSET, 36);
    wr(i2c, I2C_CCR_OFFSET, 180);
    wr(i2c, I2C_TRISE_OFFSET, 37);
    wr(i2c, I2C_CR1_OFFSET, I2C_CR1_PE);
  }
  uint32_t sr1() { return rd(i2c, I2C_SR1_OFFSET, t); }
  uint32_t sr2() { return rd(i2c, I2C_SR2_OFFSET, t); }
  void set_cr1(uint32_t bits) { wr(i2c, I2C_CR1_OFFSET, rd(i2c, I2C_CR1_OFFSET, t) | bits, t); }
  void clear_cr1(uint32_t bits) { wr(i2c, I2C_CR1_OFFSET, rd(i2c, I2C_CR1_OFFSET, t) & ~bits, t); }
  // Lets time pass until flag is set in SR1 (at most 1 ms); false if it never comes.
  bool wait(uint32_t flag) {
    for (Nanos end = t + sim::kNsPerMs; t < end; t += kUs) {
      if (sr1() & flag) return true;
    }
    return false;
  }
};

TEST_F(I2c1Test, MasterTransmitOfTwoBytes) {
  EXPECT_NEAR(i2c.scl_hz(), 1e6 / 11.0, 0.01);  // 2 x 180 cycles and the 36-cycle rise: 11 us
  set_cr1(I2C_CR1_START);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  EXPECT_NE(sr2() & (I2C_SR2_MSL | I2C_SR2_BUSY), 0u);
  wr(i2c, I2C_DR_OFFSET, 0xD0, t);  // SR1 was read: SB clears, the address goes out
  EXPECT_EQ(sr1() & I2C_SR1_SB, 0u);
  ASSERT_TRUE(wait(I2C_SR1_ADDR));
  EXPECT_EQ(sr1() & I2C_SR1_TXE, 0u);  // no TxE in the address phase
  EXPECT_NE(sr2() & I2C_SR2_TRA, 0u);  // SR1 then SR2: ADDR clears
  EXPECT_EQ(sr1() & I2C_SR1_ADDR, 0u);
  EXPECT_NE(sr1() & I2C_SR1_TXE, 0u);
  wr(i2c, I2C_DR_OFFSET, 0x6B, t);
  EXPECT_NE(sr1() & I2C_SR1_TXE, 0u);  // the first byte went straight to the shift register
  wr(i2c, I2C_DR_OFFSET, 0x01, t);
  EXPECT_EQ(sr1() & I2C_SR1_TXE, 0u);
  ASSERT_TRUE(wait(I2C_SR1_BTF));
  set_cr1(I2C_CR1_STOP);
  for (int i = 0; i < 100 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(sr2() & (I2C_SR2_BUSY | I2C_SR2_MSL), 0u);
  EXPECT_EQ(wire.log, (std::vector<std::string>{"S104W", "W107", "W1", "P"}));
  EXPECT_EQ(wire.times[2] - wire.times[1], 9 * 11 * kUs);  // nine bits of 11 us
}

// The event line is level-sensitive: while SB is set it pends the interrupt
// again after a clear-pending write and after the handler returns; once SB
// clears, nothing pends.
TEST_F(I2c1Test, EventLinePendsTheInterruptWhileItIsHigh) {
  emu::SystemControl scs;
  i2c.connect_irq_lines(&scs, {IRQ_I2C1_EV, IRQ_I2C1_ER});  // as the chip wires it
  const unsigned ev = EXC_IRQ0 + IRQ_I2C1_EV;
  const uint32_t icpr0 = SCS_NVIC_OFFSET + NVIC_ICPR_OFFSET;
  wr(i2c, I2C_CR2_OFFSET, 36 | I2C_CR2_ITEVTEN, t);
  EXPECT_EQ(i2c.next_irq_event(), emu::kNever) << "the NVIC line is not enabled";
  wr(scs, kIser0, 1u << IRQ_I2C1_EV);
  set_cr1(I2C_CR1_START);
  EXPECT_NE(i2c.next_irq_event(), emu::kNever) << "the START's end may raise the line";
  EXPECT_EQ(i2c.next_irq_event(), i2c.next_event());
  EXPECT_FALSE(scs.pending(ev));
  ASSERT_TRUE(wait(I2C_SR1_SB));
  EXPECT_TRUE(scs.line_high(IRQ_I2C1_EV));
  EXPECT_TRUE(scs.pending(ev));
  wr(scs, icpr0, 1u << IRQ_I2C1_EV);
  EXPECT_TRUE(scs.pending(ev)) << "cleared while the line is still high";
  scs.activate(ev);
  EXPECT_FALSE(scs.pending(ev));
  scs.deactivate(ev);
  EXPECT_TRUE(scs.pending(ev)) << "the handler returned with SB still set";
  scs.activate(ev);
  wr(i2c, I2C_DR_OFFSET, 0xD0, t);  // SR1 was read: SB clears
  EXPECT_FALSE(scs.line_high(IRQ_I2C1_EV));
  scs.deactivate(ev);
  EXPECT_FALSE(scs.pending(ev));
  wr(i2c, I2C_CR2_OFFSET, 36, t);  // ITEVTEN off: the address phase's ADDR raises nothing
  ASSERT_TRUE(wait(I2C_SR1_ADDR));
  EXPECT_FALSE(scs.pending(ev));
  EXPECT_EQ(i2c.next_irq_event(), emu::kNever);
}

TEST_F(I2c1Test, SingleByteReadWithRepeatedStartIsNackedAndStopped) {
  set_cr1(I2C_CR1_ACK | I2C_CR1_START);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wr(i2c, I2C_DR_OFFSET, 0xD0, t);
  ASSERT_TRUE(wait(I2C_SR1_ADDR));
  sr2();
  ASSERT_TRUE(wait(I2C_SR1_TXE));
  wr(i2c, I2C_DR_OFFSET, 0x75, t);  // register address
  set_cr1(I2C_CR1_START);           // repeated START once it has gone out
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wr(i2c, I2C_DR_OFFSET, 0xD1, t);
  ASSERT_TRUE(wait(I2C_SR1_ADDR));
  clear_cr1(I2C_CR1_ACK);  // EV6_3: ACK off, clear ADDR, STOP
  sr2();
  set_cr1(I2C_CR1_STOP);
  ASSERT_TRUE(wait(I2C_SR1_RXNE));
  EXPECT_EQ(rd(i2c, I2C_DR_OFFSET, t), 0x5Au);
  for (int i = 0; i < 100 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(wire.log, (std::vector<std::string>{"S104W", "W117", "S104R", "RN", "P"}));
}

TEST_F(I2c1Test, AddressNotAcknowledgedRaisesAfAndNoAddr) {
  wire.ack_address = false;
  set_cr1(I2C_CR1_START);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wr(i2c, I2C_DR_OFFSET, 0xEE, t);
  ASSERT_TRUE(wait(I2C_SR1_AF));
  EXPECT_EQ(sr1() & (I2C_SR1_ADDR | I2C_SR1_TXE | I2C_SR1_BTF), 0u);
  set_cr1(I2C_CR1_STOP);
  wr(i2c, I2C_SR1_OFFSET, ~I2C_SR1_AF & 0xFFFFu, t);  // rc_w0
  EXPECT_EQ(sr1() & I2C_SR1_AF, 0u);
  for (int i = 0; i < 100 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(wire.log, (std::vector<std::string>{"S119W", "P"}));
}

TEST_F(I2c1Test, HeldLineShowsBusyAndHoldsTheStart) {
  wire.held = true;
  EXPECT_NE(sr2() & I2C_SR2_BUSY, 0u);
  set_cr1(I2C_CR1_START);
  EXPECT_FALSE(wait(I2C_SR1_SB));
  wire.held = false;
  EXPECT_TRUE(wait(I2C_SR1_SB));
}

TEST_F(I2c1Test, TimingSettingsTakeWritesOnlyWhilePeIsClear) {
  // PE is set (SetUp): the writes are ignored and the 100 kHz settings stay.
  wr(i2c, I2C_CCR_OFFSET, 90, t);
  wr(i2c, I2C_TRISE_OFFSET, 10, t);
  wr(i2c, I2C_CR2_OFFSET, 8u | I2C_CR2_ITERREN, t);
  EXPECT_EQ(i2c.ccr(), 180u);
  EXPECT_EQ(i2c.trise(), 37u);
  EXPECT_EQ(i2c.cr2(), 36u | I2C_CR2_ITERREN);  // the interrupt enables do take the write
  clear_cr1(I2C_CR1_PE);
  wr(i2c, I2C_CCR_OFFSET, 90, t);
  wr(i2c, I2C_TRISE_OFFSET, 10, t);
  EXPECT_EQ(i2c.ccr(), 90u);
  // 2 x 90 cycles and a 9-cycle rise at 36 MHz.
  EXPECT_EQ(i2c.timing().bit, 5'250u);
}

// Each timing setting written while PE=1 is noted once it would have changed
// something; writing the value it holds is not.
TEST_F(I2c1Test, IgnoredTimingWritesAreNoted) {
  std::vector<std::string> notes;
  i2c.on_note = [&](const std::string &n) { notes.push_back(n); };
  wr(i2c, I2C_CCR_OFFSET, 180, t);
  wr(i2c, I2C_TRISE_OFFSET, 37, t);
  wr(i2c, I2C_CR2_OFFSET, 36u | I2C_CR2_ITEVTEN, t);
  EXPECT_TRUE(notes.empty());
  wr(i2c, I2C_CR2_OFFSET, 8, t);
  wr(i2c, I2C_CCR_OFFSET, 90, t);
  wr(i2c, I2C_TRISE_OFFSET, 10, t);
  EXPECT_EQ(notes,
            (std::vector<std::string>{"I2C1 CR2.FREQ written while PE=1 (ignored: it takes writes only with PE=0)",
                                      "I2C1 CCR written while PE=1 (ignored: it takes writes only with PE=0)",
                                      "I2C1 TRISE written while PE=1 (ignored: it takes writes only with PE=0)"}));
}

// A second START or STOP request is misuse: a read-modify-write of CR1 whose
// read saw the request pending and whose write comes after the hardware took
// it sets the bit anew. A write that carries a pending request's bit (as
// libopencm3's read sets ACK right after START), a software reset, and a
// write from a read made after the request was taken are none.
TEST_F(I2c1Test, OnlyARequestSetAgainAfterTheHardwareTookItIsASecondRequest) {
  enum class Stale { None, AfterTaken, ReadAgain };
  struct Case {
    const char *name;
    uint32_t request;  // set by a read-modify-write, then CR1 read once more
    Stale write_from;  // the next write: at once, or once the request is taken (from that read, or a new one)
    uint32_t bits;     // what that write adds
    const char *misuse;
  };
  const Case cases[] = {
      {"ACK with START pending", I2C_CR1_START, Stale::None, I2C_CR1_ACK, nullptr},
      {"SWRST with START pending", I2C_CR1_START, Stale::None, I2C_CR1_SWRST, nullptr},
      {"START from a stale read", I2C_CR1_START, Stale::AfterTaken, I2C_CR1_ACK, "START"},
      {"START from a fresh read", I2C_CR1_START, Stale::ReadAgain, I2C_CR1_ACK, nullptr},
      {"STOP from a stale read", I2C_CR1_STOP, Stale::AfterTaken, I2C_CR1_ACK, "STOP"},
      {"STOP and START while not master", I2C_CR1_STOP, Stale::None, I2C_CR1_START, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    i2c.on_misuse = [&](const std::string &m) { told.push_back(m); };
    if (c.request == I2C_CR1_STOP && c.write_from != Stale::None) {
      // A master transmitting: the STOP goes out after the byte in progress.
      set_cr1(I2C_CR1_START);
      ASSERT_TRUE(wait(I2C_SR1_SB));
      wr(i2c, I2C_DR_OFFSET, 0xD0, t);
      ASSERT_TRUE(wait(I2C_SR1_ADDR));
      sr2();
      wr(i2c, I2C_DR_OFFSET, 0x75, t);
    }
    set_cr1(c.request);
    uint32_t cr1 = rd(i2c, I2C_CR1_OFFSET, t);
    ASSERT_NE(cr1 & c.request, 0u);
    if (c.write_from != Stale::None) {
      for (Nanos end = t + sim::kNsPerMs; t < end && (i2c.cr1() & c.request) != 0u; t += kUs) sr1();
      ASSERT_EQ(i2c.cr1() & c.request, 0u) << "the request was never taken";
      if (c.write_from == Stale::ReadAgain) cr1 = rd(i2c, I2C_CR1_OFFSET, t);
    }
    wr(i2c, I2C_CR1_OFFSET, cr1 | c.bits, t);
    if (c.misuse == nullptr) {
      EXPECT_TRUE(told.empty()) << told.front();
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(std::string("with ") + c.misuse + " set again after the hardware had taken"),
                std::string::npos)
          << told[0];
    }
    i2c.on_misuse = nullptr;
    wr(i2c, I2C_CR1_OFFSET, I2C_CR1_SWRST, t);
    wr(i2c, I2C_CR1_OFFSET, 0, t);
    SetUp();
  }
}

// The START that libopencm3's read carries into its ACK write goes out once.
TEST_F(I2c1Test, StartCarriedThroughAnAckWriteGoesOutOnce) {
  set_cr1(I2C_CR1_START);
  set_cr1(I2C_CR1_ACK);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wr(i2c, I2C_DR_OFFSET, 0xD1, t);
  ASSERT_TRUE(wait(I2C_SR1_ADDR));
  sr2();
  ASSERT_TRUE(wait(I2C_SR1_RXNE));
  EXPECT_EQ(rd(i2c, I2C_DR_OFFSET, t), 0x5Au);
  set_cr1(I2C_CR1_STOP);
  for (int i = 0; i < 300 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(wire.log.front(), "S104R");
  EXPECT_EQ(std::count(wire.log.begin(), wire.log.end(), "S104R"), 1);
  EXPECT_EQ(wire.log.back(), "P");
}

TEST_F(I2c1Test, StopWhileNotMasterIsMisplacedAndLocksOutTheStartUntilSoftwareReset) {
  set_cr1(I2C_CR1_STOP);  // not master: the request stays pending
  t += 100 * kUs;
  EXPECT_NE(rd(i2c, I2C_CR1_OFFSET, t) & I2C_CR1_STOP, 0u);
  set_cr1(I2C_CR1_START);  // the START goes out, the pending STOP right behind it
  EXPECT_FALSE(wait(I2C_SR1_SB));
  EXPECT_EQ(wire.log, (std::vector<std::string>{"P"}));
  set_cr1(I2C_CR1_START);
  EXPECT_FALSE(wait(I2C_SR1_SB)) << "a START after a misplaced STOP";
  wr(i2c, I2C_CR1_OFFSET, I2C_CR1_SWRST, t);
  wr(i2c, I2C_CR1_OFFSET, 0, t);
  SetUp();
  set_cr1(I2C_CR1_START);
  EXPECT_TRUE(wait(I2C_SR1_SB));
}

// A one-byte read up to the point where ADDR is cleared (the byte starts).
class OneByteRead : public I2c1Test {
 protected:
  void address_for_reading() {
    set_cr1(I2C_CR1_START);
    ASSERT_TRUE(wait(I2C_SR1_SB));
    wr(i2c, I2C_DR_OFFSET, 0xD1, t);
    ASSERT_TRUE(wait(I2C_SR1_ADDR));
    clear_cr1(I2C_CR1_ACK);
    sr2();  // SR1 was read: ADDR clears, the byte is clocked in
  }
  size_t reads() const { return static_cast<size_t>(std::count(wire.log.begin(), wire.log.end(), "RN")); }
};

TEST_F(OneByteRead, StopWithinTheByteEndsAfterIt) {
  address_for_reading();
  t += 70 * kUs;  // within the eight data bits
  set_cr1(I2C_CR1_STOP);
  ASSERT_TRUE(wait(I2C_SR1_RXNE));
  for (int i = 0; i < 300 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(reads(), 1u);
}

TEST_F(OneByteRead, StopAfterTheAcknowledgePhaseBeganReceivesOneByteTooMany) {
  address_for_reading();
  t += 92 * kUs;  // the ninth bit (the acknowledge) runs from 88 to 99 us
  set_cr1(I2C_CR1_STOP);
  ASSERT_TRUE(wait(I2C_SR1_RXNE));
  for (int i = 0; i < 300 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(wire.log.back(), "P");
}

TEST_F(OneByteRead, StopAfterTheByteEndedReceivesOneByteTooMany) {
  address_for_reading();
  t += 150 * kUs;  // the byte ended at 99 us; the receiver went on to the next
  set_cr1(I2C_CR1_STOP);
  for (int i = 0; i < 300 && (sr2() & I2C_SR2_BUSY); ++i) t += kUs;
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(wire.log.back(), "P");
}

TEST_F(I2c1Test, ArbitrationLossEndsMasterModeAndTheWinnerHoldsTheBus) {
  set_cr1(I2C_CR1_START);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wire.next_upset = sim::BusUpset::ArbitrationLost;
  wr(i2c, I2C_DR_OFFSET, 0xD0, t);
  ASSERT_TRUE(wait(I2C_SR1_ARLO));
  EXPECT_EQ(sr1() & I2C_SR1_ADDR, 0u);
  EXPECT_EQ(sr2() & I2C_SR2_MSL, 0u);
  EXPECT_NE(sr2() & I2C_SR2_BUSY, 0u);  // the other master's transfer
  EXPECT_TRUE(wire.log.empty());        // our address never reached a target
  t += emu::I2c1::kForeignTransferBits * 11 * kUs;
  EXPECT_EQ(sr2() & I2C_SR2_BUSY, 0u);
}

TEST_F(I2c1Test, BusErrorIsFlaggedAndTheByteReachesNoTarget) {
  set_cr1(I2C_CR1_START);
  ASSERT_TRUE(wait(I2C_SR1_SB));
  wire.next_upset = sim::BusUpset::BusError;
  wr(i2c, I2C_DR_OFFSET, 0xD0, t);
  ASSERT_TRUE(wait(I2C_SR1_AF));  // the targets left the transfer at the misplaced condition
  EXPECT_NE(sr1() & I2C_SR1_BERR, 0u);
  EXPECT_EQ(sr1() & I2C_SR1_ADDR, 0u);
  EXPECT_NE(sr2() & I2C_SR2_MSL, 0u);  // still master: the lines are the master's to free
  EXPECT_TRUE(wire.log.empty());
}

// ---- The board's bus on PB8/PB9 -----------------------------------------------------------

// The chip's side of the sensor bus, set up one piece at a time.
class SensorBusTest : public testing::Test {
 public:
  explicit SensorBusTest(const std::string &fault = "") {
    if (!fault.empty()) {
      EXPECT_EQ(cli::parse_fault(fault, cfg.faults), "");
    }
    board = std::make_unique<sim::Board>(cfg);
    bus = std::make_unique<emu::SensorBus>(*board, rcc, afio, gpiob);
    board->set_trace([this](const sim::BusEvent &e) { events.push_back(e.kind); });
  }
  void clocks(uint32_t apb2, uint32_t apb1) {
    wr(rcc, RCC_APB2ENR_OFFSET, apb2);
    wr(rcc, RCC_APB1ENR_OFFSET, apb1);
  }
  void pins(uint32_t nibble) { wr(gpiob, offsetof(GPIO_Regs, CRH), (GPIO_CR_RESET & ~0xFFu) | (nibble << 4) | nibble); }
  // Everything as the firmware sets it up.
  void wire_all() {
    clocks(RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN, RCC_APB1ENR_I2C1EN);
    pins(gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ));
    wr(afio, AFIO_MAPR_OFFSET, AFIO_MAPR_I2C1_REMAP);
  }
  uint32_t lines(Nanos now = 0) { return rd(gpiob, offsetof(GPIO_Regs, IDR), now) & 0x300u; }

  sim::BoardConfig cfg;
  std::unique_ptr<sim::Board> board;
  emu::Rcc rcc{false};
  emu::Afio afio;
  emu::GpioPort gpiob{'B'};
  std::unique_ptr<emu::SensorBus> bus;
  std::vector<sim::BusEvent::Kind> events;
};

TEST_F(SensorBusTest, I2c1ReachesTheSensorsOnlyWhenEveryPartIsSetUp) {
  struct Missing {
    const char *what;
    std::function<void(SensorBusTest &)> undo;
  };
  const Missing cases[] = {
      {"nothing", [](SensorBusTest &) {}},
      {"GPIOB clock", [](SensorBusTest &b) { b.clocks(RCC_APB2ENR_AFIOEN, RCC_APB1ENR_I2C1EN); }},
      {"AFIO clock", [](SensorBusTest &b) { b.clocks(RCC_APB2ENR_IOPBEN, RCC_APB1ENR_I2C1EN); }},
      {"I2C1 clock", [](SensorBusTest &b) { b.clocks(RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN, 0); }},
      {"remap", [](SensorBusTest &b) { wr(b.afio, AFIO_MAPR_OFFSET, 0); }},
      {"pins left inputs", [](SensorBusTest &b) { b.pins(GPIO_CR_RESET & 0xFu); }},
      {"pins push-pull", [](SensorBusTest &b) { b.pins(gpio_nibble(GPIO_CNF_AF_PP, GPIO_MODE_OUT_50MHZ)); }},
      {"pins general-purpose", [](SensorBusTest &b) { b.pins(gpio_nibble(GPIO_CNF_OUT_OD, GPIO_MODE_OUT_50MHZ)); }},
  };
  board->advance_to(board->icm().ready_at());  // the ICM-20948 answers from then on
  for (const Missing &c : cases) {
    wire_all();
    c.undo(*this);
    events.clear();
    const bool complete = std::string(c.what) == "nothing";
    EXPECT_EQ(bus->wired(), complete) << c.what;
    EXPECT_EQ(bus->start(0, 0x68, false), complete) << c.what;
    bus->stop(0);
    EXPECT_EQ(events.size(), complete ? 2u : 0u) << c.what << ": the pins are not the bus";
  }
}

TEST_F(SensorBusTest, UnclockedI2cDrivesItsAlternateFunctionPinsLow) {
  clocks(RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN, 0);
  EXPECT_EQ(lines(), 0x300u);  // floating inputs: the pull-ups
  pins(gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ));
  EXPECT_EQ(lines(), 0x300u);  // PB8/PB9 carry no I2C function without the remap
  wr(afio, AFIO_MAPR_OFFSET, AFIO_MAPR_I2C1_REMAP);
  EXPECT_EQ(lines(), 0u);
  EXPECT_TRUE(bus->busy(0));
  clocks(RCC_APB2ENR_IOPBEN | RCC_APB2ENR_AFIOEN, RCC_APB1ENR_I2C1EN);
  EXPECT_EQ(lines(), 0x300u);
  EXPECT_FALSE(bus->busy(0));
}

class StuckSda : public SensorBusTest {
 public:
  StuckSda() : SensorBusTest("sda-stuck") {}
  void scl(bool high, Nanos now) {
    wr(gpiob, high ? offsetof(GPIO_Regs, BSRR) : offsetof(GPIO_Regs, BRR), 1u << I2C1_REMAP_SCL_PIN, now);
  }
};

TEST_F(StuckSda, InputReadsTheHeldLineInEveryModeAndNineClocksFreeIt) {
  wire_all();
  const uint32_t modes[] = {gpio_nibble(GPIO_CNF_IN_FLOATING, GPIO_MODE_INPUT_BITS),
                            gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ),
                            gpio_nibble(GPIO_CNF_OUT_OD, GPIO_MODE_OUT_50MHZ)};
  for (uint32_t mode : modes) {
    wr(gpiob, offsetof(GPIO_Regs, BSRR), 0x300u);
    pins(mode);
    EXPECT_EQ(lines(), 0x100u) << "mode " << mode;
  }
  EXPECT_TRUE(bus->busy(0));
  Nanos t = 0;
  for (int clock = 1; clock <= 9; ++clock) {
    EXPECT_EQ(lines(t) & 0x200u, 0u) << "before clock " << clock;
    scl(false, t += 5 * kUs);
    scl(true, t += 5 * kUs);
  }
  EXPECT_EQ(lines(t), 0x300u);
  EXPECT_FALSE(bus->busy(t));
}

TEST_F(StuckSda, BusyLatchesAtTheClockAndFollowsTheLineAfterTheSoftwareReset) {
  wire_all();
  emu::I2c1 i2c{*bus, [] { return 36'000'000u; }};
  i2c.clock_enabled(true, 0);
  EXPECT_NE(rd(i2c, I2C_SR2_OFFSET, 0) & I2C_SR2_BUSY, 0u);
  wr(i2c, I2C_CR1_OFFSET, I2C_CR1_SWRST, 1'000);
  EXPECT_EQ(rd(i2c, I2C_SR2_OFFSET, 1'000) & I2C_SR2_BUSY, 0u);  // in reset
  wr(i2c, I2C_CR1_OFFSET, 0, 2'000);
  // SDA is still held: BUSY again, once the line monitor follows the pins.
  EXPECT_EQ(rd(i2c, I2C_SR2_OFFSET, 2'000) & I2C_SR2_BUSY, 0u);
  EXPECT_NE(rd(i2c, I2C_SR2_OFFSET, 2'000 + kUs) & I2C_SR2_BUSY, 0u);
}

TEST_F(SensorBusTest, BusyLatchedAtTheClockStaysUntilSoftwareResetWithTheLinesHigh) {
  wire_all();
  emu::I2c1 i2c{*bus, [] { return 36'000'000u; }};
  i2c.clock_enabled(true, 0);  // the lines were low a moment before
  EXPECT_EQ(lines(), 0x300u);
  EXPECT_NE(rd(i2c, I2C_SR2_OFFSET, sim::kNsPerMs) & I2C_SR2_BUSY, 0u);
  wr(i2c, I2C_CR1_OFFSET, I2C_CR1_SWRST, sim::kNsPerMs);
  wr(i2c, I2C_CR1_OFFSET, 0, sim::kNsPerMs);
  EXPECT_EQ(rd(i2c, I2C_SR2_OFFSET, 2 * sim::kNsPerMs) & I2C_SR2_BUSY, 0u);
}

// The errata's analog-filter lock-up: BUSY with both lines high, through
// software reset and reset; only the errata's sequence on the pins (driven as
// general-purpose open-drain outputs), then a software reset, frees it.
class FilterLock : public SensorBusTest {
 public:
  FilterLock() {
    wire_all();
    bus->on_lines = [this](bool scl, bool sda) { i2c.lines_seen(scl, sda); };
    i2c.lock_filter();
  }
  bool busy(Nanos now) { return (rd(i2c, I2C_SR2_OFFSET, now) & I2C_SR2_BUSY) != 0u; }
  void software_reset(Nanos now) {
    wr(i2c, I2C_CR1_OFFSET, I2C_CR1_SWRST, now);
    wr(i2c, I2C_CR1_OFFSET, 0, now);
  }
  // Drives the lines as the steps say: 'c'/'C' SCL low/high, 'd'/'D' SDA low/high.
  void drive(const std::string &steps, Nanos &now) {
    wr(gpiob, offsetof(GPIO_Regs, BSRR), 0x300u, now);  // released before they become outputs
    pins(gpio_nibble(GPIO_CNF_OUT_OD, GPIO_MODE_OUT_50MHZ));
    for (char step : steps) {
      const uint32_t pin = 1u << (step == 'c' || step == 'C' ? I2C1_REMAP_SCL_PIN : I2C1_REMAP_SDA_PIN);
      const bool high = step == 'C' || step == 'D';
      wr(gpiob, high ? offsetof(GPIO_Regs, BSRR) : offsetof(GPIO_Regs, BRR), pin, now += 5 * kUs);
    }
    pins(gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ));
  }
  emu::I2c1 i2c{*bus, [] { return 36'000'000u; }};
};

TEST_F(FilterLock, BusyWithTheLinesHighSurvivesSoftwareResetAndReset) {
  EXPECT_EQ(lines(), 0x300u);
  EXPECT_TRUE(busy(0));
  software_reset(kUs);
  EXPECT_TRUE(busy(2 * kUs));
  i2c.reset();
  EXPECT_TRUE(busy(3 * kUs));
  wr(i2c, I2C_CR1_OFFSET, I2C_CR1_PE, 4 * kUs);
  wr(i2c, I2C_CR1_OFFSET, I2C_CR1_PE | I2C_CR1_START, 4 * kUs);
  EXPECT_EQ(rd(i2c, I2C_SR1_OFFSET, sim::kNsPerMs) & I2C_SR1_SB, 0u) << "no master mode while BUSY";
}

TEST_F(FilterLock, OnlyTheErrataSequenceThenASoftwareResetFreesIt) {
  struct Case {
    const char *steps;
    bool frees;
  };
  const Case cases[] = {
      {"dcCD", true},                 // the errata's: SDA low, SCL low, SCL high, SDA high
      {"CDdcCD", true},               // both released and checked high first, as a driver does
      {"dD", false},                  // SDA alone
      {"cCcCcCcCcCcCcCcCcC", false},  // nine clocks with SDA high
      {"cdCD", false},                // SCL first: no START seen
      {"dcDC", false},                // SDA back up while SCL is low
  };
  for (const Case &c : cases) {
    i2c.lock_filter();
    Nanos now = 0;
    drive(c.steps, now);
    EXPECT_TRUE(busy(now)) << c.steps << ": BUSY clears only at the software reset";
    software_reset(now += kUs);
    EXPECT_EQ(busy(now + sim::kNsPerMs), !c.frees) << c.steps;
  }
}

// ---- USART2 -----------------------------------------------------------------------------------

TEST(Usart, FrameTimeFromBrrAndFlagsAroundIt) {
  std::string out;
  emu::Usart u([] { return 36'000'000u; }, false);
  u.on_byte = [&](uint8_t b) { out.push_back(static_cast<char>(b)); };
  wr(u, USART_BRR_OFFSET, 0x138);
  wr(u, USART_CR1_OFFSET, USART_CR1_UE | USART_CR1_TE | USART_CR1_RE);  // idle frame first
  EXPECT_EQ(u.frame_ns(), 86'666u);
  Nanos t = u.frame_ns();
  EXPECT_EQ(rd(u, USART_SR_OFFSET, t) & (USART_SR_TXE | USART_SR_TC), USART_SR_TXE | USART_SR_TC);
  wr(u, USART_DR_OFFSET, 'K', t);
  wr(u, USART_DR_OFFSET, 'v', t);  // waits in DR
  EXPECT_EQ(rd(u, USART_SR_OFFSET, t) & (USART_SR_TXE | USART_SR_TC), 0u);
  t += u.frame_ns();
  EXPECT_EQ(rd(u, USART_SR_OFFSET, t) & (USART_SR_TXE | USART_SR_TC), USART_SR_TXE);
  EXPECT_EQ(out, "K");
  t += u.frame_ns();
  EXPECT_EQ(rd(u, USART_SR_OFFSET, t) & USART_SR_TC, USART_SR_TC);
  EXPECT_EQ(out, "Kv");
}

TEST(Usart, StuckConsoleNeverSends) {
  std::string out;
  emu::Usart u([] { return 36'000'000u; }, true);
  u.on_byte = [&](uint8_t b) { out.push_back(static_cast<char>(b)); };
  wr(u, USART_BRR_OFFSET, 0x138);
  wr(u, USART_CR1_OFFSET, USART_CR1_UE | USART_CR1_TE);
  wr(u, USART_DR_OFFSET, 'x', sim::kNsPerMs);
  EXPECT_EQ(rd(u, USART_SR_OFFSET, sim::kNsPerS) & USART_SR_TC, 0u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
