// The reported angles and altitude against the simulated world: tilt poses,
// a turn about the vertical, a climb. Each test prints what it measured and
// checks it against the figure docs/measurements.md states. The runs are deterministic;
// the tolerances cover the page's rounding and one report period of timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "documented_figures.h"
#include "system_support.h"

namespace {

using system_test::BoardRun;
using system_test::heading_diff;

// Each pose of the tilt scenario (reached in 1 s, held 20 s): after settling,
// roll and pitch stay within 1 deg of the truth. Settling time: from the moment
// the pose is reached to the last report that is 1 deg or more off.
TEST(Motion, TiltSettlesWithinOneDegreeOnEveryPose) {
  constexpr double kFirstPose = 9.0, kStride = 21.0, kHold = 20.0;
  constexpr int kPoses = 11;
  BoardRun r = system_test::run(testing_support::options("tilt", 0, kFirstPose + kStride * kPoses));
  double worst_settle = 0, level_settle = 0;
  for (int pose = 0; pose < kPoses; ++pose) {
    double reached = kFirstPose + kStride * pose;
    double last_bad = reached, final_err = 0;
    double true_roll = 0, true_pitch = 0;
    int n = 0;
    for (size_t i = 0; i < r.size(); ++i) {
      double t = r.start_s(i);
      if (t < reached || t >= reached + kHold) continue;
      true_roll = r.mark(i).truth->roll_deg;
      true_pitch = r.mark(i).truth->pitch_deg;
      final_err = std::max(std::abs(r.report(i).roll - true_roll), std::abs(r.report(i).pitch - true_pitch));
      if (final_err >= 1.0) last_bad = t;
      ++n;
    }
    ASSERT_GT(n, 100) << "pose " << pose;
    double settle = last_bad - reached;
    worst_settle = std::max(worst_settle, settle);
    if (true_roll == 0.0 && true_pitch == 0.0) level_settle = settle;
    std::printf("tilt pose roll %6.1f pitch %6.1f: settled within 1 deg after %5.1f s, final error %.2f deg\n",
                true_roll, true_pitch, settle, final_err);
    // Settled before the hold ends, with at least the last 3 s all within 1 deg.
    EXPECT_LT(settle, kHold - 3.0) << "roll " << true_roll << " pitch " << true_pitch;
  }
  std::printf("tilt: slowest pose settled after %.1f s\n", worst_settle);
  EXPECT_DOCUMENTED_FIGURE(level_settle, R"(from ([\d.]+) s \(level\))", 1, 0.2);
  EXPECT_DOCUMENTED_FIGURE(worst_settle, R"(to ([\d.]+) s \(pitch 60\))", 1, 0.2);
}

// A board held at pitch 90 (then -90) for a minute: the reported pitch comes
// close to the vertical but does not reach it, the same short of it either
// way (the filter's fast inverse square root leaves its quaternion a little
// short of unit length).
TEST(Motion, PitchHeldVerticalStopsShortOfNinety) {
  BoardRun r = system_test::run(testing_support::options(system_test::scenario_file("pitch_up_then_down.txt"), 0, 128));
  double highest = -90, lowest = 90;
  for (size_t i = 0; i < r.size(); ++i) {
    highest = std::max(highest, r.report(i).pitch);
    lowest = std::min(lowest, r.report(i).pitch);
  }
  std::printf("pitch held at +-90: reported at most %.1f and at least %.1f\n", highest, lowest);
  EXPECT_LT(highest, 89.0);
  EXPECT_NEAR(lowest, -highest, 0.05);
  EXPECT_DOCUMENTED_FIGURE(highest, R"(held at pitch 90 \(-90\) for a minute reads at most ([\d.]+))", 1, 0.05);
}

// A turn at 30 deg/s: the filter integrates the rate with a fixed 48 ms step
// while a cycle lasts about 169 ms, so the gyro alone turns the estimate by
// under a third of the true rotation; the magnetometer correction pulls the
// rest in slowly. The reported yaw moves the right way during the turn and
// returns to the true heading once the board is still.
TEST(Motion, TurnYawFollowsTheHeadingChange) {
  BoardRun r = system_test::run(testing_support::options(system_test::scenario_file("turn_then_still.txt"), 0, 160));
  double turned = 0, prev = r.report(0).yaw, worst_during = 0;
  double converged_at = -1;
  for (size_t i = 0; i < r.size(); ++i) {
    double t = r.start_s(i);
    double err = heading_diff(r.report(i).yaw, r.mark(i).truth->yaw_deg);
    if (t >= 5.0 && t <= 17.0) {
      turned += heading_diff(r.report(i).yaw, prev);
      worst_during = std::max(worst_during, std::abs(err));
    }
    prev = r.report(i).yaw;
    if (t > 17.0 && std::abs(err) >= 1.0) converged_at = -1;
    if (t > 17.0 && std::abs(err) < 1.0 && converged_at < 0) converged_at = t;
  }
  std::printf("turn: true heading change 360 deg in 12 s; reported %.1f deg over the same 12 s (%.0f %%)\n", turned,
              100.0 * turned / 360.0);
  std::printf("turn: largest heading error during the turn %.1f deg; within 1 deg from %.1f s after the turn\n",
              worst_during, converged_at - 17.0);
  EXPECT_DOCUMENTED_FIGURE(turned, R"(heading turns by (\d+) deg)", 1, 1.0);
  EXPECT_DOCUMENTED_FIGURE(100.0 * turned / 360.0, R"(turns by \d+ deg \((\d+) %\))", 1, 0.5);
  EXPECT_DOCUMENTED_FIGURE(worst_during, R"(lags by up to (\d+) deg)", 1, 1.0);
  ASSERT_GT(converged_at, 17.0) << "the heading never came back within 1 deg";
  EXPECT_DOCUMENTED_FIGURE(converged_at - 17.0, R"(back within 1 deg (\d+) s after)", 1, 0.5);
  // Once back, roll and pitch are level again too.
  const auto &last = r.report(r.size() - 1);
  EXPECT_LT(std::abs(last.roll), 1.0);
  EXPECT_LT(std::abs(last.pitch), 1.0);
  EXPECT_LT(std::abs(heading_diff(last.yaw, r.mark(r.size() - 1).truth->yaw_deg)), 1.0);
}

// A climb of 50 m at 2 m/s, a hold, and the way down. The reported altitude
// lags the truth: two eight-sample averages in a row (pressure, then altitude)
// and the barometer's own IIR filter delay it by about two seconds, so during
// a ramp it is off by about rate x delay (4.5 m at 2 m/s); during a hold it
// settles on the truth within the barometer's noise (0.5 m).
TEST(Motion, ClimbAltitudeFollows) {
  BoardRun r = system_test::run(testing_support::options("climb", 0, 85));
  double worst_hold = 0, worst_ramp = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    double t = r.start_s(i);
    double err = r.report(i).altitude_m - r.mark(i).truth->altitude_m;
    bool ramp = (t > 10 && t < 35) || (t > 50 && t < 75);
    bool settled_hold = (t > 6 && t < 10) || (t > 40 && t < 50) || (t > 80);
    if (ramp && t > 14 && t < 71) {
      worst_ramp = std::max(worst_ramp, std::abs(err));
      // The lag: below the truth on the way up, above it on the way down.
      if (t < 35) {
        EXPECT_LT(err, 0.0) << t;
      }
      if (t > 54) {
        EXPECT_GT(err, 0.0) << t;
      }
    }
    if (settled_hold) worst_hold = std::max(worst_hold, std::abs(err));
  }
  std::printf("climb: largest altitude error %.2f m during the ramps (2 m/s), %.2f m during the holds\n", worst_ramp,
              worst_hold);
  EXPECT_DOCUMENTED_FIGURE(worst_ramp, R"(lags by up to ([\d.]+) m on the ramps)", 1, 0.05);
  EXPECT_DOCUMENTED_FIGURE(worst_hold, R"(within ([\d.]+) m of the truth in the holds)", 1, 0.05);
}

}  // namespace

namespace {

// A warm-up from 15 to 35 C over 90 s: the reported temperature lags the ramp
// by the averaging delay (about 2 s, 0.45 C at 0.22 C/s) and then sits on the
// truth; the gyro bias drifts with temperature away from the offset measured
// at start, and the filter's corrections keep the angles level all the same.
TEST(Motion, WarmupTemperatureFollowsAndAnglesStayLevel) {
  BoardRun r = system_test::run(testing_support::options("warmup", 0, 120));
  double worst_ramp = 0, worst_hold = 0, worst_angle = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    double t = r.start_s(i);
    double err = r.report(i).temperature_c - r.mark(i).truth->temperature_c;
    if (t > 5 && t < 100) worst_ramp = std::max(worst_ramp, std::abs(err));
    if (t > 105) worst_hold = std::max(worst_hold, std::abs(err));
    if (t > 5) {
      worst_angle = std::max({worst_angle, std::abs(r.report(i).roll), std::abs(r.report(i).pitch),
                              std::abs(heading_diff(r.report(i).yaw, r.mark(i).truth->yaw_deg))});
    }
  }
  std::printf("warmup: temperature off by up to %.2f C on the ramp, %.2f C after; angles within %.2f deg\n", worst_ramp,
              worst_hold, worst_angle);
  EXPECT_DOCUMENTED_FIGURE(worst_ramp, R"(temperature lags by up to ([\d.]+) C)", 1, 0.005);
  EXPECT_LT(worst_hold, 0.005);  // "exact after": within the report's 0.1 C steps, no step off
  EXPECT_LE(worst_angle, system_test::documented_figure(R"(angles stay within ([\d.]+) deg of level)"));
}

}  // namespace
