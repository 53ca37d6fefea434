// The console: the detection lines for present and absent sensors, the first
// reports on the still board byte for byte against a golden file, and the
// formatted output reaching the console through the firmware's own fputc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "console_report.h"
#include "host_run.h"
#include "isolated_run.h"
#include "usart.h"

extern "C" int korvel_printf(const char *format, ...);

namespace {

struct Detection {
  bool icm_absent, bmp_absent;
  const char *lines;
};

class DetectionLines : public ::testing::TestWithParam<Detection> {};

TEST_P(DetectionLines, NameTheSensorsThatAnswered) {
  const Detection &d = GetParam();
  host::RunOptions o = testing_support::options("still", 2);
  o.board.faults.icm_absent = d.icm_absent;
  o.board.faults.bmp_absent = d.bmp_absent;
  host::RunResult r = testing_support::run_isolated(o);
  ASSERT_EQ(r.console.rfind(d.lines, 0), 0u) << r.console.substr(0, 80);
  // The reports keep coming either way.
  EXPECT_EQ(r.reason, run::EndReason::ReportLimit);
  EXPECT_EQ(console::parse(r.console).reports.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Console, DetectionLines,
    ::testing::Values(Detection{false, false, "Motion sersor is ICM-20948\nPressure sersor is BMP280\n\r\n /---"},
                      Detection{true, false, "Motion sersor NULL\nPressure sersor is BMP280\n\r\n /---"},
                      Detection{false, true, "Motion sersor is ICM-20948\nPressure sersor NULL\n\r\n /---"},
                      Detection{true, true, "Motion sersor NULL\nPressure sersor NULL\n\r\n /---"}),
    [](const ::testing::TestParamInfo<Detection> &i) {
      return std::string(i.param.icm_absent ? "NoMotion" : "Motion") + (i.param.bmp_absent ? "NoPressure" : "Pressure");
    });

std::string golden_path() { return std::string(KORVEL_GOLDEN_DIR) + "/still_seed1_5_reports.txt"; }

// The first five reports on the still board, seed 1, byte for byte. Set
// KORVEL_UPDATE_GOLDEN=1 to write the file anew after a deliberate change.
TEST(Console, FirstReportsMatchTheGoldenFile) {
  host::RunResult r = testing_support::run_isolated(testing_support::options("still", 5));
  ASSERT_EQ(r.reports, 5u);
  if (const char *u = std::getenv("KORVEL_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    std::ofstream(golden_path(), std::ios::binary) << r.console;
  }
  std::ifstream in(golden_path(), std::ios::binary);
  ASSERT_TRUE(in) << "missing " << golden_path();
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(r.console, golden.str());
}

// Every report line is framed by CR LF on both sides, the separator holds 61
// hyphens, and the fields read back.
TEST(Console, ReportLinesHaveTheirFrame) {
  host::RunResult r = testing_support::run_isolated(testing_support::options("still", 3));
  console::Parsed p = console::parse(r.console);
  ASSERT_EQ(p.reports.size(), 3u);
  EXPECT_EQ(p.malformed, 0u);
  EXPECT_EQ(p.motion_line, "Motion sersor is ICM-20948");
  EXPECT_EQ(p.pressure_line, "Pressure sersor is BMP280");
  for (const console::Report &rep : p.reports) {
    std::string_view t = rep.text;
    EXPECT_EQ(t.substr(0, console::kSeparator.size()), console::kSeparator);
    EXPECT_EQ(console::kSeparator.find(std::string(61, '-')), 4u);
    size_t lines = 0;
    for (size_t at = 0; at < t.size(); at = t.find("\r\n", at) + 2) {
      // "\r\n <text> \r\n" repeated: each line opens and closes with CR LF.
      ASSERT_EQ(t.substr(at, 3), "\r\n ") << "at " << at;
      size_t close = t.find(" \r\n", at + 3);
      ASSERT_NE(close, std::string_view::npos);
      at = close + 1;
      ++lines;
      if (at + 2 >= t.size()) break;
    }
    EXPECT_EQ(lines, 7u);
    for (const char *label :
         {"\r\n Roll: ", "     Pitch: ", "     Yaw: ", "\r\n Acceleration: X: ", "\r\n Gyroscope: X: ",
          "\r\n Magnetic: X: ", "\r\n Pressure: ", "     Altitude: ", "\r\n Temperature: "})
      EXPECT_NE(t.find(label), std::string_view::npos) << label;
  }
}

// printf formats and hands every character to the firmware's fputc, which
// sends it on the console.
TEST(Console, PrintfGoesThroughTheFirmwaresFputc) {
  host::Session s(host::RunOptions{});
  HAL_Init();
  MX_USART2_UART_Init();
  std::string long_text(600, 'x');
  EXPECT_EQ(korvel_printf("%.2f|%d|%s|\xB0", 1013.25, -123, "ok"), 17);
  EXPECT_EQ(korvel_printf("%s", long_text.c_str()), 600);
  EXPECT_EQ(s.console(), "1013.25|-123|ok|\xB0" + long_text);
}

}  // namespace
