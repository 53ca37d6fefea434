// Each completed report read back from the console as it is sent, through
// the console's byte-stream reader, which holds one line at most: never the
// whole console.
#pragma once

#include <optional>

#include "console_report.h"

namespace korvel_sim {

class ReportRows : public console::Listener {
 public:
  void console_byte(char c) { reader_.feed(std::string_view(&c, 1)); }
  // Called when the run has seen a report complete: its values, or nothing
  // if the text since the last call does not read back as a report.
  // Report::text is left empty.
  std::optional<console::Report> complete();

  void detection(console::Sensor, bool) override {}
  void report(const console::Report &r) override { last_ = r; }

 private:
  console::Reader reader_{*this};
  std::optional<console::Report> last_;
};

}  // namespace korvel_sim
