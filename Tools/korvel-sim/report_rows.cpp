#include "report_rows.h"

namespace korvel_sim {

void ReportRows::console_byte(char c) {
  if (pending_.size() >= kMaxPending) pending_.clear();
  pending_.push_back(c);
}

std::optional<console::Report> ReportRows::complete() {
  const console::Parsed parsed = console::parse(pending_);
  std::optional<console::Report> out;
  if (!parsed.reports.empty()) {
    out = parsed.reports.back();
    out->text = {};
  }
  pending_.clear();
  return out;
}

}  // namespace korvel_sim
