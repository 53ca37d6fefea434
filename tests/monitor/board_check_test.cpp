// The board check's verdicts on crafted consoles with chosen receive times:
// the cases the simulated board's faults do not reach (a check joined
// mid-stream, a reset during it, spoilt reports, frozen magnetometer data,
// slow and too fast periods, a file without times, a board that moved).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "board_check.h"
#include "report_log.h"

namespace {

struct Values {
  long accel_x = 0, accel_z = 16384, gyro_x = 0, magn_x = 165;
  double pressure = 1013.25, temperature = 25.0;
};

std::string report_text(const Values &v) {
  char buf[600];
  double altitude = monitor::altitude_from_pressure(v.pressure);
  std::snprintf(buf, sizeof buf,
                "\r\n /-------------------------------------------------------------/ \r\n"
                "\r\n Roll: 0.10     Pitch: -0.20     Yaw: 179.90 \r\n"
                "\r\n Acceleration: X: %ld     Y: 3     Z: %ld \r\n"
                "\r\n Gyroscope: X: %ld     Y: 1     Z: 1 \r\n"
                "\r\n Magnetic: X: %ld     Y: 1     Z: -287 \r\n"
                "\r\n Pressure: %.2f     Altitude: %.2f \r\n"
                "\r\n Temperature: %.1f \r\n",
                v.accel_x, v.accel_z, v.gyro_x, v.magn_x, v.pressure, altitude, v.temperature);
  return buf;
}

const std::string kHead = "Motion sersor is ICM-20948\nPressure sersor is BMP280\n";

struct Board {
  std::string head = kHead;
  size_t reports = 60;
  double period_s = 0.167;
  bool timed = true;
  // The values of report i (from 0); the magnetometer's noise by default.
  std::function<Values(size_t)> values = [](size_t i) {
    Values v;
    v.magn_x = 165 + static_cast<long>(i % 3);
    return v;
  };
  // Bytes inserted before report i.
  std::function<std::string(size_t)> before = [](size_t) { return std::string(); };
};

std::map<std::string, monitor::Verdict> check(const Board &b, std::string *table = nullptr) {
  monitor::ReportLog log(100, 1000);
  log.feed(b.head, 0);
  for (size_t i = 0; i < b.reports; ++i) {
    log.feed(b.before(i) + report_text(b.values(i)), b.timed ? static_cast<double>(i + 1) * b.period_s : 0);
  }
  double end = static_cast<double>(b.reports) * b.period_s;
  std::vector<monitor::CheckLine> lines = monitor::check_board(log.snapshot(end), b.timed, end);
  if (table != nullptr) *table = monitor::format_check(lines);
  std::map<std::string, monitor::Verdict> out;
  for (const auto &l : lines) out[l.name] = l.verdict;
  return out;
}

using V = monitor::Verdict;

TEST(BoardCheck, VerdictsOfCraftedConsoles) {
  struct Case {
    const char *what;
    std::function<void(Board &)> make;
    std::map<std::string, V> not_pass;
  } cases[] = {
      {"healthy", [](Board &) {}, {}},
      {"joined mid-stream",
       [](Board &b) { b.head = " Magnetic: X: 1     Y: 1     Z: 1 \r\n"; },
       {{"detection", V::Warn}}},
      {"reset during the check",
       [](Board &b) { b.before = [](size_t i) { return i == 30 ? kHead : std::string(); }; },
       {{"detection", V::Warn}}},
      {"a spoilt report",
       [](Board &b) { b.before = [](size_t i) { return i == 20 ? std::string("\r\n Roll: 1.0") : std::string(); }; },
       {{"format", V::Fail}}},
      {"frozen magnetometer",
       [](Board &b) { b.values = [](size_t) { return Values{}; }; },
       {{"magnetometer", V::Fail}}},
      {"slow: a busy bus", [](Board &b) { b.period_s = 0.250; }, {{"period", V::Warn}}},
      {"never-ready period", [](Board &b) { b.period_s = 0.535; }, {{"period", V::Fail}}},
      {"too fast for a board", [](Board &b) { b.period_s = 0.010; }, {{"period", V::Fail}}},
      {"a file has no times", [](Board &b) { b.timed = false; }, {{"period", V::Warn}}},
      {"moved",
       [](Board &b) {
         b.values = [](size_t i) {
           Values v;
           v.magn_x = 165 + static_cast<long>(i % 3);
           if (i > 30 && i < 40) {
             v.gyro_x = 400;  // 12 deg/s
             v.accel_x = 11585;
             v.accel_z = 11585;
           }
           if (i == 35) v.accel_z = 3000;  // 0.75 g while it swings
           return v;
         };
       },
       {{"rotation", V::Warn}, {"acceleration", V::Warn}}},
      {"accelerometer wrong at rest",
       [](Board &b) {
         b.values = [](size_t i) {
           Values v;
           v.magn_x = 165 + static_cast<long>(i % 3);
           v.accel_z = 12000;
           return v;
         };
       },
       {{"acceleration", V::Fail}}},
      {"pressure sensor stops",
       [](Board &b) {
         b.values = [](size_t i) {
           Values v;
           v.magn_x = 165 + static_cast<long>(i % 3);
           if (i >= 50) v.pressure = 0, v.temperature = 0;
           return v;
         };
       },
       {{"pressure", V::Fail}, {"temperature", V::Fail}, {"altitude", V::Fail}}},
  };
  for (const Case &c : cases) {
    Board b;
    c.make(b);
    std::string table;
    std::map<std::string, V> seen = check(b, &table);
    for (const char *name : {"console", "detection", "format", "period", "acceleration", "rotation", "magnetometer",
                             "pressure", "temperature", "altitude"}) {
      auto want = c.not_pass.find(name);
      EXPECT_EQ(monitor::verdict_name(seen[name]),
                std::string(monitor::verdict_name(want == c.not_pass.end() ? V::Pass : want->second)))
          << c.what << ": " << name << "\n"
          << table;
    }
  }
}

// Just after a reset the averages still ramp up: values are not judged yet.
TEST(BoardCheck, TheStartUpRampIsNotJudged) {
  Board b;
  b.reports = 6;
  b.values = [](size_t i) {
    Values v;
    v.accel_z = 2048 * static_cast<long>(i + 1);
    v.pressure = 126.66 * static_cast<double>(i + 1);
    return v;
  };
  std::string table;
  std::map<std::string, V> seen = check(b, &table);
  EXPECT_EQ(seen.count("acceleration"), 0u) << table;
  EXPECT_EQ(seen["values"], V::Warn) << table;
  EXPECT_TRUE(monitor::any_failed(monitor::check_board(monitor::Snapshot{}, true, 1)));  // no data
}

TEST(BoardCheck, AltitudeFromPressureAsTheFirmwareComputesIt) {
  EXPECT_NEAR(monitor::altitude_from_pressure(1013.25), 0.0, 1e-9);
  EXPECT_NEAR(monitor::altitude_from_pressure(1013.24), 0.08, 0.005);  // the still board's report
  EXPECT_NEAR(monitor::altitude_from_pressure(0), 44330.0, 1e-9);      // no pressure: the formula's top
  EXPECT_NEAR(monitor::altitude_from_pressure(-5), 44330.0, 1e-9);
}

}  // namespace
