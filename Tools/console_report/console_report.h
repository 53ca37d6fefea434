// Reads the firmware's console text back into numbers: the two detection lines
// and every complete report. Used by korvel-sim (--csv, --plot) and the tests.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "report_text.h"

namespace console {

struct Report {
  double roll = 0, pitch = 0, yaw = 0;   // degrees
  std::array<long, 3> accel{}, gyro{}, magn{};  // counts, X Y Z
  double pressure_hpa = 0, altitude_m = 0, temperature_c = 0;
  std::string_view text;                 // the report's bytes, separator line to last line feed
};

struct Parsed {
  std::string motion_line;    // first detection line without its line feed ("" if absent)
  std::string pressure_line;  // second detection line
  std::vector<Report> reports;  // complete reports only, in order
  size_t malformed = 0;       // reports that began but did not read back
};

// The separator line that begins every report.
inline constexpr std::string_view kSeparator = sim::kReportSeparator;

// Parses console text; Report::text points into text.
Parsed parse(std::string_view text);

}  // namespace console
