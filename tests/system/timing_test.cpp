// The report period on the still board against its timing account, and the
// determinism of a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "documented_figures.h"
#include "report_period.h"
#include "system_support.h"

namespace {

using system_test::BoardRun;

// One cycle, from the first byte of one report to the first byte of the next:
// the report's console bytes (86.8 us each), HAL_Delay(100) (100 to 101 ms),
// the sensor reads on the bus, and the magnetometer's waits (one 10 ms poll
// wait and two 5 ms windows of the auxiliary master, each 1 ms longer at most
// as HAL_Delay waits one tick more).
TEST(Timing, StillBoardPeriodMatchesItsAccount) {
  std::string out = testing_support::in_child([] {
    struct Txn {
      sim::Nanos start, stop;
    };
    std::vector<Txn> txns;
    bool open = false;
    host::RunOptions o = testing_support::options("still", 30);
    o.observe.bus = [&](const sim::BusEvent &e) {
      if (e.kind == sim::BusEvent::Kind::Start && !open) {
        txns.push_back({e.time - 100 * sim::kNsPerUs, 0});  // START and address precede the event
        open = true;
      } else if (e.kind == sim::BusEvent::Kind::Stop) {
        txns.back().stop = e.time;
        open = false;
      }
    };
    host::RunResult r = host::run(o);
    console::Parsed p = console::parse(r.console);
    std::ostringstream s;
    for (size_t i = 10; i < r.marks.size(); ++i) {
      sim::Nanos from = r.marks[i - 1].start, to = r.marks[i].start;
      sim::Nanos bus = 0;
      size_t count = 0;
      for (const Txn &t : txns)
        if (t.start >= from && t.stop <= to) {
          bus += t.stop - t.start;
          ++count;
        }
      s << (to - from) << ' ' << bus << ' ' << count << ' ' << p.reports[i - 1].text.size() << '\n';
    }
    return s.str();
  });
  std::istringstream in(out);
  double period, bus, count, chars;
  int cycles = 0;
  while (in >> period >> bus >> count >> chars) {
    double console_ns = chars * 86805.6;
    double waits = period - bus - console_ns;
    if (cycles == 0) {
      std::printf("still board: period %.2f ms = %.0f transfers %.2f ms + %.0f console bytes %.2f ms + waits %.2f ms\n",
                  period / 1e6, count, bus / 1e6, chars, console_ns / 1e6, waits / 1e6);
      // The documented account of one cycle, to its rounding.
      const std::string account = R"(still board: (\d+) ms = (\d+) bus transfers \(([\d.]+) ms\) \+ (\d+) console )"
                                  R"(bytes \(([\d.]+) ms\) \+ waits ([\d.]+) ms)";
      EXPECT_DOCUMENTED_FIGURE(period / 1e6, account, 1, 0.5);
      EXPECT_DOCUMENTED_FIGURE(count, account, 2, 0.0);
      EXPECT_DOCUMENTED_FIGURE(bus / 1e6, account, 3, 0.05);
      EXPECT_DOCUMENTED_FIGURE(chars, account, 4, 0.0);
      EXPECT_DOCUMENTED_FIGURE(console_ns / 1e6, account, 5, 0.05);
      EXPECT_DOCUMENTED_FIGURE(waits / 1e6, account, 6, 0.05);
      // The period every program and test takes from the code.
      EXPECT_NEAR(period / 1e9, console::kStillReportPeriodS, 0.0005);
    }
    EXPECT_NEAR(console_ns, 30e6, 5e6);  // about 30 ms of console (some 300 to 340 bytes)
    EXPECT_GT(waits, (100 + 10 + 5 + 5) * 1e6);
    EXPECT_LE(waits, (101 + 11 + 6 + 6) * 1e6 + 1e3);
    ++cycles;
  }
  EXPECT_EQ(cycles, 20);
}

// Same scenario and seed: the same bytes. Another seed: other noise, the same
// story (detection lines, report count, values close to each other).
TEST(Timing, RunsAreDeterministic) {
  host::RunOptions a = testing_support::options("tilt", 40);
  host::RunResult one = testing_support::run_isolated(a);
  host::RunResult two = testing_support::run_isolated(a);
  EXPECT_EQ(one.console, two.console);
  EXPECT_EQ(one.sim_time, two.sim_time);
  host::RunOptions b = testing_support::options("tilt", 40, 0, 2);
  host::RunResult other = testing_support::run_isolated(b);
  EXPECT_NE(one.console, other.console);
  console::Parsed p1 = console::parse(one.console), p2 = console::parse(other.console);
  ASSERT_EQ(p1.reports.size(), p2.reports.size());
  EXPECT_EQ(p1.motion_line, p2.motion_line);
  EXPECT_EQ(p1.pressure_line, p2.pressure_line);
  for (size_t i = 20; i < p1.reports.size(); ++i) {
    EXPECT_NEAR(p1.reports[i].roll, p2.reports[i].roll, 1.0) << i;
    EXPECT_NEAR(p1.reports[i].pressure_hpa, p2.reports[i].pressure_hpa, 0.1) << i;
  }
}

}  // namespace
