// The step engine on events made by hand: the order of steps, deadlines in
// board time, what an event may serve, the world's steps and what a real
// board skips.
#include <gtest/gtest.h>

#include "engine.h"

namespace {

using ktest::Engine;
using ktest::Nanos;
using ktest::Verdict;

constexpr Nanos kMs = sim::kNsPerMs;

struct FakeWorld final : ktest::WorldControl {
  std::vector<std::string> calls;
  std::string fault_now(sim::LiveFault, Nanos d) override {
    calls.push_back("fault " + std::to_string(d));
    return {};
  }
  void move_world(const sim::WorldMove &m, Nanos over) override {
    calls.push_back("move " + std::to_string(m.roll_deg.value_or(-1)) + " " + std::to_string(over));
  }
  std::optional<sim::Truth> truth_now() const override { return sim::Truth{30, 0, 180, 101325, 0, 25}; }
};

ktest::Test test_of(const std::string &text) { return ktest::parse_tests(text, "t.yaml").at(0); }

ktest::ReportEvent report_at(Nanos end, double roll, double truth_roll = 0) {
  ktest::ReportEvent e;
  e.begin = end - 30 * kMs;
  e.end = end;
  e.report.roll = roll;
  e.truth = sim::Truth{truth_roll, 0, 180, 101325, 0, 25};
  return e;
}

TEST(Engine, StepsInOrderEachEventServesOneStep) {
  const ktest::Test t = test_of(R"(name: x
steps:
  - wait-serial: "Motion"
  - wait-reports: 2
  - expect-report: {roll: 10 +- 1}
)");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  e.line(1 * kMs, "Motion sersor is ICM-20948");
  e.report(report_at(200 * kMs, 10));  // the first of the two
  e.report(report_at(400 * kMs, 10));  // the second: not also the expected one
  EXPECT_EQ(e.verdict(), Verdict::Running);
  e.report(report_at(600 * kMs, 3));
  EXPECT_EQ(e.verdict(), Verdict::Running);
  e.report(report_at(800 * kMs, 10.5));
  EXPECT_EQ(e.verdict(), Verdict::Pass);
  EXPECT_EQ(e.finished_at(), 800 * kMs);
}

TEST(Engine, AWaitFailsAtItsDeadlineNotLater) {
  const ktest::Test t = test_of("name: x\nsteps:\n  - delay: 1s\n  - wait-serial: {text: \"ready\", within: 2s}\n");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  e.line(2900 * kMs, "ready");  // the delay ended at 1 s; 2.9 s is in time
  EXPECT_EQ(e.verdict(), Verdict::Pass);

  Engine late(t, &w);
  late.start(0);
  late.line(3100 * kMs, "ready");
  ASSERT_EQ(late.verdict(), Verdict::Fail);
  EXPECT_EQ(late.failure().at, 3000 * kMs);
  EXPECT_EQ(late.failure().line, 4);
}

TEST(Engine, ATestThatEndsWithAStepOpenFails) {
  const ktest::Test t = test_of("name: x\ntimeout: 5s\nsteps:\n  - wait-reports: 3\n");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  e.report(report_at(200 * kMs, 0));
  e.end(2 * sim::kNsPerS, "entered its error stop");
  ASSERT_EQ(e.verdict(), Verdict::Fail);
  EXPECT_NE(e.failure().problem.find("error stop"), std::string::npos);
  ASSERT_TRUE(e.failure().last_report.has_value());
  EXPECT_EQ(e.failure().last_report->end, 200 * kMs);

  Engine timed_out(t, &w);
  timed_out.start(0);
  timed_out.time(5 * sim::kNsPerS + 1);
  ASSERT_EQ(timed_out.verdict(), Verdict::Fail);
  EXPECT_EQ(timed_out.failure().at, 5 * sim::kNsPerS);
  EXPECT_NE(timed_out.failure().problem.find("timeout"), std::string::npos);
}

TEST(Engine, WorldStepsActAndTruthIsCheckedOverTheWindow) {
  const ktest::Test t = test_of(R"(name: x
steps:
  - set-world: {roll: 30, over: 1s}
  - fault: bus-busy=0.5
  - expect-truth: {roll: 1, for: 1s}
)");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"move 30.000000 1000000000", "fault 500000000"}));
  e.report(report_at(300 * kMs, 10.2, 10));
  e.report(report_at(600 * kMs, 19.5, 20));
  EXPECT_EQ(e.verdict(), Verdict::Running);
  e.time(1001 * kMs);
  EXPECT_EQ(e.verdict(), Verdict::Pass);

  Engine off(t, &w);
  off.start(0);
  off.report(report_at(300 * kMs, 12, 10));
  ASSERT_EQ(off.verdict(), Verdict::Fail);
  EXPECT_NE(off.failure().problem.find("roll 12.00, the truth when it began was 10.00"), std::string::npos)
      << off.failure().problem;
  ASSERT_TRUE(off.failure().truth.has_value());

  Engine empty(t, &w);
  empty.start(0);
  empty.time(2 * sim::kNsPerS);
  ASSERT_EQ(empty.verdict(), Verdict::Fail);
  EXPECT_NE(empty.failure().problem.find("no report"), std::string::npos);
}

TEST(Engine, FailSerialWatchesFromItsStepToTheEnd) {
  const ktest::Test t = test_of("name: x\nsteps:\n  - wait-serial: a\n  - fail-serial: \"NULL\"\n  - wait-serial: b\n");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  e.line(1, "NULL before the watch");
  e.line(2, "a");
  e.line(3, "Motion sersor NULL");
  ASSERT_EQ(e.verdict(), Verdict::Fail);
  EXPECT_EQ(e.failure().line, 4);
}

TEST(Engine, PeriodIsTheTimeSinceTheReportBefore) {
  const ktest::Test t = test_of("name: x\nsteps:\n  - expect-report: {period: 160..180}\n");
  FakeWorld w;
  Engine e(t, &w);
  e.start(0);
  e.report(report_at(100 * kMs, 0));  // no report before it: no period
  e.report(report_at(300 * kMs, 0));  // 200 ms
  EXPECT_EQ(e.verdict(), Verdict::Running);
  e.report(report_at(470 * kMs, 0));
  EXPECT_EQ(e.verdict(), Verdict::Pass);
}

TEST(Engine, ARealBoardSkipsTheWorldsStepsWithTheirReason) {
  const ktest::Test t = test_of(R"(name: x
world: {seed: 3}
steps:
  - set-world: {roll: 30}
  - wait-reports: 1
  - expect-truth: {roll: 1, for: 1s}
)");
  Engine e(t, nullptr);
  ASSERT_EQ(e.skipped().size(), 3u);
  EXPECT_EQ(e.skipped()[0].rfind("line 2: world: skipped", 0), 0u) << e.skipped()[0];
  EXPECT_EQ(e.skipped()[1].rfind("line 4: set-world: {roll: 30}: skipped: needs the simulated world", 0), 0u);
  e.start(0);
  ktest::ReportEvent r = report_at(100 * kMs, 0);
  r.truth.reset();
  e.report(r);
  EXPECT_EQ(e.verdict(), Verdict::Pass);

  const ktest::Test world_only = test_of("name: y\nsteps:\n  - fault: arlo\n");
  Engine nothing(world_only, nullptr);
  nothing.start(0);
  EXPECT_EQ(nothing.verdict(), Verdict::Skip);
}

}  // namespace
