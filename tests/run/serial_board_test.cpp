// A real board behind the run interface, read from a file and a pipe as the
// monitor reads a serial port: console and reports only, and what it cannot
// do it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report_text.h"
#include "serial_board.h"

namespace {

const std::string kGolden = std::string(KORVEL_GOLDEN_DIR) + "/still_seed1_5_reports.txt";

serial::SerialBoard open_board(const std::string &name) {
  serial::Opened o = serial::open_source(name, 115200);
  if (!o.source) throw std::runtime_error(o.error);
  return serial::SerialBoard(std::move(o.source), 20);
}

TEST(SerialBoard, ReadsAConsoleToItsEndWithEveryReportAndNoTruth) {
  serial::SerialBoard board = open_board(kGolden);
  run::Setup setup;
  std::string console;
  std::vector<run::ReportMark> marks;
  setup.observe.console = [&console](char c) { console.push_back(c); };
  setup.observe.report = [&marks](const run::ReportMark &m) { marks.push_back(m); };
  const run::End end = board.run(setup);
  EXPECT_EQ(end.reason, run::EndReason::SourceEnded);
  EXPECT_EQ(run::exit_status(end.reason), run::kExitOk);
  EXPECT_EQ(board.reports(), 5u);
  ASSERT_EQ(marks.size(), 5u);
  for (const run::ReportMark &m : marks) {
    EXPECT_FALSE(m.truth.has_value());
    EXPECT_LE(m.start, m.end);
  }
  EXPECT_EQ(console.rfind("Motion sersor is ICM-20948\n", 0), 0u);
}

TEST(SerialBoard, AReportLimitEndsTheRunAtThatReport) {
  serial::SerialBoard board = open_board(kGolden);
  run::Setup setup;
  setup.limits.reports = 2;
  std::string console;
  setup.observe.console = [&console](char c) { console.push_back(c); };
  EXPECT_EQ(board.run(setup).reason, run::EndReason::ReportLimit);
  EXPECT_EQ(board.reports(), 2u);
  EXPECT_EQ(console.back(), '\n');
  EXPECT_NE(console.rfind(run::kReportLastLabel), std::string::npos);
}

// A pipe nobody writes to: the time limit of board time (the wall clock's).
TEST(SerialBoard, ATimeLimitEndsAQuietConsole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  serial::SerialBoard board = open_board("/dev/fd/" + std::to_string(fds[0]));
  run::Setup setup;
  setup.limits.time = 150 * sim::kNsPerMs;
  const run::End end = board.run(setup);
  EXPECT_EQ(end.reason, run::EndReason::TimeLimit);
  EXPECT_GE(board.now(), setup.limits.time);
  ::close(fds[0]);
  ::close(fds[1]);
}

// No world, no truth, no faults, no bus: asked for them, the board says so
// before it reads anything.
TEST(SerialBoard, RefusesWhatARealBoardCannotDo) {
  serial::SerialBoard board = open_board(kGolden);
  for (run::Capability c : {run::Capability::VirtualTime, run::Capability::World, run::Capability::Truth,
                            run::Capability::Faults, run::Capability::Bus}) {
    EXPECT_FALSE(board.can(c)) << run::to_string(c);
  }
  std::vector<run::Setup> asks(5);
  asks[0].board.scenario = "tumble";
  asks[1].board.faults.icm_absent = true;
  asks[2].observe.bus = [](const sim::BusEvent &) {};
  asks[3].observe.answer = [](sim::BusEvent &) {};
  asks[4].actions.push_back(run::Action{sim::kNsPerS, [](sim::Board &) {}});
  for (const run::Setup &s : asks) {
    try {
      board.run(s);
      ADD_FAILURE() << "ran a setup a real board cannot do";
    } catch (const run::Unavailable &e) {
      EXPECT_NE(std::string(e.what()).find("serial board has no"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(board.reports(), 0u);
}

}  // namespace
