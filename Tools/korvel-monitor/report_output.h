// The monitor's outputs on the terminal and in files: one line per report, the
// compact live view that stays in place on a terminal, and the CSV log.
#pragma once

#include <cstdio>
#include <string>

#include "report_log.h"

namespace monitor {

// "  12.345 s  period  169 ms  roll   -0.06 ..." (no line feed).
std::string report_line(const Received &r);

// The live view: a few lines redrawn in place.
class LiveView {
 public:
  explicit LiveView(std::FILE *out) : out_(out) {}
  void draw(const Received &r, const Snapshot &s);
  // Leaves the cursor below the view.
  void finish();

 private:
  std::FILE *out_;
  int lines_ = 0;
};

// CSV: a header row, then one row per report with every field of the report,
// the receive time and the period. Column names follow korvel-sim --csv where
// the meaning is the same.
std::string csv_header();
std::string csv_row(const Received &r);

}  // namespace monitor
