// Each fault on the simulated board: the report keeps coming with the values
// and the timing the firmware documents for it, nothing crashes or hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bmp280.h"
#include "documented_figures.h"
#include "system_support.h"

namespace {

using system_test::BoardRun;
constexpr double kS = 1e9;

// Values of report i as one list: angles, counts, pressure, altitude, temperature.
std::vector<double> values(const console::Report &r) {
  std::vector<double> v{r.roll, r.pitch, r.yaw};
  for (const auto *axes : {&r.accel, &r.gyro, &r.magn})
    for (long a : *axes) v.push_back(static_cast<double>(a));
  v.insert(v.end(), {r.pressure_hpa, r.altitude_m, r.temperature_c});
  return v;
}

bool counts_zero(const console::Report &r) {
  for (const auto *axes : {&r.accel, &r.gyro, &r.magn})
    for (long a : *axes)
      if (a != 0) return false;
  return true;
}

double period_s(const BoardRun &r, size_t i) { return r.start_s(i) - r.start_s(i - 1); }

// A moment inside the 100 ms pause after report n on the still board: a
// fault that starts then spares report n and hits every read of report n + 1.
double pause_after_report(size_t n) {
  BoardRun r = system_test::run(testing_support::options("still", n + 1));
  return static_cast<double>(r.mark(n).end) / kS + 0.05;
}

// An eight-sample average whose input changes from old to new: report k of the
// change (k = 1..8) shows old + k (new - old) / 8, then new.
void expect_change_in_eighths(const BoardRun &r, size_t first,
                              const std::function<double(const console::Report &)> &get, double tolerance,
                              const char *what) {
  ASSERT_GE(first, 1u);
  ASSERT_LT(first + 10, r.size());
  double old_v = get(r.report(first - 1));
  double new_v = get(r.report(first + 9));
  for (size_t k = 1; k <= 8; ++k) {
    double expected = old_v + static_cast<double>(k) * (new_v - old_v) / 8.0;
    EXPECT_NEAR(get(r.report(first - 1 + k)), expected, tolerance) << what << ", report " << k << " of the change";
  }
}

double still_period() {
  static const double p = [] {
    BoardRun r = system_test::run(testing_support::options("still", 20));
    return period_s(r, 19);
  }();
  return p;
}

TEST(Faults, MotionSensorAbsent) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 12), {"icm-absent"}));
  EXPECT_EQ(r.parsed.motion_line, "Motion sersor NULL");
  EXPECT_EQ(r.parsed.pressure_line, "Pressure sersor is BMP280");
  ASSERT_EQ(r.size(), 12u);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_TRUE(counts_zero(r.report(i))) << i;
  // Every magnetometer read takes the never-ready path: 20 polls, 300 ms or more.
  EXPECT_GE(period_s(r, 11) - still_period(), 0.300);
}

TEST(Faults, PressureSensorAbsent) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 12), {"bmp-absent"}));
  EXPECT_EQ(r.parsed.motion_line, "Motion sersor is ICM-20948");
  EXPECT_EQ(r.parsed.pressure_line, "Pressure sersor NULL");
  for (size_t i = 0; i < r.size(); ++i) {
    // Pressure 0 (no calibration read), and the altitude of pressure 0,
    // 44330 m, reached in eighths by its average.
    EXPECT_EQ(r.report(i).pressure_hpa, 0.0);
    EXPECT_EQ(r.report(i).altitude_m, 44330.0 * static_cast<double>(std::min<size_t>(i + 1, 8)) / 8.0) << i;
    EXPECT_EQ(r.report(i).temperature_c, 0.0);
  }
  EXPECT_NEAR(period_s(r, 11), still_period(), 0.005);
}

// The motion sensor stops answering: its counts fall to zero in eighths, then
// stay zero; the magnetometer's reads take the never-ready path from then on.
TEST(Faults, MotionSensorGone) {
  double t = pause_after_report(15);
  BoardRun r = system_test::run(
      system_test::with_faults(testing_support::options("still", 30), {"icm-gone=" + std::to_string(t)}));
  size_t first = 16;
  expect_change_in_eighths(
      r, first, [](const console::Report &x) { return static_cast<double>(x.accel[2]); }, 25, "accel Z");
  expect_change_in_eighths(
      r, first, [](const console::Report &x) { return static_cast<double>(x.magn[0]); }, 25, "magnetic X");
  // Then acceleration and field read zero; the rate shows minus the zero-rate
  // offsets measured at start, as failed reads give 0 before the subtraction.
  const auto offsets = r.report(first + 8).gyro;
  for (size_t i = first + 8; i < r.size(); ++i) {
    EXPECT_EQ(r.report(i).accel, (std::array<long, 3>{0, 0, 0})) << i;
    EXPECT_EQ(r.report(i).magn, (std::array<long, 3>{0, 0, 0})) << i;
    EXPECT_EQ(r.report(i).gyro, offsets) << i;
  }
  for (long g : offsets) EXPECT_LT(std::abs(g), 50);
  EXPECT_GE(period_s(r, r.size() - 1) - still_period(), 0.300);
}

// The barometer stops answering: the compensated values of all-zero raw
// readings replace the true ones over eight reports.
TEST(Faults, PressureSensorGone) {
  double t = pause_after_report(15);
  BoardRun r = system_test::run(
      system_test::with_faults(testing_support::options("still", 40), {"bmp-gone=" + std::to_string(t)}));
  size_t first = 16;
  expect_change_in_eighths(
      r, first, [](const console::Report &x) { return x.pressure_hpa; }, 0.02, "pressure");
  expect_change_in_eighths(
      r, first, [](const console::Report &x) { return x.temperature_c; }, 0.15, "temperature");
  for (size_t i = first + 8; i < r.size(); ++i) {
    EXPECT_EQ(r.report(i).pressure_hpa, r.report(r.size() - 1).pressure_hpa);
    EXPECT_EQ(r.report(i).temperature_c, r.report(r.size() - 1).temperature_c);
  }
}

// A bus held busy for 30 s: every transfer gives up after 25 ms (the HAL
// tells each one; the wire trace shows only the board's hold), every value falls in eighths toward what failed reads
// give (then stays there until the failed samples leave the averages), and all comes back afterwards.
TEST(Faults, BusHeldBusy) {
  double t = pause_after_report(15);
  host::RunOptions o =
      system_test::with_faults(testing_support::options("still", 0, 60), {"bus-busy=" + std::to_string(t) + ":30"});
  BoardRun r = system_test::run(o);
  const size_t first = 16;
  ASSERT_LT(first + 3, r.size());
  double old_z = static_cast<double>(r.report(first - 1).accel[2]);
  EXPECT_NEAR(static_cast<double>(r.report(first).accel[2]), old_z * 7 / 8, 25);
  EXPECT_NEAR(static_cast<double>(r.report(first + 1).accel[2]), old_z * 6 / 8, 25);
  // After the bus is free again and the failed samples have left the averages.
  EXPECT_NEAR(static_cast<double>(r.report(r.size() - 1).accel[2]), old_z, 40);
  EXPECT_NEAR(r.report(r.size() - 1).pressure_hpa, r.report(first - 1).pressure_hpa, 0.05);

  // The time between two transfers that gave up one after the other is one
  // transfer's wait: it gives up at the 26th tick after it began.
  std::string out = testing_support::in_child([&] {
    std::vector<sim::Nanos> busy;
    host::RunOptions traced = o;
    traced.on_busy_gave_up = [&](sim::Nanos at) { busy.push_back(at); };
    size_t held = 0, released = 0, wire_events = 0;
    traced.observe.bus = [&](const sim::BusEvent &e) {
      if (e.kind == sim::BusEvent::Kind::SdaHeld) ++(e.byte ? held : released);
      const double at = static_cast<double>(e.time);
      if (at > t * kS + 1e3 && at < (t + 30) * kS - 1e3) ++wire_events;
    };
    (void)host::run(traced);
    std::ostringstream s;
    // One hold and one release on the wire, and nothing else between them.
    if (held != 1 || released != 1 || wire_events != 0) {
      return "wire: held " + std::to_string(held) + " released " + std::to_string(released) + " events " +
             std::to_string(wire_events);
    }
    for (sim::Nanos b : busy) s << b << '\n';
    return s.str();
  });
  ASSERT_EQ(out.rfind("wire", 0), std::string::npos) << out;
  std::istringstream in(out);
  std::vector<double> times;
  for (double v; in >> v;) times.push_back(v);
  ASSERT_GT(times.size(), 500u);
  EXPECT_GE(times.front(), t * kS + 25e6);
  EXPECT_LE(times.back(), (t + 30) * kS + 26e6);
  size_t back_to_back = 0;
  double shortest = 1e300;
  for (size_t i = 1; i < times.size(); ++i) {
    double gap = times[i] - times[i - 1];
    shortest = std::min(shortest, gap);
    if (gap <= 26.02e6) ++back_to_back;  // no HAL_Delay in between: one wait plus a poll step
  }
  std::printf("bus busy: %zu transfers gave up in 30 s, %zu back to back, shortest gap %.3f ms\n", times.size(),
              back_to_back, shortest / 1e6);
  EXPECT_GE(shortest, 25e6);
  EXPECT_GT(back_to_back, times.size() * 3 / 4);
  EXPECT_DOCUMENTED_FIGURE(shortest / 1e6, R"(busy bus costs (\d+) ms per transfer)", 1, 0.5);
}

// The magnetometer missing behind a present motion sensor, or never ready:
// its counts are zero and every read costs at least 20 polls of 10 ms.
TEST(Faults, MagnetometerAbsentOrNeverReady) {
  for (const char *fault : {"mag-absent", "mag-never-ready"}) {
    BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 10), {fault}));
    EXPECT_EQ(r.parsed.motion_line, "Motion sersor is ICM-20948") << fault;
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r.report(i).magn, (std::array<long, 3>{0, 0, 0})) << fault << " report " << i;
      EXPECT_NE(r.report(i).accel[2], 0) << fault;
    }
    double extra = period_s(r, 9) - still_period();
    std::printf("%s: each cycle %.0f ms longer than on the still board\n", fault, extra * 1e3);
    EXPECT_GE(extra, 0.300) << fault;
    EXPECT_DOCUMENTED_FIGURE(extra * 1e3, R"(never-ready magnetometer adds (\d+) ms to each cycle)", 1, 0.5);
  }
}

// Strict data protection: the magnetometer updates once, then every read takes
// the never-ready path and its counts fall away in eighths.
TEST(Faults, MagnetometerStrictProtection) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 14), {"mag-strict"}));
  EXPECT_NE(r.report(0).magn[0], 0);
  EXPECT_GE(period_s(r, 13) - still_period(), 0.300);
  EXPECT_EQ(r.report(r.size() - 1).magn, (std::array<long, 3>{0, 0, 0}));
}

// Wrong identities change the detection lines; the reports keep coming.
TEST(Faults, WrongIdentities) {
  struct Case {
    const char *fault, *motion, *pressure;
  };
  for (const Case &c : {Case{"icm-wrong-id", "Motion sersor NULL", "Pressure sersor is BMP280"},
                        Case{"bmp-wrong-id", "Motion sersor is ICM-20948", "Pressure sersor NULL"},
                        Case{"mag-wrong-id", "Motion sersor is ICM-20948", "Pressure sersor is BMP280"}}) {
    BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 6), {c.fault}));
    EXPECT_EQ(r.parsed.motion_line, c.motion) << c.fault;
    EXPECT_EQ(r.parsed.pressure_line, c.pressure) << c.fault;
    EXPECT_EQ(r.size(), 6u) << c.fault;
    EXPECT_EQ(r.parsed.malformed, 0u) << c.fault;
  }
}

// Implausible calibration: defined, finite values, steady from report to report.
TEST(Faults, ImplausibleBarometerCalibration) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 30), {"bmp-bad-cal"}));
  ASSERT_EQ(r.size(), 30u);
  for (size_t i = 0; i < r.size(); ++i)
    for (double v : values(r.report(i))) EXPECT_TRUE(std::isfinite(v)) << i;
  // Steady within a raw count of the still board's noise, which the
  // implausible words blow up to 0.72 hPa.
  EXPECT_NEAR(r.report(28).pressure_hpa, r.report(29).pressure_hpa, 1.0);
  EXPECT_NEAR(r.report(28).temperature_c, r.report(29).temperature_c, 1.0);
  EXPECT_NEAR(r.report(28).altitude_m, r.report(29).altitude_m, 5.0);
}

// The auxiliary master serviced only at the gyro rate: the magnetometer's
// data still arrive (0 or 1 service per 5 ms window). Most reports keep the
// still board's period; one whose window caught no service waits out a few
// data-ready polls (10 ms each with their reads).
TEST(Faults, AuxiliaryMasterAtGyroRate) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 30), {"aux-at-gyro-rate"}));
  ASSERT_EQ(r.size(), 30u);
  EXPECT_NE(r.report(29).magn[0], 0);
  std::vector<double> periods;
  for (size_t i = 2; i < r.size(); ++i) {
    periods.push_back(period_s(r, i));
    EXPECT_LT(periods.back(), still_period() + 0.1) << i;
  }
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  EXPECT_NEAR(periods[periods.size() / 2], still_period(), 0.005);
}

// A console that cannot send: nothing appears, the firmware keeps running (each
// byte waits out its 65.535 s time-out) until the run's limit; no hang.
TEST(Faults, ConsoleStuck) {
  BoardRun r = system_test::run(system_test::with_faults(testing_support::options("still", 0, 300), {"uart-stuck"}));
  EXPECT_EQ(r.result.reason, run::EndReason::TimeLimit);
  EXPECT_EQ(r.result.console, "");
  EXPECT_EQ(r.result.sim_time, static_cast<sim::Nanos>(300 * kS));
}

}  // namespace
