// The report checker of the robustness sweep: it must take everything the
// firmware really prints (cut anywhere, with lost bytes skipped) and refuse
// every malformed or out-of-range report.
#include "report_check.h"
#include "fault_option.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host_run.h"

namespace {

std::string golden() {
  std::ifstream in(std::string(KORVEL_GOLDEN_DIR) + "/still_seed1_5_reports.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string console_of(const std::string &scenario, const std::string &fault, uint64_t reports) {
  host::RunOptions o;
  o.board.scenario = scenario;
  if (!fault.empty()) {
    EXPECT_EQ(cli::parse_fault(fault, o.board.faults), "");
  }
  o.limits.reports = reports;
  o.limits.time = 600 * sim::kNsPerS;
  return host::run(o).console;
}

TEST(ReportCheck, TakesWhatTheFirmwarePrints) {
  const std::string text = golden();
  ASSERT_FALSE(text.empty());
  const report_check::Result r = report_check::check_console(text);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.reports, 5u);

  struct Case {
    const char *scenario, *fault;
  };
  for (const Case &c : {Case{"tumble", ""}, Case{"climb", "bmp-bad-cal"}, Case{"still", "icm-absent"},
                        Case{"still", "bmp-absent"}, Case{"turn", "mag-absent"}, Case{"tilt", "icm-wrong-id"}}) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.fault);
    const report_check::Result live = report_check::check_console(console_of(c.scenario, c.fault, 40));
    EXPECT_EQ(live.error, "");
    EXPECT_EQ(live.reports, 40u);
  }
}

TEST(ReportCheck, TakesTheTextCutAnywhere) {
  const std::string text = golden();
  for (size_t n = 0; n <= text.size(); ++n) {
    const report_check::Result r = report_check::check_console(std::string_view(text).substr(0, n));
    ASSERT_EQ(r.error, "") << "cut at " << n;
  }
}

TEST(ReportCheck, RefusesWhatTheFirmwareCannotPrint) {
  const std::string text = golden();
  struct Case {
    const char *from, *to;
  };
  // Each replaces the first occurrence in the text.
  const Case cases[] = {
      {"Roll: -0.01", "Roll: nan"},
      {"Roll: -0.01", "Roll: -inf"},
      {"Roll: -0.01", "Roll: 180.03"},
      {"Roll: -0.01", "Roll: -180.03"},
      {"Yaw: -180.01", "Yaw: 180.03"},
      {"Pitch: 0.01", "Pitch: 90.02"},
      {"Pitch: 0.01", "Pitch: -90.02"},
      {"Pitch: 0.01", "Pitch: 0.011"},
      {"Pitch: 0.01", "Pitch: 0.1"},
      {"Pitch: 0.01", "Pitch: .01"},
      {"Pitch: 0.01", "Pitch: 00.01"},
      {"Z: 2049", "Z: 32768"},
      {"Z: 2049", "Z: -32769"},
      {"Z: 2049", "Z: 02045"},
      {"Z: 2049", "Z: 2045.0"},
      {"Z: 2049", "Z: -0"},
      {"Z: 2049", "Z: "},
      {"Pressure: 102.55", "Pressure: 21474837.00"},
      {"Temperature: 3.3", "Temperature: 3.30"},
      {"Temperature: 3.3", "Temperature: nan"},
      {"Roll:", "roll:"},
      {"     Pitch", "    Pitch"},
      {" \r\n\r\n Acceleration", "\r\n\r\n Acceleration"},
      {"/ \r\n", "/\r\n"},
      {"Motion sersor is ICM-20948", "Motion sensor is ICM-20948"},
      {"Pressure sersor is BMP280\n", ""},
  };
  for (const Case &c : cases) {
    std::string bad = text;
    const size_t at = bad.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    bad.replace(at, std::string(c.from).size(), c.to);
    EXPECT_NE(report_check::check_console(bad).error, "") << c.from << " -> " << c.to;
  }
  // A report that does not begin with its separator, and bytes after a report.
  EXPECT_NE(report_check::check_console(text + "\r\n Roll: 0.00").error, "");
  EXPECT_NE(report_check::check_console(text + "x").error, "");
}

TEST(ReportCheck, SkipsOnlyWhatALostByteCut) {
  const std::string text = golden();
  // A byte lost in the second report, in the detection lines, and at a
  // report's very first byte: the rest is still checked.
  for (size_t at : {text.find("Gyroscope", text.find("Roll", 200)), size_t{5}, text.find("\r\n /", 100)}) {
    SCOPED_TRACE(at);
    std::string cut = text;
    cut.erase(at, 1);
    EXPECT_NE(report_check::check_console(cut).error, "");
    EXPECT_EQ(report_check::check_console(cut, {at}).error, "");
    // A malformed report after the lost byte is still found.
    std::string bad = cut;
    bad.replace(bad.rfind("Yaw: "), 5, "Yaw: x");
    EXPECT_NE(report_check::check_console(bad, {at}).error, "");
  }
}

}  // namespace
