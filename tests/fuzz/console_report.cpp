// Robustness sweep of the console-report reader (korvel-sim's --csv and
// --plot read the console with it): the input is console text. Whatever it
// is, the reader returns without a crash, and every report it returns is a
// stretch of the input that begins with the separator. Where the text is a
// console exactly as the firmware prints it (the report checker says so), the
// reader must read every report, none malformed, and printing the values it
// read in the firmware's formats must give back each report's bytes exactly.
// Anything else is a finding (abort).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console_report.h"
#include "report_check.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "console report finding: %s\n", what.c_str());
  std::abort();
}

// A report as the firmware prints it, from the values read.
std::string reprint(const console::Report &r) {
  char buf[512];
  std::string out(console::kSeparator);
  std::snprintf(buf, sizeof buf, "\r\n Roll: %.2f     Pitch: %.2f     Yaw: %.2f \r\n", r.roll, r.pitch, r.yaw);
  out += buf;
  const char *names[] = {"Acceleration", "Gyroscope", "Magnetic"};
  const std::array<long, 3> *axes[] = {&r.accel, &r.gyro, &r.magn};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(buf, sizeof buf, "\r\n %s: X: %ld     Y: %ld     Z: %ld \r\n", names[i], (*axes[i])[0], (*axes[i])[1],
                  (*axes[i])[2]);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "\r\n Pressure: %.2f     Altitude: %.2f \r\n", r.pressure_hpa, r.altitude_m);
  out += buf;
  std::snprintf(buf, sizeof buf, "\r\n Temperature: %.1f \r\n", r.temperature_c);
  out += buf;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const console::Parsed parsed = console::parse(text);
  for (const console::Report &r : parsed.reports) {
    if (r.text.data() < text.data() || r.text.data() + r.text.size() > text.data() + text.size())
      finding("a report's text outside the input");
    if (r.text.substr(0, console::kSeparator.size()) != console::kSeparator)
      finding("a report that does not begin with the separator");
  }

  const report_check::Result check = report_check::check_console(text);
  if (!check.error.empty()) return 0;
  if (parsed.reports.size() != check.reports || parsed.malformed != 0)
    finding("read " + std::to_string(parsed.reports.size()) + " reports (" + std::to_string(parsed.malformed) +
            " malformed) of " + std::to_string(check.reports));
  for (const console::Report &r : parsed.reports) {
    if (reprint(r) != r.text) finding("values read differ from the text: " + std::string(r.text));
  }
  return 0;
}
