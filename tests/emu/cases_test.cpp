// The emulator on tiny images of single situations: every kind of stop with
// its message, and the exception machinery (SVC, SysTick, NMI) on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine.h"

namespace {

using emu::StopKind;

struct Case {
  int number;
  StopKind kind;
  const char *message_part;  // must appear in the stop message
  const char *symbol;        // where the stop is reported, in the message
};

std::string image(int n) { return std::string(KORVEL_CASE_DIR) + "/case" + std::to_string(n) + ".elf"; }

emu::MachineConfig config_for(int n) {
  emu::MachineConfig cfg;
  cfg.elf_path = image(n);
  cfg.limits.time = 2 * sim::kNsPerS;
  return cfg;
}

class StopCase : public testing::TestWithParam<Case> {};

TEST_P(StopCase, EndsWithItsKindAndAClearMessage) {
  const Case &c = GetParam();
  emu::Machine m(config_for(c.number));
  const emu::StopInfo stop = m.run();
  EXPECT_EQ(stop.kind, c.kind) << stop.message;
  EXPECT_NE(stop.message.find(c.message_part), std::string::npos) << stop.message;
  EXPECT_NE(stop.message.find(c.symbol), std::string::npos) << stop.message;
  EXPECT_EQ(stop.message.find('\n'), std::string::npos) << "one line: " << stop.message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StopCase,
    testing::Values(
        Case{1, StopKind::Unclaimed, "0x40030000", "reset"}, Case{2, StopKind::Unclaimed, "RCC+0x00000030", "reset"},
        Case{3, StopKind::FaultingAccess, "write to flash at 0x08001000", "reset"},
        Case{4, StopKind::FaultingAccess, "unaligned 32-bit read from the peripheral register at 0x40021002", "reset"},
        Case{21, StopKind::FaultingAccess, "unaligned 32-bit write to the peripheral register at 0x40021002", "reset"},
        Case{22, StopKind::FaultingAccess, "unaligned 16-bit read from the peripheral register at 0x40004401", "reset"},
        Case{23, StopKind::ErrorStop, "error stop", "reset"},
        Case{5, StopKind::HardFault, "undefined instruction", "reset"},
        Case{6, StopKind::ErrorStop, "error stop, interrupts disabled", "reset"},
        Case{7, StopKind::Hang, "nothing can ever change", "reset"}, Case{10, StopKind::HandlerLoop, "NMI", "nmi"},
        Case{11, StopKind::HardFault, "invalid state", "PC 0x08000"},
        Case{13, StopKind::StackOverflow, "SVCall", "reset"},
        Case{14, StopKind::Lockup, "lock-up: undefined instruction", "nmi"},
        Case{15, StopKind::Misuse, "flash latency 0 wait states is too few for 72 MHz", "reset"},
        Case{16, StopKind::ResetRequest, "system reset", "reset"},
        Case{19, StopKind::HardFault, "HardFault: division by zero with CCR.DIV_0_TRP set", "reset"},
        Case{20, StopKind::RegisterMisuse, "I2C1 CR1 written (0x00000D01) with START set again after the hardware",
             "reset"}),
    [](const testing::TestParamInfo<Case> &p) { return "case" + std::to_string(p.param.number); });

// An unclocked peripheral ignores writes and reads 0; it is noted once, by
// name and place, in the board's diagnostics.
TEST(Diagnostics, UnclockedPeripheralAccessIsNotedOnce) {
  emu::Machine m(config_for(17));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(4), 0u);
  EXPECT_EQ(m.board().diagnostics().notes(),
            std::vector<std::string>{"USART2 written with its clock off at PC 0x08000100 (reset) (write lost)"});
}

// A timing setting written while PE=1 is ignored by the chip: noted by name
// and place; the run goes on to its next fault (case 20's CR1 misuse).
TEST(Diagnostics, TimingWriteWhileEnabledIsNoted) {
  emu::Machine m(config_for(20));
  ASSERT_EQ(m.run().kind, StopKind::RegisterMisuse);
  EXPECT_EQ(m.i2c1().ccr(), 40u);
  EXPECT_EQ(m.board().diagnostics().notes(),
            std::vector<std::string>{
                "I2C1 CCR written while PE=1 (ignored: it takes writes only with PE=0) at PC 0x08000100 (reset)"});
}

// A loop whose only changing state is a static comes back to its start with
// the same registers each time: it runs to its end instead of being taken for
// a wait that nothing can end.
TEST(IdleSkipping, LoopWithItsStateInRamIsNoWait) {
  emu::Machine m(config_for(24));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(4), 100'000u);
  EXPECT_EQ(m.idle_cycles(), 0u);
}

// The engine's store path: with the fix, a store to SRAM stays in the
// generated code (the engine checks none for translated code); without it,
// every one is checked. Skipped where the engine is not the one the fix was
// written for (the summary says so).
TEST(StorePath, StoresToSramSkipTheEnginesCodeCheck) {
  if (!emu::StorePath::engine_unsupported().empty()) GTEST_SKIP() << emu::StorePath::engine_unsupported();
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "the engine's own");
    emu::MachineConfig cfg = config_for(24);  // 100,000 stores to a static
    cfg.fast_stores = fast;
    emu::Machine m(cfg);
    ASSERT_EQ(m.run().kind, StopKind::ErrorStop);
    EXPECT_EQ(m.gpr(4), 100'000u);
    EXPECT_EQ(m.store_path().enabled(), fast);
    if (fast) {
      EXPECT_GT(m.store_path().fills_marked(), 0u);
      EXPECT_EQ(m.store_path().checked_stores(), 0u);
    } else {
      EXPECT_EQ(m.store_path().fills_marked(), 0u);
      EXPECT_GE(m.store_path().checked_stores(), 100'000u);
    }
  }
}

// Code that runs from SRAM and is then changed there by a store runs changed
// the next time: the first translation from SRAM ends the fix for the run.
TEST(StorePath, CodeChangedInSramRunsChanged) {
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "fast" : "the engine's own");
    emu::MachineConfig cfg = config_for(25);
    cfg.fast_stores = fast;
    emu::Machine m(cfg);
    ASSERT_EQ(m.run().kind, StopKind::ErrorStop);
    EXPECT_EQ(m.gpr(4), 1u);
    EXPECT_EQ(m.gpr(5), 2u);
    EXPECT_EQ(m.store_path().code_in_ram_at(), 0x2000'1000u);
    EXPECT_FALSE(m.store_path().acting());
    if (m.store_path().enabled()) {
      EXPECT_GT(m.store_path().checked_stores(), 0u);  // the store into the code
      EXPECT_NE(m.store_path().describe().find("since code ran from SRAM at 0x20001000"), std::string::npos);
    }
  }
}

// The same for a loop whose only changing state is a mask register.
TEST(IdleSkipping, LoopWithItsStateInAMaskIsNoWait) {
  emu::Machine m(config_for(26));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(4), 0xF0u);
  EXPECT_EQ(m.idle_cycles(), 0u);
}

TEST(Exceptions, SupervisorCallsEnterTheHandlerAndReturn) {
  emu::Machine m(config_for(8));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(4), 2u);  // the handler ran once per SVC
  EXPECT_FALSE(m.scs().any_active());
  EXPECT_EQ(m.sp(), 0x2000'5000u);  // both frames popped
}

// STKALIGN resets to 0 on the r1p1 core: the frame goes where SP points;
// once set, the frame is 8-byte aligned, one word lower, and the stacked
// xPSR bit 9 says so; the return undoes it.
TEST(Exceptions, FrameAlignmentFollowsStkalign) {
  emu::Machine m(config_for(18));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(7) & stm32::SCB_CCR_STKALIGN, 0u);
  EXPECT_EQ(m.gpr(5), 0x2000'4FFCu - 32u);
  EXPECT_EQ(m.gpr(6), 0x2000'4FFCu - 36u);
  EXPECT_NE(m.gpr(8) & (1u << 9), 0u);
  EXPECT_EQ(m.sp(), 0x2000'4FFCu);
}

TEST(Exceptions, SysTickEveryMillisecondOfTheCoreClock) {
  emu::Machine m(config_for(9));
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_EQ(m.gpr(4), 5u);
  // Five periods of 8000 clocks at 8 MHz, the wait between them skipped.
  EXPECT_GE(m.now(), 5 * sim::kNsPerMs);
  EXPECT_LT(m.now(), 5 * sim::kNsPerMs + 20 * sim::kNsPerUs);
  EXPECT_LT(m.instructions(), 500u);
  EXPECT_GT(m.idle_cycles(), 35'000u);
}

}  // namespace
