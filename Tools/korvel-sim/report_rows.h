// Each completed report read back from the console text as it is sent,
// keeping only the text since the last complete report (bounded), never the
// whole console.
#pragma once

#include <optional>
#include <string>

#include "console_report.h"

namespace korvel_sim {

class ReportRows {
 public:
  // Text longer than this without a complete report is dropped.
  static constexpr size_t kMaxPending = 64 * 1024;

  void console_byte(char c);
  // Called when the run has seen a report complete: its values, or nothing
  // if the text does not read back as a report. Report::text is left empty.
  std::optional<console::Report> complete();

 private:
  std::string pending_;
};

}  // namespace korvel_sim
