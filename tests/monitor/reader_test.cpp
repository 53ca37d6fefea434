// The console reader on crafted byte streams: any split of the stream, a start
// in the middle of a report, a board reset, noise, lost bytes, over-long lines,
// and every field's sign and width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_report.h"

namespace {

std::string golden() {
  std::ifstream in(KORVEL_GOLDEN_DIR "/still_seed1_5_reports.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Seen : console::Listener {
  std::vector<console::Report> reports;
  std::vector<std::pair<console::Sensor, bool>> detections;
  size_t malformed_calls = 0;
  void detection(console::Sensor s, bool found) override { detections.emplace_back(s, found); }
  void report(const console::Report &r) override { reports.push_back(r); }
  void malformed() override { ++malformed_calls; }
};

struct Result {
  Seen seen;
  console::Counts counts;
};

Result read_in_chunks(const std::string &bytes, size_t chunk) {
  Result r;
  console::Reader reader(r.seen);
  for (size_t at = 0; at < bytes.size(); at += chunk) reader.feed(std::string_view(bytes).substr(at, chunk));
  r.counts = reader.counts();
  return r;
}

Result read_all(const std::string &bytes) { return read_in_chunks(bytes, bytes.size() + 1); }

// One report in the firmware's format.
std::string report_text(const std::string &roll = "1.00", const std::string &accel_x = "0",
                        const std::string &pressure = "1013.25", const std::string &temperature = "25.0") {
  return "\r\n /-------------------------------------------------------------/ \r\n"
         "\r\n Roll: " +
         roll +
         "     Pitch: -2.50     Yaw: 179.94 \r\n"
         "\r\n Acceleration: X: " +
         accel_x +
         "     Y: -8     Z: 16379 \r\n"
         "\r\n Gyroscope: X: 2     Y: 1     Z: 1 \r\n"
         "\r\n Magnetic: X: 165     Y: 1     Z: -287 \r\n"
         "\r\n Pressure: " +
         pressure +
         "     Altitude: 0.08 \r\n"
         "\r\n Temperature: " +
         temperature + " \r\n";
}

const std::string kHead = "Motion sersor is ICM-20948\nPressure sersor is BMP280\n";

bool same(const console::Report &a, const console::Report &b) {
  return a.roll == b.roll && a.pitch == b.pitch && a.yaw == b.yaw && a.accel == b.accel && a.gyro == b.gyro &&
         a.magn == b.magn && a.pressure_hpa == b.pressure_hpa && a.altitude_m == b.altitude_m &&
         a.temperature_c == b.temperature_c;
}

TEST(Reader, TheFirmwaresConsoleReadsTheSameInAnyChunks) {
  const std::string text = golden();
  Result whole = read_all(text);
  ASSERT_EQ(whole.seen.reports.size(), 5u);
  EXPECT_EQ(whole.counts.malformed, 0u);
  ASSERT_EQ(whole.seen.detections.size(), 2u);
  EXPECT_EQ(whole.seen.detections[0], std::make_pair(console::Sensor::Motion, true));
  EXPECT_EQ(whole.seen.detections[1], std::make_pair(console::Sensor::Pressure, true));
  // The first report's values as the C library reads its text back.
  const console::Report &first = whole.seen.reports[0];
  double roll = 0, altitude = 0, temperature = 0;
  long ax = 0, ay = 0, az = 0;
  const char *at = text.c_str();
  ASSERT_EQ(std::sscanf(std::strstr(at, "Roll:"), "Roll: %lf", &roll), 1);
  ASSERT_EQ(std::sscanf(std::strstr(at, "Acceleration:"), "Acceleration: X: %ld Y: %ld Z: %ld", &ax, &ay, &az), 3);
  ASSERT_EQ(std::sscanf(std::strstr(at, "Altitude:"), "Altitude: %lf", &altitude), 1);
  ASSERT_EQ(std::sscanf(std::strstr(at, "Temperature:"), "Temperature: %lf", &temperature), 1);
  EXPECT_DOUBLE_EQ(first.roll, roll);
  EXPECT_EQ(first.accel, (std::array<long, 3>{ax, ay, az}));
  EXPECT_DOUBLE_EQ(first.altitude_m, altitude);
  EXPECT_DOUBLE_EQ(first.temperature_c, temperature);
  // Offsets frame each report's bytes: separator to the last line feed.
  EXPECT_EQ(text.substr(first.begin, console::kSeparator.size()), console::kSeparator);
  EXPECT_EQ(text[first.end - 1], '\n');
  for (size_t chunk : {1u, 2u, 3u, 7u, 64u, 315u}) {
    Result r = read_in_chunks(text, chunk);
    ASSERT_EQ(r.seen.reports.size(), 5u) << "chunk " << chunk;
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(same(r.seen.reports[i], whole.seen.reports[i])) << chunk << " " << i;
    EXPECT_EQ(r.counts.malformed, 0u);
  }
}

// Joining at any byte: no malformed report, and every report whose first
// byte (the CR LF before its separator) came after the join is read.
TEST(Reader, AStartAnywhereInsideTheStreamIsNoFault) {
  const std::string text = golden();
  Result whole = read_all(text);
  for (size_t skip = 0; skip < text.size(); ++skip) {
    Result r = read_all(text.substr(skip));
    size_t expected = 0;
    for (const auto &rep : whole.seen.reports) expected += rep.begin >= skip ? 1 : 0;
    ASSERT_EQ(r.seen.reports.size(), expected) << "skip " << skip;
    ASSERT_EQ(r.counts.malformed, 0u) << "skip " << skip;
  }
}

// A reset cuts a report short: it is counted as cut, not malformed, and the
// new detection lines and the reports after them are read.
TEST(Reader, AResetMidReportStartsAfresh) {
  std::string one = report_text();
  std::string stream = kHead + one + one.substr(0, 150) + "Motion sersor NULL\nPressure sersor is BMP280\n" + one;
  Result r = read_all(stream);
  EXPECT_EQ(r.seen.reports.size(), 2u);
  EXPECT_EQ(r.counts.cut, 1u);
  EXPECT_EQ(r.counts.malformed, 0u);
  ASSERT_EQ(r.seen.detections.size(), 4u);
  EXPECT_EQ(r.seen.detections[2], std::make_pair(console::Sensor::Motion, false));
  // The reset may land in the middle of a line: the detection line is still found.
  Result mid_line = read_all(kHead + one + one.substr(0, 100) + kHead + one);
  EXPECT_EQ(mid_line.seen.reports.size(), 2u);
  EXPECT_EQ(mid_line.seen.detections.size(), 4u);
}

// A noise byte anywhere in a report spoils that report only.
TEST(Reader, NoiseSpoilsOnlyTheReportItLandsIn) {
  const std::string one = report_text();
  for (char noise : {'\0', '\x7f', '\xff', 'x', '\r', ' ', '7'}) {
    size_t spoilt = 0;
    for (size_t at = 0; at < one.size(); ++at) {
      std::string bad = one;
      bad.insert(at, 1, noise);
      Result r = read_all(kHead + one + bad + one);
      // The neighbours always read; the report with the noise reads or is counted.
      ASSERT_GE(r.seen.reports.size(), 2u) << int(noise) << " at " << at;
      ASSERT_EQ(r.seen.reports.size() + r.counts.malformed, 3u) << int(noise) << " at " << at;
      EXPECT_EQ(r.counts.malformed, r.seen.malformed_calls);
      if (r.counts.malformed == 1) ++spoilt;
    }
    EXPECT_GT(spoilt, one.size() / 2) << "noise " << int(noise);
  }
}

// A lost byte anywhere: the same, and a report that still reads is one a
// single lost byte could have left well-formed (a lost digit or minus sign).
TEST(Reader, ALostByteSpoilsOnlyItsReport) {
  const std::string one = report_text();
  for (size_t at = 0; at < one.size(); ++at) {
    std::string bad = one;
    bad.erase(at, 1);
    Result r = read_all(kHead + one + bad + one);
    ASSERT_EQ(r.seen.reports.size() + r.counts.malformed, 3u) << "lost " << at << " '" << one[at] << "'";
    if (r.counts.malformed == 0) {
      char c = one[at];
      EXPECT_TRUE((c >= '0' && c <= '9') || c == '-' || c == '\r' || c == '\n') << "lost " << at << " '" << c << "'";
    }
  }
}

// Over-long lines are dropped without reading past the line buffer; inside a
// report they spoil it, between reports they cost nothing.
TEST(Reader, OverLongLinesAreDropped) {
  const std::string one = report_text();
  const std::string junk(10000, 'x');
  Result inside = read_all(kHead + one + one.substr(0, 120) + junk + "\n" + one);
  EXPECT_EQ(inside.seen.reports.size(), 2u);
  EXPECT_EQ(inside.counts.malformed, 1u);
  Result between = read_all(kHead + one + junk + one);
  EXPECT_EQ(between.seen.reports.size(), 2u);  // the junk ends at the next report's first CR LF
  Result full_line = read_all(kHead + one + "\r\n" + junk + "\r\n" + one);
  EXPECT_EQ(full_line.seen.reports.size(), 2u);
  EXPECT_EQ(full_line.counts.malformed, 0u);
  // Exactly the longest line the reader holds still counts as a line.
  std::string longest(console::Reader::kMaxLine, 'y');
  Result at_limit = read_all(kHead + one + longest + "\n" + one);
  EXPECT_EQ(at_limit.seen.reports.size(), 2u);
}

// Every field's sign and width as the firmware can print it, and what it never prints.
TEST(Reader, FieldsInTheFirmwaresFormatsOnly) {
  struct Case {
    std::string roll, accel_x, pressure, temperature;
    bool reads;
  } cases[] = {
      {"1.00", "0", "1013.25", "25.0", true},
      {"-0.00", "-32768", "0.00", "-40.0", true},
      {"-179.99", "32767", "21474836.47", "85.0", true},
      {"180.00", "-1", "-1.00", "-0.1", true},
      {"nan", "5", "inf", "-inf", true},       // the C library's text for such values
      {"1.0", "0", "1013.25", "25.0", false},  // two decimals for angles
      {"1.000", "0", "1013.25", "25.0", false},
      {"+1.00", "0", "1013.25", "25.0", false},
      {"1.00", "32768", "1013.25", "25.0", false},  // beyond 16 bits
      {"1.00", "-32769", "1013.25", "25.0", false},
      {"1.00", "1.5", "1013.25", "25.0", false},
      {"1.00", "", "1013.25", "25.0", false},
      {"1.00", "0", "1013.2", "25.0", false},
      {"1.00", "0", "1013.25", "25.00", false},  // one decimal for temperature
      {"1.00", "0", "12345678901.00", "25.0", false},
      {"1.00", "0", "1013.25", "25", false},
      {"- 1.00", "0", "1013.25", "25.0", false},
  };
  for (const Case &c : cases) {
    Result r = read_all(kHead + report_text(c.roll, c.accel_x, c.pressure, c.temperature));
    ASSERT_EQ(r.seen.reports.size(), c.reads ? 1u : 0u) << c.roll << " " << c.accel_x << " " << c.pressure;
    EXPECT_EQ(r.counts.malformed, c.reads ? 0u : 1u);
    if (!c.reads) continue;
    const console::Report &rep = r.seen.reports[0];
    EXPECT_EQ(std::to_string(rep.accel[0]), c.accel_x);
    if (c.roll == "nan") {
      EXPECT_TRUE(std::isnan(rep.roll));
    } else {
      EXPECT_DOUBLE_EQ(rep.roll, std::stod(c.roll));
    }
  }
  // The spacing between fields is the firmware's, to the space.
  std::string squeezed = report_text();
  squeezed.replace(squeezed.find("     Pitch"), 5, "    ");
  EXPECT_EQ(read_all(kHead + squeezed).counts.malformed, 1u);
}

// A separator lost to noise: the rest of that report counts once as malformed.
TEST(Reader, ALostSeparatorCountsItsReportOnce) {
  const std::string one = report_text();
  std::string bad = one;
  bad[10] = '=';
  Result r = read_all(kHead + one + bad + one);
  EXPECT_EQ(r.seen.reports.size(), 2u);
  EXPECT_EQ(r.counts.malformed, 1u);
}

// parse() over a whole text: the first detection lines, and report texts in place.
TEST(Reader, ParseKeepsItsReportTexts) {
  const std::string text = kHead + report_text() + report_text("2.00");
  console::Parsed p = console::parse(text);
  ASSERT_EQ(p.reports.size(), 2u);
  EXPECT_EQ(p.motion_line, "Motion sersor is ICM-20948");
  EXPECT_EQ(p.pressure_line, "Pressure sersor is BMP280");
  EXPECT_EQ(p.reports[1].text, report_text("2.00"));
  EXPECT_EQ(console::parse(text.substr(0, text.size() - 3)).reports.size(), 1u);  // cut short: left out
  EXPECT_EQ(console::parse(text.substr(0, text.size() - 3)).malformed, 0u);
}

}  // namespace
