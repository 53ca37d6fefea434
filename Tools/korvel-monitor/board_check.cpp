// The board check over a window of reports. Values are judged only once the
// firmware's moving averages have filled after a reset; the period only
// between reports of the same run of the board.
#include "board_check.h"

#include "text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace monitor {
namespace {

double magnitude(const std::array<long, 3> &v) {
  double x = static_cast<double>(v[0]), y = static_cast<double>(v[1]), z = static_cast<double>(v[2]);
  return std::sqrt(x * x + y * y + z * z);
}

bool zero(const std::array<long, 3> &v) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Reports at the end of the window whose counts read all zero: a sensor that
// stopped answering (a failed read gives zeros).
size_t zero_tail(const std::vector<const Received *> &s, std::array<long, 3> console::Report::*field) {
  size_t n = 0;
  for (auto it = s.rbegin(); it != s.rend() && zero((*it)->report.*field); ++it) ++n;
  return n;
}

CheckLine line(Verdict v, std::string name, std::string measured, std::string expected, std::string advice = {}) {
  return {v, std::move(name), std::move(measured), std::move(expected), std::move(advice)};
}

}  // namespace

const char *verdict_name(Verdict v) {
  switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Warn: return "WARN";
    case Verdict::Fail: return "FAIL";
  }
  return "?";
}

double altitude_from_pressure(double hpa) {
  double ratio = std::max(hpa / expect::kSeaLevelHpa, 0.0);
  return (1.0 - std::pow(ratio, 0.1903)) * 44330.0;
}

bool any_failed(const std::vector<CheckLine> &lines) {
  return std::any_of(lines.begin(), lines.end(), [](const CheckLine &l) { return l.verdict == Verdict::Fail; });
}

std::vector<CheckLine> check_board(const Snapshot &s, bool timed, double seconds,
                                   const std::vector<std::string> &others) {
  using namespace expect;
  std::vector<CheckLine> out;
  const console::Counts &c = s.counts;

  // Another reader of the port takes bytes the monitor never sees: every
  // verdict below may be spoilt by it.
  if (!others.empty()) {
    std::string list;
    for (const std::string &o : others) list += (list.empty() ? "" : ", ") + o;
    out.push_back(line(Verdict::Warn, "port", "also open in " + list, "read by the monitor alone",
                       "each byte goes to one reader only: close the other program and check again"));
  }

  const std::string every_report = format("a report about every %.2f s", console::kStillReportPeriodS);

  // Data at all.
  if (s.window.empty()) {
    if (c.bytes == 0) {
      out.push_back(line(Verdict::Fail, "console", format("no data in %.1f s", seconds), every_report,
                         "nothing arrived from the console: check the board's power, the adapter's wiring "
                         "(its RX to the board's TX, PA2), the port and the baud rate (115200)"));
    } else {
      out.push_back(line(Verdict::Fail, "console",
                         format("%llu bytes, no report in %.1f s", static_cast<unsigned long long>(c.bytes), seconds),
                         every_report,
                         "bytes arrive but none reads as a report: a wrong baud rate, or not a Korvel console"));
    }
    return out;
  }
  out.push_back(line(Verdict::Pass, "console",
                     timed ? format("%zu reports in %.1f s", s.window.size(), seconds)
                           : format("%zu reports (a file)", s.window.size()),
                     every_report));

  // Detection lines.
  if (!s.motion_found && !s.pressure_found) {
    out.push_back(line(Verdict::Warn, "detection", "none seen", "both sensors found",
                       "the check joined the console mid-stream: reset the board during a check to see which "
                       "sensors answered at start"));
  } else {
    bool motion = s.motion_found.value_or(false), pressure = s.pressure_found.value_or(false);
    std::string seen =
        std::string("motion ") + (motion ? "ICM-20948" : "NULL") + ", pressure " + (pressure ? "BMP280" : "NULL");
    std::string advice;
    if (!motion) advice += "the motion sensor (ICM-20948) did not answer at start; ";
    if (!pressure) advice += "the pressure sensor (BMP280) did not answer at start; ";
    if (!advice.empty()) advice += "check its wiring and power on the I2C bus (SCL PB8, SDA PB9)";
    Verdict v = advice.empty() ? Verdict::Pass : Verdict::Fail;
    if (v == Verdict::Pass && s.resets > 0) {
      v = Verdict::Warn;
      advice = format("the board reset %llu time(s) during the check", static_cast<unsigned long long>(s.resets));
    }
    out.push_back(line(v, "detection", seen, "both sensors found", advice));
  }

  // Report format.
  uint64_t bad = c.malformed;
  if (bad == 0) {
    out.push_back(line(Verdict::Pass, "format", format("%zu reports, all well-formed", s.window.size()),
                       "every report complete"));
  } else {
    out.push_back(line(Verdict::Fail, "format",
                       format("%llu malformed beside %llu good", static_cast<unsigned long long>(bad),
                              static_cast<unsigned long long>(c.reports)),
                       "every report complete",
                       "reports arrive spoilt: noise on the console line, lost bytes (an overrun adapter) or a "
                       "wrong baud rate"));
  }

  // Period: the board as it is now, the median of the latest periods.
  std::vector<double> periods;
  for (const Received &r : s.window)
    if (r.period_s > 0) periods.push_back(r.period_s);
  if (periods.size() > kPeriodsJudged) periods.erase(periods.begin(), periods.end() - kPeriodsJudged);
  // A motion sensor that does not answer makes every magnetometer read wait
  // out its time-outs too.
  std::vector<const Received *> all;
  for (const Received &r : s.window) all.push_back(&r);
  const bool motion_silent =
      s.motion_found == std::optional<bool>(false) || zero_tail(all, &console::Report::accel) >= kZeroReports;
  const std::string period_range = format("%.0f to %.0f ms", kPeriodMinS * 1e3, kPeriodMaxS * 1e3);
  if (!timed) {
    out.push_back(line(Verdict::Warn, "period", "not measured", period_range,
                       "a file has no receive times; read the board itself for the period"));
  } else if (periods.empty()) {
    out.push_back(line(Verdict::Warn, "period", "not measured", period_range,
                       "fewer than two reports of one run of the board: check for longer"));
  } else {
    double p = median(periods);
    std::string measured = format("%.0f ms (median of %zu)", p * 1e3, periods.size());
    if (p >= kNeverReadyPeriodS) {
      out.push_back(line(Verdict::Fail, "period", measured, period_range,
                         motion_silent ? "the motion sensor (ICM-20948) does not answer, so every cycle waits out "
                                         "the magnetometer's time-outs (368 ms)"
                                       : "the magnetometer never reports data ready: every cycle waits out its "
                                         "time-outs (368 ms); it is missing or not answering"));
    } else if (p > kPeriodMaxS) {
      out.push_back(line(Verdict::Warn, "period", measured, period_range,
                         "slower than a healthy still board: a busy sensor bus (each transfer that times out "
                         "costs about 26 ms)"));
    } else if (p < kPeriodMinS) {
      out.push_back(line(Verdict::Fail, "period", measured, period_range,
                         "faster than the firmware can run: the source is not a board in real time"));
    } else {
      out.push_back(line(Verdict::Pass, "period", measured, period_range));
    }
  }

  // The values, once the averages have filled.
  std::vector<const Received *> settled, settled_altitude;
  for (const Received &r : s.window) {
    if (r.settled()) settled.push_back(&r);
    if (r.settled(kAltitudeSettleReports)) settled_altitude.push_back(&r);
  }
  if (settled.empty()) {
    out.push_back(line(Verdict::Warn, "values", "still settling", "reports after the start-up ramp",
                       "the board has just started: check for longer"));
    return out;
  }
  const size_t n = settled.size();

  // Motion sensor: acceleration and rotation rate at rest.
  const std::string gravity_range = format("%.1f to %.1f g", kGravityMinG, kGravityMaxG);
  const std::string rate_range = format("below %.0f deg/s", kRestRateDps);
  size_t accel_zero = zero_tail(settled, &console::Report::accel);
  bool motion_dead = false;
  if (accel_zero == n) {
    motion_dead = true;
    out.push_back(line(Verdict::Fail, "acceleration", "0 0 0 in every report", gravity_range,
                       "the motion sensor (ICM-20948) does not answer"));
  } else if (accel_zero >= kZeroReports) {
    motion_dead = true;
    out.push_back(line(Verdict::Fail, "acceleration", format("0 0 0 since %.1f s", settled[n - accel_zero]->time_s),
                       gravity_range, "the motion sensor (ICM-20948) stopped answering"));
  }
  double g_min = 1e9, g_max = 0, rate_max = 0;
  for (const Received *r : settled) {
    double g = magnitude(r->report.accel) / kCountsPerG;
    g_min = std::min(g_min, g);
    g_max = std::max(g_max, g);
    for (long v : r->report.gyro) rate_max = std::max(rate_max, std::fabs(static_cast<double>(v)) / kCountsPerDps);
  }
  bool moved = rate_max >= kRestRateDps || g_max - g_min > kMovedSpreadG;
  if (motion_dead) {
    out.push_back(
        line(Verdict::Fail, "rotation", "not measured", rate_range, "the motion sensor (ICM-20948) does not answer"));
  } else {
    std::string g_text = format("%.2f to %.2f g", g_min, g_max);
    if (g_min >= kGravityMinG && g_max <= kGravityMaxG) {
      out.push_back(line(Verdict::Pass, "acceleration", g_text, gravity_range));
    } else if (moved) {
      out.push_back(line(Verdict::Warn, "acceleration", g_text, gravity_range,
                         "the board moved during the check: check again with it lying still"));
    } else {
      out.push_back(line(Verdict::Fail, "acceleration", g_text, gravity_range,
                         "the motion sensor's (ICM-20948) accelerometer reads wrong at rest"));
    }
    std::string rate_text = format("up to %.1f deg/s", rate_max);
    if (rate_max < kRestRateDps) {
      out.push_back(line(Verdict::Pass, "rotation", rate_text, rate_range));
    } else {
      out.push_back(line(Verdict::Warn, "rotation", rate_text, rate_range,
                         "the board turned during the check (or the gyroscope's offset was measured while it "
                         "moved at start): check again with it lying still, reset it lying still"));
    }
  }

  // Magnetometer: alive means not all zero and not frozen.
  const std::string mag_expected = "changing counts, not all zero";
  size_t mag_zero = zero_tail(settled, &console::Report::magn);
  if (motion_dead && mag_zero >= std::min(n, kZeroReports)) {
    out.push_back(line(Verdict::Fail, "magnetometer", "0 0 0", mag_expected,
                       "no magnetometer data: the motion sensor (ICM-20948) that carries it does not answer"));
  } else if (mag_zero == n || mag_zero >= kZeroReports) {
    bool slow = !periods.empty() && median(periods) >= kNeverReadyPeriodS;
    out.push_back(line(Verdict::Fail, "magnetometer",
                       mag_zero == n ? std::string("0 0 0 in every report")
                                     : format("0 0 0 since %.1f s", settled[n - mag_zero]->time_s),
                       mag_expected,
                       slow || !timed ? "the magnetometer (AK09916) gives no data: it is missing, never has "
                                        "data ready, or its data stay protected"
                                      : "the magnetometer (AK09916) gives no data although it answers in time: "
                                        "its data stay protected (the firmware must read its second status "
                                        "register after every reading)"));
  } else {
    size_t same = 1;
    for (size_t i = n - 1; i > 0 && settled[i - 1]->report.magn == settled[i]->report.magn; --i) ++same;
    const auto &m = settled[n - 1]->report.magn;
    if (same >= expect::kFrozenReports) {
      out.push_back(line(Verdict::Fail, "magnetometer",
                         format("frozen at %ld %ld %ld for %zu reports", m[0], m[1], m[2], same), mag_expected,
                         "the magnetometer's (AK09916) data do not change: they stay protected (the firmware "
                         "must read its second status register after every reading)"));
    } else {
      out.push_back(
          line(Verdict::Pass, "magnetometer", format("%ld %ld %ld, changing", m[0], m[1], m[2]), mag_expected));
    }
  }

  // Pressure sensor.
  const std::string p_range = format("%.0f to %.0f hPa", kPressureMinHpa, kPressureMaxHpa);
  const std::string t_range = format("%.0f to %.0f C", kTemperatureMinC, kTemperatureMaxC);
  const std::string alt_expected = format("within %.0f m of the pressure's", kAltitudeToleranceM);
  size_t p_zero = 0;
  for (auto it = settled.rbegin(); it != settled.rend() && (*it)->report.pressure_hpa == 0; ++it) ++p_zero;
  if (p_zero == n || p_zero >= kZeroReports) {
    std::string advice =
        p_zero == n ? "the pressure sensor (BMP280) does not answer" : "the pressure sensor (BMP280) stopped answering";
    out.push_back(line(Verdict::Fail, "pressure", "0.00 hPa", p_range, advice));
    out.push_back(line(Verdict::Fail, "temperature", "not measured", t_range, advice));
    out.push_back(line(Verdict::Fail, "altitude", "not measured", alt_expected, advice));
    return out;
  }
  double p_lo = 1e18, p_hi = -1e18, t_lo = 1e18, t_hi = -1e18;
  for (const Received *r : settled) {
    p_lo = std::min(p_lo, r->report.pressure_hpa);
    p_hi = std::max(p_hi, r->report.pressure_hpa);
    t_lo = std::min(t_lo, r->report.temperature_c);
    t_hi = std::max(t_hi, r->report.temperature_c);
  }
  // NaN compares false everywhere: such a value is out of range too.
  auto within = [](double lo, double hi, double min, double max) { return lo >= min && hi <= max; };
  bool p_ok = within(p_lo, p_hi, kPressureMinHpa, kPressureMaxHpa);
  bool t_ok = within(t_lo, t_hi, kTemperatureMinC, kTemperatureMaxC);
  const char *implausible =
      "the pressure sensor (BMP280) gives implausible values: a wrong calibration, or it stopped answering";
  out.push_back(line(p_ok ? Verdict::Pass : Verdict::Fail, "pressure", format("%.2f to %.2f hPa", p_lo, p_hi), p_range,
                     p_ok ? "" : implausible));
  out.push_back(line(t_ok ? Verdict::Pass : Verdict::Fail, "temperature", format("%.1f to %.1f C", t_lo, t_hi), t_range,
                     t_ok ? "" : implausible));
  if (!p_ok) {
    // The altitude of an implausible pressure says nothing more.
    out.push_back(line(Verdict::Fail, "altitude", "not judged", alt_expected, implausible));
  } else if (settled_altitude.empty()) {
    out.push_back(line(Verdict::Warn, "altitude", "still settling", alt_expected, "check for longer"));
  } else {
    double worst = 0;
    for (const Received *r : settled_altitude) {
      double d = std::fabs(r->report.altitude_m - altitude_from_pressure(r->report.pressure_hpa));
      if (!(d <= worst)) worst = d;  // NaN stays the worst
    }
    bool ok = worst <= kAltitudeToleranceM;
    out.push_back(line(ok ? Verdict::Pass : Verdict::Fail, "altitude", format("off by up to %.2f m", worst),
                       alt_expected, ok ? "" : "the altitude does not follow the pressure sensor's (BMP280) pressure"));
  }
  return out;
}

std::string format_check(const std::vector<CheckLine> &lines) {
  std::string out;
  for (const CheckLine &l : lines) {
    out += format("%s  %-13s %-40s expected %s\n", verdict_name(l.verdict), l.name.c_str(), l.measured.c_str(),
                  l.expected.c_str());
    if (!l.advice.empty()) out += "      " + l.advice + "\n";
  }
  return out;
}

}  // namespace monitor
