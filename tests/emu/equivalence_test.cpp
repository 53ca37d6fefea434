// The image computes what the host build computes, bit for bit: an emulator
// run records every answer of the bus, the host build replays them, and both
// print the same console bytes. Its own program: the host build's firmware
// keeps its statics in the process, so it runs once per process.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu_fixture.h"
#include "host_run.h"
#include "replay.h"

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

TEST(ImageAndHostBuild, SameConsoleBytesForTheTumbleScenarioReplayed) {
  REQUIRE_IMAGE();
  emu::MachineConfig cfg = emu_test::config("tumble", kReports);
  cfg.board.seed = 7;
  cfg.record = true;
  emu::Machine m(cfg);
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, emu::StopKind::Limit) << stop.message;
  ASSERT_EQ(m.reports(), kReports);

  // Through the file, as korvel-emu --record writes it.
  const std::string path = testing::TempDir() + "korvel_tumble_answers.txt";
  m.recording().save(path);
  const emu::Recording rec = emu::Recording::load(path);
  ASSERT_EQ(rec.answers(), m.recording().answers());
  ASSERT_GT(rec.answers().size(), kReports * 50);

  emu::Replayer replay(rec);
  host::RunOptions opt;
  opt.board = cfg.board;
  opt.max_reports = kReports;
  opt.keep_console = true;
  opt.answer_override = [&replay](sim::BusEvent &ev) {
    switch (ev.kind) {
      case sim::BusEvent::Kind::Start:
        ev.ack = replay.answer_ack(emu::BusAnswer::Kind::Start, ev.addr7, ev.byte);
        break;
      case sim::BusEvent::Kind::Write:
        ev.ack = replay.answer_ack(emu::BusAnswer::Kind::Write, ev.addr7, ev.byte);
        break;
      case sim::BusEvent::Kind::Read:
        ev.byte = replay.answer_byte(ev.addr7, ev.ack);
        break;
      default:
        break;
    }
  };
  const host::RunResult res = host::run(opt);
  EXPECT_FALSE(replay.diverged()) << replay.divergence();
  EXPECT_EQ(res.reports, kReports);
  EXPECT_EQ(replay.used(), rec.answers().size());
  ASSERT_TRUE(res.console == m.console()) << first_difference(m.console(), res.console);
}

}  // namespace
