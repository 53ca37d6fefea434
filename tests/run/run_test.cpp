// The run every board shares: the report watcher on a real console, the
// stall rule, and every end reason's exit status in the one table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report_watcher.h"
#include "run.h"

namespace {

std::string golden_console() {
  std::ifstream in(std::string(KORVEL_GOLDEN_DIR) + "/still_seed1_5_reports.txt", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte at a board time of its offset: a report begins at its
// separator's '/' and ends at the line feed after its temperature line.
TEST(ReportWatcher, FindsEveryReportOfARealConsoleAtItsBoundaries) {
  const std::string console = golden_console();
  ASSERT_FALSE(console.empty());
  run::ReportWatcher watch(run::Limits{5, 0, false});
  std::vector<run::ReportMark> marks;
  for (size_t i = 0; i < console.size(); ++i) {
    switch (watch.byte(console[i])) {
      case run::ReportWatcher::Step::None: break;
      case run::ReportWatcher::Step::Began: watch.began(i, std::nullopt); break;
      case run::ReportWatcher::Step::Ended: marks.push_back(watch.ended(i)); break;
    }
  }
  ASSERT_EQ(marks.size(), 5u);
  EXPECT_TRUE(watch.report_limit_reached());
  EXPECT_EQ(watch.last_report_end(), console.size() - 1);  // the console ends with the fifth report
  size_t from = 0;
  for (const run::ReportMark &m : marks) {
    const size_t separator = console.find(run::kReportSeparator, from);
    ASSERT_NE(separator, std::string::npos);
    EXPECT_EQ(m.start, separator + 3);  // "\r\n /"
    const size_t label = console.find(run::kReportLastLabel, separator);
    EXPECT_EQ(m.end, console.find('\n', label));
    EXPECT_FALSE(m.truth.has_value());
    from = m.end;
  }
}

// The stall rule: with a report limit the deadline is kReportStallLimit after
// the last report's end (or power-on); without one there is none.
TEST(ReportWatcher, StallDeadlineFollowsTheLastReportOnlyWithAReportLimit) {
  run::ReportWatcher limited(run::Limits{3, 0, false});
  EXPECT_EQ(limited.stall_deadline(), run::kReportStallLimit);
  EXPECT_FALSE(limited.stalled_at(run::kReportStallLimit));
  EXPECT_TRUE(limited.stalled_at(run::kReportStallLimit + 1));
  for (char c : std::string(" /x Temperature: 1\n")) {
    if (limited.byte(c) == run::ReportWatcher::Step::Ended) limited.ended(7 * sim::kNsPerS);
  }
  EXPECT_EQ(limited.reports(), 1u);
  EXPECT_EQ(limited.stall_deadline(), 7 * sim::kNsPerS + run::kReportStallLimit);
  EXPECT_FALSE(limited.report_limit_reached());

  run::ReportWatcher unlimited(run::Limits{0, 5 * sim::kNsPerS, false});
  EXPECT_FALSE(unlimited.stalled_at(UINT64_MAX - 1));
}

// A reset in the middle of a report drops it: the next one is counted whole.
TEST(ReportWatcher, AReportCutByAResetIsNotCounted) {
  run::ReportWatcher watch(run::Limits{});
  for (char c : std::string(" /--- Roll: 1")) watch.byte(c);
  watch.drop_report();
  std::vector<run::ReportWatcher::Step> steps;
  for (char c : std::string("Motion\n /x Temperature: 2\n")) {
    const auto s = watch.byte(c);
    if (s != run::ReportWatcher::Step::None) steps.push_back(s);
  }
  EXPECT_EQ(steps,
            (std::vector<run::ReportWatcher::Step>{run::ReportWatcher::Step::Began, run::ReportWatcher::Step::Ended}));
}

// Every end reason has its status in the table, listed for a program that
// runs firmware; the ones a run asked for end with 0.
TEST(EndReason, EveryReasonHasAStatusInTheOneTable) {
  for (int i = 0; i <= static_cast<int>(run::EndReason::RegisterMisuse); ++i) {
    const auto reason = static_cast<run::EndReason>(i);
    SCOPED_TRACE(run::to_string(reason));
    EXPECT_STRNE(run::to_string(reason), "?");
    const int status = run::exit_status(reason);
    EXPECT_EQ(status == run::kExitOk, run::ended_as_asked(reason));
    bool listed = false;
    for (const run::ExitStatusEntry &e : run::kExitStatuses) {
      listed |= e.status == status && (e.programs & (run::kSim | run::kEmu)) != 0;
    }
    EXPECT_TRUE(listed) << status;
  }
}

}  // namespace
