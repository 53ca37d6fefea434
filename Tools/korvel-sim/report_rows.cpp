/*
 * Hands out the last report read back and clears it, so that none is returned twice.
 */
#include "report_rows.h"

namespace korvel_sim {

std::optional<console::Report> ReportRows::complete() {
  std::optional<console::Report> out = last_;
  last_.reset();
  return out;
}

}  // namespace korvel_sim
