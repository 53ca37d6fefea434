// The limits of a run, the same on every board: how many reports, how much
// board time, whether board time is held to the wall clock, and the one stall
// rule: with a report limit, a run in which no report has completed for
// kReportStallLimit of board time can never reach it and ends as stalled.
#pragma once

#include <cstdint>
#include <string>

#include "sim_time.h"

namespace run {

using sim::Nanos;

// The longest healthy report cycle, every transfer timing out on a busy bus,
// is a few seconds; a console that cannot send stops the reports for good.
inline constexpr Nanos kReportStallLimit = 60 * sim::kNsPerS;

struct Limits {
  uint64_t reports = 0;  // complete reports; 0: no report limit
  Nanos time = 0;        // board time; 0: no time limit
  bool pace = false;     // hold board time to the wall clock
};

// With a report limit, the board time after which a run whose last report
// ended at last_report_end (or power-on) is stalled; never without one.
inline Nanos stall_deadline(const Limits &limits, Nanos last_report_end) {
  return limits.reports == 0 ? UINT64_MAX : last_report_end + kReportStallLimit;
}

// Why a stalled run ended, one line.
inline std::string stall_message() {
  return "no report completed in " + std::to_string(kReportStallLimit / sim::kNsPerS) +
         " s of simulated time: the report limit cannot be reached";
}

}  // namespace run
