// The firmware's console text from power-on checked against its exact form:
// the two detection lines, then reports of seven lines, each byte as the
// firmware's format strings give it, each value within what the arithmetic
// behind it allows (roll and yaw within +-180.02, pitch within +-90.01,
// counts within int16, pressure, altitude and temperature within an int32 in
// hundredths). No "nan" or "inf" can pass. The text may end anywhere inside
// a line: a run that stops mid-report is fine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace report_check {

struct Result {
  std::string error;   // empty if the text holds; else what is wrong, with its offset
  size_t reports = 0;  // complete reports read
};

// lost: offsets into text where a byte that could not be sent is missing
// (ascending). Checking resumes at the first report separator after each.
Result check_console(std::string_view text, const std::vector<size_t> &lost = {});

}  // namespace report_check
