// The world: scenario shapes, kinematics consistent with the firmware's
// conventions, the standard atmosphere, and the scenario file parser.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <vector>

#include "scenario_file.h"
#include "world.h"

namespace sim::test {
namespace {

Nanos at_s(double s) { return static_cast<Nanos>(s * 1e9); }

double norm(const Vec3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The firmware's angle formulas (in double, with the true 180/pi).
struct Angles {
  double roll, pitch, yaw;
};
Angles firmware_angles(const Quaternion &q) {
  const double k = 180.0 / std::numbers::pi;
  return {std::atan2(2 * q.y * q.z + 2 * q.w * q.x, -2 * q.x * q.x - 2 * q.y * q.y + 1) * k,
          std::asin(-2 * q.x * q.z + 2 * q.w * q.y) * k,
          std::atan2(-2 * q.x * q.y - 2 * q.w * q.z, 2 * q.y * q.y + 2 * q.z * q.z - 1) * k};
}

double angle_diff(double a, double b) {
  double d = std::fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

// The holds' physics are kept between calls: asked in any order, across
// holds and moves, a world answers bit for bit what a fresh one answers.
TEST(World, KeptHoldsAnswerWhatAFreshWorldAnswers) {
  for (const char *name : {"tilt", "tumble", "climb", "still"}) {
    const World kept(builtin_scenario(name));
    const double end = kept.duration_s() + 5.0;
    std::vector<double> times;
    for (double t = 0.0; t < end; t += end / 97.0) times.push_back(t);
    for (double t = end; t > 0.0; t -= end / 89.0) times.push_back(t);  // backwards too
    for (const double t : times) {
      const Physics a = kept.at(at_s(t));
      const Physics b = World(builtin_scenario(name)).at(at_s(t));
      const auto same = [](double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); };
      EXPECT_TRUE(same(a.orientation.w, b.orientation.w) && same(a.orientation.x, b.orientation.x) &&
                  same(a.orientation.y, b.orientation.y) && same(a.orientation.z, b.orientation.z))
          << name << " at " << t;
      EXPECT_TRUE(same(a.rate_dps.x, b.rate_dps.x) && same(a.rate_dps.y, b.rate_dps.y) &&
                  same(a.rate_dps.z, b.rate_dps.z))
          << name << " at " << t;
      EXPECT_TRUE(same(a.specific_force_g.z, b.specific_force_g.z) && same(a.field_ut.x, b.field_ut.x) &&
                  same(a.pressure_pa, b.pressure_pa) && same(a.temperature_c, b.temperature_c) &&
                  same(a.roll_deg, b.roll_deg) && same(a.yaw_deg, b.yaw_deg))
          << name << " at " << t;
    }
  }
}

TEST(World, StillBoardIsFlatAndConstant) {
  const World w(builtin_scenario("still"));
  for (const double t : {0.0, 1.0, 100.0, 3600.0}) {
    const Physics p = w.at(at_s(t));
    EXPECT_DOUBLE_EQ(p.specific_force_g.z, 1.0);
    EXPECT_NEAR(p.specific_force_g.x, 0.0, 1e-12);
    EXPECT_NEAR(p.field_ut.x, 25.0, 1e-9);  // 50 uT at 60 deg: 25 north ...
    EXPECT_NEAR(p.field_ut.y, 0.0, 1e-9);
    EXPECT_NEAR(p.field_ut.z, -43.30127, 1e-5);  // ... and 43.3 down
    EXPECT_EQ(norm(p.rate_dps), 0.0);
    EXPECT_DOUBLE_EQ(p.pressure_pa, 101325.0);
    EXPECT_DOUBLE_EQ(p.temperature_c, 25.0);
    EXPECT_NEAR(p.yaw_deg, 180.0, 1e-12);
  }
}

// The quaternion read with the firmware's formulas gives the scenario's
// angles, gravity and field agree with it, and the rates are the derivative
// of the orientation, for every built-in scenario.
TEST(World, KinematicsAgreeWithTheFirmwaresConventions) {
  for (const std::string &name : builtin_scenario_names()) {
    const World w(builtin_scenario(name));
    for (double t = 0.05; t < w.duration_s() + 1.0; t += 0.37) {
      const Physics p = w.at(at_s(t));
      const Quaternion &q = p.orientation;
      const Angles a = firmware_angles(q);
      EXPECT_NEAR(angle_diff(a.roll, p.roll_deg), 0.0, 1e-9) << name << " " << t;
      EXPECT_NEAR(a.pitch, p.pitch_deg, 1e-9) << name << " " << t;
      EXPECT_NEAR(angle_diff(a.yaw, p.yaw_deg), 0.0, 1e-9) << name << " " << t;
      // Predicted gravity direction, as the firmware's filter forms it.
      const Vec3 v{2 * (q.x * q.z - q.w * q.y), 2 * (q.w * q.x + q.y * q.z),
                   q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
      EXPECT_NEAR(v.x, p.specific_force_g.x, 1e-12);
      EXPECT_NEAR(v.y, p.specific_force_g.y, 1e-12);
      EXPECT_NEAR(v.z, p.specific_force_g.z, 1e-12);
      EXPECT_NEAR(norm(p.field_ut), 50.0, 1e-9);
      // Body rate from the quaternion's derivative: omega = 2 q* dq/dt,
      // away from the keyframes' corners.
      const double h = 1e-4;
      bool corner = false;
      for (const Keyframe &k : w.scenario().keyframes) corner = corner || std::fabs(k.time_s - t) < 2 * h;
      if (corner) continue;
      const Quaternion a0 = w.at(at_s(t - h)).orientation, a1 = w.at(at_s(t + h)).orientation;
      const Quaternion d{(a1.w - a0.w) / (2 * h), (a1.x - a0.x) / (2 * h), (a1.y - a0.y) / (2 * h),
                         (a1.z - a0.z) / (2 * h)};
      const double k = 2 * 180.0 / std::numbers::pi;
      const Vec3 omega{k * (q.w * d.x - q.x * d.w - q.y * d.z + q.z * d.y),
                       k * (q.w * d.y + q.x * d.z - q.y * d.w - q.z * d.x),
                       k * (q.w * d.z - q.x * d.y + q.y * d.x - q.z * d.w)};
      EXPECT_NEAR(omega.x, p.rate_dps.x, 0.05) << name << " " << t;
      EXPECT_NEAR(omega.y, p.rate_dps.y, 0.05) << name << " " << t;
      EXPECT_NEAR(omega.z, p.rate_dps.z, 0.05) << name << " " << t;
    }
  }
}

TEST(World, BuiltInScenarioShapes) {
  const World tilt(builtin_scenario("tilt"));
  double max_roll = 0, max_pitch = 0, min_roll = 0, min_pitch = 0;
  for (double t = 0; t < tilt.duration_s(); t += 0.5) {
    const Physics p = tilt.at(at_s(t));
    max_roll = std::max(max_roll, p.roll_deg);
    min_roll = std::min(min_roll, p.roll_deg);
    max_pitch = std::max(max_pitch, p.pitch_deg);
    min_pitch = std::min(min_pitch, p.pitch_deg);
  }
  EXPECT_EQ(max_roll, 60.0);
  EXPECT_EQ(min_roll, -60.0);
  EXPECT_EQ(max_pitch, 60.0);
  EXPECT_EQ(min_pitch, -60.0);
  EXPECT_EQ(norm(tilt.at(at_s(13)).rate_dps), 0.0);  // a pose is held

  const World turn(builtin_scenario("turn"));
  EXPECT_NEAR(turn.at(at_s(10)).rate_dps.z, 30.0, 1e-9);
  EXPECT_EQ(norm(turn.at(at_s(20)).rate_dps), 0.0);
  EXPECT_NEAR(turn.at(at_s(11)).yaw_deg, 180.0 + 6 * 30.0 - 360.0, 1e-9);  // 360 wraps to 0
  EXPECT_NEAR(turn.at(at_s(27)).yaw_deg, 180.0, 1e-9);                     // one full turn

  const World tumble(builtin_scenario("tumble"));
  const Vec3 r = tumble.at(at_s(6.5)).rate_dps;
  EXPECT_GT(std::fabs(r.x), 1.0);
  EXPECT_GT(std::fabs(r.y), 1.0);
  EXPECT_GT(std::fabs(r.z), 1.0);

  const World climb(builtin_scenario("climb"));
  EXPECT_DOUBLE_EQ(climb.at(at_s(40)).altitude_m, 50.0);
  EXPECT_LT(climb.at(at_s(40)).pressure_pa, 101325.0 - 550.0);

  const World warm(builtin_scenario("warmup"));
  EXPECT_DOUBLE_EQ(warm.at(at_s(0)).temperature_c, 15.0);
  EXPECT_DOUBLE_EQ(warm.at(at_s(55)).temperature_c, 25.0);
  EXPECT_DOUBLE_EQ(warm.at(at_s(200)).temperature_c, 35.0);
  EXPECT_NEAR(warm.gyro_bias_dps(35.0).x, 0.30 + 0.2, 1e-12);
}

TEST(World, StandardAtmosphere) {
  EXPECT_DOUBLE_EQ(isa_pressure_pa(0.0), 101325.0);
  EXPECT_NEAR(isa_pressure_pa(100.0), 100129.4, 0.5);
  EXPECT_NEAR(isa_pressure_pa(1000.0), 89874.6, 0.5);
  EXPECT_NEAR(isa_pressure_pa(1.0) - isa_pressure_pa(0.0), -12.0, 0.1);
}

TEST(ScenarioFile, ParsesKeyframesAndSettings) {
  std::istringstream in(
      "\xEF\xBB\xBF# a short run, with the byte-order mark some editors write\n"
      "field 48 65   # Earth's field\n"
      "gyro-bias 0.1 0.2 -0.3\n"
      "sea-level 102000\n"
      "\n"
      "0   0 0 180  0  20\n"
      "2.5 30 -10 90 12.5 21 \n");
  const Scenario s = parse_scenario(in, "run.scn");
  ASSERT_EQ(s.keyframes.size(), 2u);
  EXPECT_DOUBLE_EQ(s.keyframes[1].time_s, 2.5);
  EXPECT_DOUBLE_EQ(s.keyframes[1].pitch_deg, -10.0);
  EXPECT_DOUBLE_EQ(s.keyframes[1].altitude_m, 12.5);
  EXPECT_DOUBLE_EQ(s.settings.field_ut, 48.0);
  EXPECT_DOUBLE_EQ(s.settings.inclination_deg, 65.0);
  EXPECT_DOUBLE_EQ(s.settings.gyro_bias_dps.z, -0.3);
  EXPECT_DOUBLE_EQ(s.settings.sea_level_pa, 102000.0);
  const World w(s);
  const Physics mid = w.at(at_s(1.25));
  EXPECT_DOUBLE_EQ(mid.roll_deg, 15.0);
  EXPECT_DOUBLE_EQ(mid.temperature_c, 20.5);
  EXPECT_DOUBLE_EQ(w.at(at_s(0)).pressure_pa, 102000.0);
}

TEST(ScenarioFile, MalformedInputNamesFileLineAndProblem) {
  struct Case {
    std::string text;
    const char *message;
  };
  const Case cases[] = {
      {"0 0 0 0 0\n", "bad.scn:1: a keyframe has 6 values"},
      {"0 0 0 0 0 25\n1 0 x 0 0 25\n", "bad.scn:2: pitch: 'x' is not a number"},
      {"0 0 0 0 0 25\n0 0 0 0 0 25\n", "bad.scn:2: keyframe time 0 s does not come after"},
      {"# nothing\n\n", "bad.scn:2: no keyframe"},
      {"wind 3\n", "bad.scn:1: unknown keyword 'wind'"},
      {"field 50\n", "bad.scn:1: 'field' takes 2 values"},
      {"0 0 95 0 0 25\n", "bad.scn:1: pitch 95 deg is outside -90 to 90"},
      {"\n\n0 0 0 0 0 nan\n", "bad.scn:3: temperature: 'nan' is not a number"},
      {"-1 0 0 0 0 25\n", "bad.scn:1: time -1 s is outside"},
      {"0 0 0 0 20000 25\n", "bad.scn:1: altitude 20000 m is outside"},
      {"gyro-bias 1 2\n", "bad.scn:1: 'gyro-bias' takes 3 values"},
      {"field 50 60\n0 0 0 180 0 25\nfield 40 60\n", "bad.scn:3: 'field' given twice (first on line 1)"},
      {"sea-level 101325\n# c\nsea-level 101000\n", "bad.scn:3: 'sea-level' given twice (first on line 1)"},
      {"gyro-bias 0 0 0\ngyro-bias 0 0 1\n", "bad.scn:2: 'gyro-bias' given twice (first on line 1)"},
      {"0 0 0 0 0 25 7\n", "bad.scn:1: a keyframe has 6 values"},
      // Limits as docs/korvel-sim.md writes them, and bytes a terminal would act on
      // (or a C string would end at) shown escaped.
      {"2000000 0 0 0 0 25\n", "bad.scn:1: time 2000000 s is outside 0 to 1000000"},
      {"0 0 0 0 0 25\n0.5 0 0 0 0 25\n0.25 0 0 0 0 25\n",
       "keyframe time 0.25 s does not come after the previous one (0.5 s)"},
      {std::string("wi\0nd 3\n", 8), "bad.scn:1: unknown keyword 'wi\\x00nd' (expected"},
      {"\x1b[31mred 1\n", "bad.scn:1: unknown keyword '\\x1B[31mred'"},
      {"0 0 0 0 0 \xff\n", "temperature: '\\xFF' is not a number"},
      // Bounded: one line, and the whole file.
      {"# ok\n" + std::string(sim::kScenarioMaxLine + 1, '1') + "\n", "bad.scn:2: line too long"},
      {std::string(sim::kScenarioMaxLine, '#') + "\n0 0 0 0 0\n", "bad.scn:2: a keyframe has 6 values"},
      {[] {
         std::string t;
         while (t.size() <= sim::kScenarioMaxBytes) t += "# a comment line of fair length\n";
         return t;
       }(),
       "file too long (more than 1048576 bytes)"},
  };
  for (const Case &c : cases) {
    std::istringstream in(c.text);
    try {
      parse_scenario(in, "bad.scn");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::runtime_error &e) {
      const std::string what = e.what(), expected = c.message;
      EXPECT_NE(what.find(expected), std::string::npos) << what;
      EXPECT_EQ(what.find('\0'), std::string::npos) << what;
    }
  }
}

TEST(ScenarioFile, LoadsFromAFileOrNamesTheMissingOne) {
  ScenarioFile file("0 0 0 180 0 25\n5 10 0 180 0 25\n");
  EXPECT_EQ(load_scenario(file.path()).keyframes.size(), 2u);
  EXPECT_EQ(load_scenario("tilt").name, "tilt");
  try {
    load_scenario("no-such-scenario.scn");
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("no-such-scenario.scn: no such scenario file"), std::string::npos);
  }
  // An endless file is refused at its first line, not read into memory.
  try {
    load_scenario("/dev/zero");
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_EQ(std::string(e.what()), "/dev/zero:1: line too long");
  }
}

}  // namespace
}  // namespace sim::test

namespace sim::test {
namespace {

TEST(ScenarioFile, ShippedExamplesAreValid) {
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(KORVEL_SCENARIO_DIR)) {
    if (entry.path().extension() != ".scn") continue;
    ++files;
    const Scenario s = load_scenario(entry.path().string());
    EXPECT_GE(s.keyframes.size(), 2u) << entry.path();
  }
  EXPECT_GE(files, 1);
}

}  // namespace
// A move from a time leaves the world before it exactly as it was (chips
// that sample late see the same past), ramps to its targets, turns yaw the
// short way round, and holds what it was not given.
TEST(WorldMove, KeepsThePastRampsAndHolds) {
  World world(builtin_scenario("tilt"));
  const World before(builtin_scenario("tilt"));
  const Nanos from = 23 * kNsPerS + 400 * kNsPerMs;  // in the middle of a segment
  const Physics at_from = before.at(from);
  WorldMove move;
  move.yaw_deg = -170;  // from 180: 10 degrees on, not 350 back
  move.altitude_m = 100;
  world.move(from, move, 2 * kNsPerS);
  for (const Nanos t : {Nanos{0}, 10 * kNsPerS, from - 1, from}) {
    EXPECT_DOUBLE_EQ(world.at(t).roll_deg, before.at(t).roll_deg) << t;
    EXPECT_DOUBLE_EQ(world.at(t).yaw_deg, before.at(t).yaw_deg) << t;
  }
  const Physics mid = world.at(from + kNsPerS);
  EXPECT_NEAR(mid.altitude_m, 50.0, 1e-6);
  EXPECT_NEAR(std::fabs(mid.yaw_deg), 175.0, 1e-6);
  const Physics end = world.at(from + 100 * kNsPerS);
  EXPECT_NEAR(end.yaw_deg, -170.0, 1e-9);
  EXPECT_NEAR(end.altitude_m, 100.0, 1e-9);
  EXPECT_NEAR(end.roll_deg, at_from.roll_deg, 1e-9);
  EXPECT_NEAR(end.pitch_deg, at_from.pitch_deg, 1e-9);
  WorldMove bad;
  bad.pitch_deg = 91;
  EXPECT_THROW(world.move(from, bad, 0), std::invalid_argument);
}

}  // namespace sim::test
