// A debugger's halts on the emulated board leave the firmware as it runs
// without them: after whatever stopped the core first (a watchpoint hit, a
// breakpoint inside a block, single steps), halting it again and again at
// arbitrary blocks (as Ctrl-C does) and resuming gives the same console bytes
// at the same virtual times as a run without a debugger.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emu_fixture.h"
#include "gdb/machine_target.h"
#include "machine.h"

namespace {

using emu::Machine;

enum class FirstStop { None, Watchpoint, BreakpointInsideBlock, Steps };

struct Case {
  const char *name;
  FirstStop first;
  unsigned poll_period;  // halt at every so many polls of the debugger
};

constexpr uint64_t kReports = 3;

void stop_first(Machine &m, FirstStop first) {
  const std::function<bool()> never = [] { return false; };
  switch (first) {
    case FirstStop::None: break;
    case FirstStop::Watchpoint: {
      const uint32_t q0 = m.image().address_of("q0").value();
      ASSERT_TRUE(m.add_watchpoint(Machine::WatchKind::Write, q0, 4));
      EXPECT_EQ(m.resume(false, never).why, Machine::Halt::Watchpoint);
      ASSERT_TRUE(m.remove_watchpoint(Machine::WatchKind::Write, q0, 4));
      break;
    }
    case FirstStop::BreakpointInsideBlock: {
      // The bus driver's flag wait, past its first (16-bit) instruction.
      const uint32_t at = m.image().address_of("_ZN12_GLOBAL__N_19wait_flagERKNS_8TransferEmb").value() + 2;
      ASSERT_TRUE(m.add_breakpoint(at));
      for (int hit = 0; hit < 3; ++hit) {
        EXPECT_EQ(m.resume(false, never).why, Machine::Halt::Breakpoint);
        EXPECT_EQ(m.pc(), at);
      }
      ASSERT_TRUE(m.remove_breakpoint(at));
      break;
    }
    case FirstStop::Steps:
      // Into the start-up code, across blocks, then a run to the bus.
      for (int i = 0; i < 40; ++i) EXPECT_EQ(m.resume(true, never).why, Machine::Halt::Stepped);
      break;
  }
}

class HaltResume : public ::testing::TestWithParam<Case> {};

TEST_P(HaltResume, FirmwareRunsAsWithoutTheDebugger) {
  REQUIRE_IMAGE();
  const emu::MachineConfig cfg = emu_test::config("still", kReports);
  Machine plain(cfg);
  plain.run();
  ASSERT_EQ(plain.report_ends().size(), kReports);

  Machine m(cfg);
  m.start();
  stop_first(m, GetParam().first);
  unsigned polls = 0, halts = 0;
  const std::function<bool()> interrupt = [&] { return ++polls % GetParam().poll_period == 0; };
  while (!m.stopped()) {
    const Machine::HaltInfo h = m.resume(false, interrupt);
    if (h.why == Machine::Halt::Requested) ++halts;
  }
  EXPECT_GE(halts, 3u);
  EXPECT_EQ(m.stop_info().kind, emu::StopKind::ReportLimit) << m.stop_info().message;
  EXPECT_EQ(m.console(), plain.console());
  EXPECT_EQ(m.report_ends(), plain.report_ends());
}

INSTANTIATE_TEST_SUITE_P(Halts, HaltResume,
                         ::testing::Values(Case{"none_every_poll", FirstStop::None, 1},
                                           Case{"none_every_third_poll", FirstStop::None, 3},
                                           Case{"watchpoint_every_poll", FirstStop::Watchpoint, 1},
                                           Case{"watchpoint_every_third_poll", FirstStop::Watchpoint, 3},
                                           Case{"breakpoint_every_poll", FirstStop::BreakpointInsideBlock, 1},
                                           Case{"breakpoint_every_third_poll", FirstStop::BreakpointInsideBlock, 3},
                                           Case{"steps_every_poll", FirstStop::Steps, 1},
                                           Case{"steps_every_third_poll", FirstStop::Steps, 3}),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

// A watchpoint hit stops the core right after the access, with the registers
// of that point: resuming from there and running on gives the same run.
TEST(HaltResume, EveryWatchpointHitResumesExactly) {
  REQUIRE_IMAGE();
  const emu::MachineConfig cfg = emu_test::config("still", 2);
  Machine plain(cfg);
  plain.run();
  Machine m(cfg);
  m.start();
  const uint32_t q0 = m.image().address_of("q0").value();
  ASSERT_TRUE(m.add_watchpoint(Machine::WatchKind::Write, q0, 4));
  const std::function<bool()> never = [] { return false; };
  unsigned hits = 0;
  while (!m.stopped()) {
    if (m.resume(false, never).why == Machine::Halt::Watchpoint) ++hits;
  }
  EXPECT_GT(hits, 2u);
  EXPECT_EQ(m.console(), plain.console());
  EXPECT_EQ(m.report_ends(), plain.report_ends());
}

}  // namespace

namespace {

using emu::gdb::BreakKind;

// Breakpoints and watchpoints are bounded as on the chip: six code
// comparators, four data comparators for aligned power-of-two ranges; a
// software breakpoint outside the code region needs no comparator.
TEST(HardwareComparators, RefuseWhatTheChipCannotSet) {
  REQUIRE_IMAGE();
  Machine m(emu_test::config("still", 1));
  m.start();
  emu::gdb::MachineTarget target(m);
  struct Insert {
    const char *what;
    BreakKind kind;
    uint32_t address, length;
    bool accepted;
  };
  const Insert table[] = {
      {"code comparator 1", BreakKind::Hardware, 0x0800'0100u, 2, true},
      {"code comparator 2", BreakKind::Software, 0x0800'0104u, 2, true},
      {"the same address again", BreakKind::Hardware, 0x0800'0104u, 2, true},
      {"code comparator 3", BreakKind::Hardware, 0x0800'0108u, 2, true},
      {"code comparator 4", BreakKind::Hardware, 0x0800'010cu, 2, true},
      {"code comparator 5, through the boot alias", BreakKind::Software, 0x0000'0110u, 2, true},
      {"code comparator 6", BreakKind::Hardware, 0x0800'0114u, 2, true},
      {"a seventh", BreakKind::Hardware, 0x0800'0118u, 2, false},
      {"a seventh in software, in flash", BreakKind::Software, 0x0800'0118u, 2, false},
      {"software in SRAM: a BKPT, no comparator", BreakKind::Software, 0x2000'0100u, 2, true},
      {"hardware outside the code region", BreakKind::Hardware, 0x2000'0104u, 2, false},
      {"watch 1", BreakKind::Write, 0x2000'0200u, 4, true},
      {"watch 2", BreakKind::Read, 0x2000'0210u, 1, true},
      {"an unaligned range", BreakKind::Write, 0x2000'0222u, 4, false},
      {"not a power of two", BreakKind::Write, 0x2000'0230u, 3, false},
      {"watch 3", BreakKind::Access, 0x2000'0240u, 8, true},
      {"watch 4", BreakKind::Write, 0x2000'1000u, 0x1000, true},
      {"a fifth", BreakKind::Write, 0x2000'0300u, 4, false},
  };
  for (const Insert &i : table) {
    EXPECT_EQ(target.insert_break(i.kind, i.address, i.length), i.accepted) << i.what;
  }
  // A comparator freed is free again.
  EXPECT_TRUE(target.remove_break(BreakKind::Hardware, 0x0800'0100u, 2));
  EXPECT_TRUE(target.insert_break(BreakKind::Hardware, 0x0800'0118u, 2));
  EXPECT_TRUE(target.remove_break(BreakKind::Write, 0x2000'0200u, 4));
  EXPECT_TRUE(target.insert_break(BreakKind::Write, 0x2000'0300u, 4));
}

}  // namespace
