// What a report looks like on the firmware's console, for everything that
// finds reports in the console bytes: the host run, the emulator, the report
// reader and the tests.
#pragma once

#include <string_view>

namespace run {

// The separator line that begins every report.
inline constexpr std::string_view kReportSeparator =
    "\r\n /-------------------------------------------------------------/ \r\n";
// The label of a report's last line: the report ends with that line's line feed.
inline constexpr std::string_view kReportLastLabel = "Temperature:";

}  // namespace run
