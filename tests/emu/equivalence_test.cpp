// The image computes what the host build computes, bit for bit: an emulator
// run records every answer of the bus, the host build replays them, and both
// print the same console bytes, for every scenario and every fault that shows
// on the console.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "bus_recording.h"
#include "emu_fixture.h"
#include "host_run.h"
#include "trace.h"
#include "world.h"

namespace {

constexpr uint64_t kReports = 210;

// Where two texts first differ, with some context of both.
std::string first_difference(const std::string &a, const std::string &b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto at = static_cast<size_t>(ia - a.begin());
  const size_t from = at > 120 ? at - 120 : 0;
  return "first difference at byte " + std::to_string(at) + "\nimage:\n" + a.substr(from, 200) + "\nhost:\n" +
         b.substr(from, 200);
}

// Records a run of the image, replays its bus answers into the host build and
// compares the console bytes.
void expect_same_console_replayed(emu::MachineConfig cfg, uint64_t reports, const std::string &name) {
  SCOPED_TRACE(name);
  cfg.record = true;
  emu::Machine m(cfg);
  const emu::StopInfo stop = m.run();
  ASSERT_TRUE(run::limit_reached(stop.kind)) << stop.message;
  ASSERT_EQ(m.reports(), reports);

  // Through the file, as korvel-emu --record writes it.
  const std::string path = testing::TempDir() + "korvel_answers_" + std::to_string(::getpid()) + ".txt";
  m.recording().save(path);
  const sim::BusRecording rec = sim::BusRecording::load(path);
  ASSERT_EQ(rec.answers().size(), m.recording().answers().size());
  for (size_t i = 0; i < rec.answers().size(); ++i) {
    ASSERT_TRUE(sim::same_answer(rec.answers()[i], m.recording().answers()[i])) << "answer " << i;
  }
  ASSERT_GT(rec.answers().size(), reports);  // the recording holds the run

  sim::BusReplayer replay(rec);
  host::RunOptions opt;
  opt.board = cfg.board;
  opt.limits.reports = reports;
  opt.keep_console = true;
  opt.observe.answer = [&replay](sim::BusEvent &ev) { replay.answer(ev); };
  const host::RunResult res = host::run(opt);
  EXPECT_FALSE(replay.diverged()) << replay.divergence();
  EXPECT_EQ(res.reports, reports);
  EXPECT_EQ(replay.used(), rec.answers().size());
  ASSERT_TRUE(res.console == m.console()) << first_difference(m.console(), res.console);
}

TEST(ImageAndHostBuild, SameConsoleBytesForTheTumbleScenarioReplayed) {
  REQUIRE_IMAGE();
  emu::MachineConfig cfg = emu_test::config("tumble", kReports);
  cfg.board.seed = 7;
  expect_same_console_replayed(cfg, kReports, "tumble");
}

// Every built-in scenario, and every fault that shows on the console (the
// crystal that never starts and the stuck console print nothing), on a
// shorter run each. A bus held busy is left out: which transfers give up in
// the window depends on where each program's cycle stands when it begins,
// and the image's cycle is longer by its instructions' time, which the host
// build does not count; the replay cannot carry that.
TEST(ImageAndHostBuild, SameConsoleBytesForEveryScenarioAndFaultReplayed) {
  REQUIRE_IMAGE();
  constexpr uint64_t kShortRun = 40;
  for (const std::string &scenario : sim::builtin_scenario_names()) {
    emu::MachineConfig cfg = emu_test::config(scenario, kShortRun);
    cfg.board.seed = 3;
    expect_same_console_replayed(cfg, kShortRun, scenario);
  }
  for (const char *fault :
       {"icm-absent", "bmp-absent", "icm-gone=2", "bmp-gone=2", "mag-absent", "mag-never-ready", "mag-strict",
        "icm-wrong-id", "bmp-wrong-id", "mag-wrong-id", "bmp-bad-cal", "aux-at-gyro-rate", "worst-parts"}) {
    emu::MachineConfig cfg = emu_test::config("tumble", kShortRun);
    emu_test::add_fault(cfg, fault);
    expect_same_console_replayed(cfg, kShortRun, fault);
  }
}

// Skipping a wait is exact: a run that goes through every pass of every wait
// makes each bus transfer at the same instant, prints the same bytes and ends
// at the same cycle; also with a chip gone, one absent, the bus held busy
// (transfers that wait for their time-out) and a lost arbitration.
TEST(IdleSkipping, ChangesNoBusEventConsoleByteOrCycle) {
  REQUIRE_IMAGE();
  struct Case {
    const char *name, *fault;
    uint64_t reports;
  };
  for (const Case &c : {Case{"still", "", 3}, Case{"tumble", "bmp-gone=1", 3}, Case{"still", "icm-absent", 2},
                        Case{"still", "bus-busy=0.3:0.2", 3}, Case{"tumble", "arlo=0.4", 3}}) {
    SCOPED_TRACE(c.name + std::string(" ") + c.fault);
    struct Run {
      std::string console, trace;
      uint64_t cycles = 0, idle = 0;
      emu::StopKind stop = emu::StopKind::ReportLimit;
    };
    const auto run = [&c](bool skip) {
      emu::MachineConfig cfg = emu_test::config(c.name, c.reports);
      if (*c.fault != '\0') emu_test::add_fault(cfg, c.fault);
      emu::TestHooks hooks;
      hooks.skip_idle = skip;
      Run r;
      cfg.observe.bus = [&r](const sim::BusEvent &e) {
        r.trace += std::to_string(e.time) + " ns " + sim::format_bus_event(e);
      };
      emu::Machine m(cfg, hooks);
      r.stop = m.run().kind;
      r.console = m.console();
      r.cycles = m.cycles();
      r.idle = m.idle_cycles();
      return r;
    };
    const Run skipped = run(true), every_pass = run(false);
    EXPECT_EQ(skipped.stop, emu::StopKind::ReportLimit);
    EXPECT_EQ(every_pass.stop, skipped.stop);
    EXPECT_GT(skipped.idle, skipped.cycles / 2);  // the skipping did happen
    EXPECT_EQ(every_pass.idle, 0u);
    EXPECT_EQ(every_pass.cycles, skipped.cycles);
    ASSERT_TRUE(every_pass.trace == skipped.trace) << first_difference(skipped.trace, every_pass.trace);
    ASSERT_TRUE(every_pass.console == skipped.console) << first_difference(skipped.console, every_pass.console);
  }
}

}  // namespace
