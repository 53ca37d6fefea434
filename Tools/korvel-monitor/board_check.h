// The board check: what the console says about the board's health, one
// verdict per check, each naming the part at fault in plain words.
#pragma once

#include <string>
#include <vector>

#include "report_log.h"
#include "report_period.h"

namespace monitor {

enum class Verdict { Pass, Warn, Fail };

struct CheckLine {
  Verdict verdict = Verdict::Pass;
  std::string name;      // "period", "magnetometer", ...
  std::string measured;  // what the console showed
  std::string expected;  // the healthy range
  std::string advice;    // for WARN and FAIL: what it means, naming the part
};

// The board's expected figures, from the firmware's timing account and the
// sensors' ranges.
namespace expect {
inline constexpr double kPeriodMinS = console::kStillReportPeriodS - console::kReportPeriodToleranceS;
inline constexpr double kPeriodMaxS = console::kStillReportPeriodS + console::kReportPeriodToleranceS;
inline constexpr double kNeverReadyPeriodS = 0.400;  // the magnetometer's time-outs add 0.368 s
inline constexpr size_t kPeriodsJudged = 20;         // the latest periods, whose median is judged
inline constexpr double kCountsPerG = 16384;         // accelerometer at +-2 g
inline constexpr double kGravityMinG = 0.9, kGravityMaxG = 1.1;
inline constexpr double kCountsPerDps = 32.8;                           // gyroscope at +-1000 deg/s
inline constexpr double kRestRateDps = 3;                               // a board at rest turns slower than this
inline constexpr double kMovedSpreadG = 0.05;  // readings spread wider than this: the board moved
inline constexpr double kPressureMinHpa = 300, kPressureMaxHpa = 1100;  // BMP280 operating range
inline constexpr double kTemperatureMinC = -40, kTemperatureMaxC = 85;
inline constexpr double kAltitudeToleranceM = 5;  // reported against computed from the pressure
inline constexpr double kSeaLevelHpa = 1013.25;   // the firmware's reference pressure
inline constexpr size_t kFrozenReports = 10;      // identical readings that mean frozen data
// Reports in a row whose counts are exactly zero: a sensor that stopped
// answering (a failed read gives zeros; live sensors always show noise).
inline constexpr size_t kZeroReports = 3;
}  // namespace expect

// timed: the receive times mean something (not a regular file).
// seconds: how long the console was read.
// others: other programs that have the port open (they take bytes).
std::vector<CheckLine> check_board(const Snapshot &s, bool timed, double seconds,
                                   const std::vector<std::string> &others = {});

// One line per check: "PASS  period        169 ms ...   expected ...".
std::string format_check(const std::vector<CheckLine> &lines);

bool any_failed(const std::vector<CheckLine> &lines);
const char *verdict_name(Verdict v);

// Altitude in metres the firmware derives from a pressure in hPa.
double altitude_from_pressure(double hpa);

}  // namespace monitor
