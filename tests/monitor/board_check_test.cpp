// The board check's verdicts on crafted consoles with chosen receive times:
// the cases the simulated board's faults do not reach (a check joined
// mid-stream, a reset during it, spoilt reports, frozen magnetometer data,
// slow and too fast periods, a file without times, a board that moved).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "board_check.h"
#include "report_log.h"

namespace {

struct Values {
  long accel_x = 0, accel_y = 3, accel_z = 16384, gyro_x = 0, magn_x = 165, magn_y = 1, magn_z = -287;
  double pressure = 1013.25, temperature = 25.0;
  double altitude_error = 0;  // metres added to the altitude of the pressure
};

std::string report_text(const Values &v) {
  char buf[600];
  double altitude = monitor::altitude_from_pressure(v.pressure) + v.altitude_error;
  std::snprintf(buf, sizeof buf,
                "\r\n /-------------------------------------------------------------/ \r\n"
                "\r\n Roll: 0.10     Pitch: -0.20     Yaw: 179.90 \r\n"
                "\r\n Acceleration: X: %ld     Y: %ld     Z: %ld \r\n"
                "\r\n Gyroscope: X: %ld     Y: 1     Z: 1 \r\n"
                "\r\n Magnetic: X: %ld     Y: %ld     Z: %ld \r\n"
                "\r\n Pressure: %.2f     Altitude: %.2f \r\n"
                "\r\n Temperature: %.1f \r\n",
                v.accel_x, v.accel_y, v.accel_z, v.gyro_x, v.magn_x, v.magn_y, v.magn_z, v.pressure, altitude, v.temperature);
  return buf;
}

const std::string kHead = "Motion sersor is ICM-20948\nPressure sersor is BMP280\n";

struct Board {
  std::string head = kHead;
  size_t reports = 60;
  double period_s = console::kStillReportPeriodS;
  bool timed = true;
  // The values of report i (from 0); the magnetometer's noise by default.
  std::function<Values(size_t)> values = [](size_t i) {
    Values v;
    v.magn_x = 165 + static_cast<long>(i % 3);
    return v;
  };
  // Bytes inserted before report i.
  std::function<std::string(size_t)> before = [](size_t) { return std::string(); };
  // The receive time of report i; 0: (i + 1) periods.
  std::function<double(size_t)> time;
};

std::vector<monitor::CheckLine> check_lines(const Board &b) {
  monitor::ReportLog log(1000, 1000);
  log.feed(b.head, 0);
  double end = 0;
  for (size_t i = 0; i < b.reports; ++i) {
    end = !b.timed ? 0 : b.time ? b.time(i) : static_cast<double>(i + 1) * b.period_s;
    log.feed(b.before(i) + report_text(b.values(i)), end);
  }
  return monitor::check_board(log.snapshot(end), b.timed, end);
}

std::map<std::string, monitor::Verdict> check(const Board &b, std::string *table = nullptr) {
  std::vector<monitor::CheckLine> lines = check_lines(b);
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

// Each of the check's rules just inside and just outside its boundary.
TEST(BoardCheck, EachRuleAtItsBoundary) {
  // The magnetometer's noise, and v changed by f.
  auto values = [](std::function<void(size_t, Values &)> f) {
    return [f](size_t i) {
      Values v;
      v.magn_x = 165 + static_cast<long>(i % 3);
      f(i, v);
      return v;
    };
  };
  auto period = [](double p) { return [p](Board &b) { b.period_s = p; }; };
  // One value for every report.
  auto all = [values](std::function<void(Values &)> f) {
    return [values, f](Board &b) { b.values = values([f](size_t, Values &v) { f(v); }); };
  };
  // The last n reports' counts of one sensor all zero.
  auto zero_tail = [values](size_t n, std::function<void(Values &)> zero) {
    return [values, n, zero](Board &b) {
      b.values = values([n, zero, reports = b.reports](size_t i, Values &v) {
        if (i >= reports - n) zero(v);
      });
    };
  };
  struct Case {
    const char *what;
    std::function<void(Board &)> make;
    const char *name;
    V verdict;
    const char *measured = "";  // a part of what the line shows
  } cases[] = {
      // A period beyond the still board's by more than the tolerance is slow,
      // from 400 ms the magnetometer is never ready, below it too fast.
      {"just inside the slow bound", period(monitor::expect::kPeriodMaxS - 0.0005), "period", V::Pass},
      {"just beyond the slow bound", period(monitor::expect::kPeriodMaxS + 0.0005), "period", V::Warn},
      {"period 399.5 ms", period(0.3995), "period", V::Warn},
      {"period 400.5 ms", period(0.4005), "period", V::Fail},
      {"just inside the fast bound", period(monitor::expect::kPeriodMinS + 0.0005), "period", V::Pass},
      {"just beyond the fast bound", period(monitor::expect::kPeriodMinS - 0.0005), "period", V::Fail},
      // The median of an even number of periods is the mean of the middle two:
      // 140 and 200 ms alternating give 170 ms (either middle one alone fails or warns).
      {"median of 20 periods, 140 and 200 ms",
       [](Board &b) { b.time = [](size_t i) { return static_cast<double>(i / 2) * 0.340 + (i % 2 == 1 ? 0.140 : 0.0); }; },
       "period", V::Pass, "170 ms (median of 20)"},
      // Only the latest 20 periods count: 21 of 500 ms before 20 of 170 and 180 ms.
      {"the latest 20 periods",
       [](Board &b) {
         b.time = [](size_t i) {
           return i <= 40 ? static_cast<double>(i) * 0.5 : 20.0 + static_cast<double>((i - 40) / 2) * 0.350 + ((i - 40) % 2 == 1 ? 0.170 : 0.0);
         };
       },
       "period", V::Pass, "175 ms (median of 20)"},
      // Gravity within 0.9 to 1.1 g at rest.
      {"0.9005 g", all([](Values &v) { v.accel_z = 14754; }), "acceleration", V::Pass},
      {"0.8995 g", all([](Values &v) { v.accel_z = 14737; }), "acceleration", V::Fail},
      {"1.0999 g", all([](Values &v) { v.accel_z = 18021; }), "acceleration", V::Pass},
      {"1.1001 g", all([](Values &v) { v.accel_z = 18024; }), "acceleration", V::Fail},
      // Out of range is a wrong accelerometer at rest, a moving board once the
      // readings spread by more than 0.05 g (with the gyroscope still).
      {"0.88 g spread by 0.049 g",
       [values](Board &b) { b.values = values([](size_t i, Values &v) { v.accel_z = i == 30 ? 15221 : 14418; }); },
       "acceleration", V::Fail},
      {"0.88 g spread by 0.051 g",
       [values](Board &b) { b.values = values([](size_t i, Values &v) { v.accel_z = i == 30 ? 15254 : 14418; }); },
       "acceleration", V::Warn},
      // ... or once it turns at 3 deg/s (98.4 counts).
      {"0.88 g turning at 2.99 deg/s",
       [values](Board &b) { b.values = values([](size_t i, Values &v) { v.accel_z = 14418; if (i == 30) v.gyro_x = 98; }); },
       "acceleration", V::Fail},
      {"0.88 g turning at 3.02 deg/s",
       [values](Board &b) { b.values = values([](size_t i, Values &v) { v.accel_z = 14418; if (i == 30) v.gyro_x = 99; }); },
       "acceleration", V::Warn},
      {"turning at 2.99 deg/s", all([](Values &v) { v.gyro_x = -98; }), "rotation", V::Pass},
      {"turning at 3.02 deg/s", all([](Values &v) { v.gyro_x = -99; }), "rotation", V::Warn},
      // Three reports in a row of zero counts: a sensor that stopped answering.
      {"2 zero accelerations", zero_tail(2, [](Values &v) { v.accel_y = v.accel_z = 0; }), "acceleration", V::Warn},
      {"3 zero accelerations", zero_tail(3, [](Values &v) { v.accel_y = v.accel_z = 0; }), "acceleration", V::Fail, "0 0 0 since"},
      {"2 zero magnetometer readings", zero_tail(2, [](Values &v) { v.magn_x = v.magn_y = v.magn_z = 0; }), "magnetometer", V::Pass},
      {"3 zero magnetometer readings", zero_tail(3, [](Values &v) { v.magn_x = v.magn_y = v.magn_z = 0; }), "magnetometer", V::Fail},
      {"2 zero pressures", zero_tail(2, [](Values &v) { v.pressure = 0; }), "pressure", V::Fail, "0.00 to 1013.25 hPa"},
      {"3 zero pressures", zero_tail(3, [](Values &v) { v.pressure = 0; }), "pressure", V::Fail, "0.00 hPa"},
      // Ten identical magnetometer readings are frozen data.
      {"9 identical readings",
       [values](Board &b) { b.values = values([n = b.reports](size_t i, Values &v) { if (i >= n - 9) v.magn_x = 170; }); },
       "magnetometer", V::Pass},
      {"10 identical readings",
       [values](Board &b) { b.values = values([n = b.reports](size_t i, Values &v) { if (i >= n - 10) v.magn_x = 170; }); },
       "magnetometer", V::Fail, "for 10 reports"},
      // The BMP280's ranges: 300 to 1100 hPa, -40 to 85 C.
      {"1100.00 hPa", all([](Values &v) { v.pressure = 1100.00; }), "pressure", V::Pass},
      {"1100.01 hPa", all([](Values &v) { v.pressure = 1100.01; }), "pressure", V::Fail},
      {"300.00 hPa", all([](Values &v) { v.pressure = 300.00; }), "pressure", V::Pass},
      {"299.99 hPa", all([](Values &v) { v.pressure = 299.99; }), "pressure", V::Fail},
      {"85.0 C", all([](Values &v) { v.temperature = 85.0; }), "temperature", V::Pass},
      {"85.1 C", all([](Values &v) { v.temperature = 85.1; }), "temperature", V::Fail},
      {"-40.0 C", all([](Values &v) { v.temperature = -40.0; }), "temperature", V::Pass},
      {"-40.1 C", all([](Values &v) { v.temperature = -40.1; }), "temperature", V::Fail},
      // The altitude within 5 m of the pressure's.
      {"altitude off by 4.99 m", all([](Values &v) { v.altitude_error = 4.99; }), "altitude", V::Pass},
      {"altitude off by 5.01 m", all([](Values &v) { v.altitude_error = -5.01; }), "altitude", V::Fail},
      // Values are judged after the eight-report ramp, the altitude after sixteen.
      {"8 reports after the start", [](Board &b) { b.reports = 8; }, "values", V::Warn, "still settling"},
      {"9 reports after the start", [](Board &b) { b.reports = 9; }, "pressure", V::Pass},
      {"16 reports after the start", [](Board &b) { b.reports = 16; }, "altitude", V::Warn, "still settling"},
      {"17 reports after the start", [](Board &b) { b.reports = 17; }, "altitude", V::Pass},
  };
  for (const Case &c : cases) {
    Board b;
    c.make(b);
    std::vector<monitor::CheckLine> lines = check_lines(b);
    auto it = std::find_if(lines.begin(), lines.end(), [&c](const monitor::CheckLine &l) { return l.name == c.name; });
    ASSERT_NE(it, lines.end()) << c.what << "\n" << monitor::format_check(lines);
    EXPECT_STREQ(monitor::verdict_name(it->verdict), monitor::verdict_name(c.verdict))
        << c.what << "\n" << monitor::format_check(lines);
    EXPECT_NE(it->measured.find(c.measured), std::string::npos) << c.what << ": " << it->measured;
  }
}

TEST(BoardCheck, AltitudeFromPressureAsTheFirmwareComputesIt) {
  EXPECT_NEAR(monitor::altitude_from_pressure(1013.25), 0.0, 1e-9);
  EXPECT_NEAR(monitor::altitude_from_pressure(1013.24), 0.08, 0.005);  // the still board's report
  EXPECT_NEAR(monitor::altitude_from_pressure(0), 44330.0, 1e-9);      // no pressure: the formula's top
  EXPECT_NEAR(monitor::altitude_from_pressure(-5), 44330.0, 1e-9);
}

}  // namespace
