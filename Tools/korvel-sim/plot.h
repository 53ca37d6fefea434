// The --plot picture: reported against true values over time, drawn by
// gnuplot run as a child process. The rows go to a temporary data file as the
// reports complete, so a run of any length keeps only the picture's ranges in
// memory.
#pragma once

#include <cstdio>
#include <string>

#include "console_report.h"
#include "host_run.h"

namespace korvel_sim {

class PlotSpool {
 public:
  // Creates the temporary data file; throws std::runtime_error if it cannot.
  PlotSpool();
  ~PlotSpool();
  PlotSpool(const PlotSpool &) = delete;
  PlotSpool &operator=(const PlotSpool &) = delete;

  // One report: when it began and the truth then, and the values read back.
  // False if the temporary file cannot be written.
  bool add(const run::ReportMark &mark, const console::Report &report);
  size_t rows() const { return rows_; }

  // Writes the picture to file (.png or .svg); returns "" or what went wrong
  // ("no report to plot" when there is none: nothing is drawn).
  std::string draw(const std::string &file);

 private:
  std::string data_path_;
  std::FILE *data_ = nullptr;
  bool write_failed_ = false;
  size_t rows_ = 0;
  // The ranges of the altitude and temperature panels; the averages fill over
  // the first 16 reports, so the reported values count from then on.
  double alt_lo_ = 1e300, alt_hi_ = -1e300, temp_lo_ = 1e300, temp_hi_ = -1e300;
};

}  // namespace korvel_sim
