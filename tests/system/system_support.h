// Shared helpers of the system tests: a run in a child process with its
// reports parsed back, and small measures over them.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "console_report.h"
#include "fault_option.h"
#include "isolated_run.h"

namespace system_test {

struct BoardRun {
  testing_support::IsolatedResult result;
  console::Parsed parsed;
  // Report i with its mark (times and truth at its start).
  size_t size() const { return std::min(parsed.reports.size(), result.marks.size()); }
  const console::Report &report(size_t i) const { return parsed.reports[i]; }
  const run::ReportMark &mark(size_t i) const { return result.marks[i]; }
  double start_s(size_t i) const { return static_cast<double>(mark(i).start) / 1e9; }
};

inline BoardRun run(const host::RunOptions &o) {
  BoardRun r;
  r.result = testing_support::run_isolated(o);
  r.parsed = console::parse(r.result.console);
  return r;
}

inline host::RunOptions with_faults(host::RunOptions o, const std::vector<std::string> &faults) {
  for (const auto &f : faults) {
    std::string problem = cli::parse_fault(f, o.board.faults);
    if (!problem.empty()) throw std::runtime_error(problem);
  }
  return o;
}

// Difference of two headings in degrees, in [-180, 180).
inline double heading_diff(double a, double b) {
  double d = std::fmod(a - b + 540.0, 360.0);
  return d - 180.0;
}

inline std::string scenario_file(const char *name) { return std::string(KORVEL_SCENARIO_DIR) + "/" + name; }

}  // namespace system_test
