// The --plot picture: reported against true values over time, drawn by
// gnuplot run as a child process.
#pragma once

#include <string>
#include <vector>

#include "console_report.h"
#include "host_run.h"

namespace korvel_sim {

struct Row {
  const host::ReportMark *mark;
  const console::Report *report;
};

// Writes the picture to file (.png or .svg); returns "" or what went wrong.
std::string plot(const std::string &file, const std::vector<Row> &rows);

}  // namespace korvel_sim
