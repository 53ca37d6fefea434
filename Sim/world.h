// The world the simulated board lives in: a scenario of timed keyframes drives
// the board's orientation, altitude and temperature; from them follow what the
// sensors see: the angular rate and the specific force in the sensor's axes,
// the Earth's field in the sensor's axes, and the pressure of the standard
// atmosphere.
//
// Frames. The earth frame has x towards magnetic north (horizontal), y to the
// west and z up. The board's orientation is the rotation R = Rz(psi) Ry(theta)
// Rx(phi) that takes sensor (accelerometer/gyroscope) axes to earth axes. The
// firmware's report gives roll = phi, pitch = theta and yaw = psi + 180 deg
// (its yaw formula reads a half-turn when the board's x axis points north), so
// scenarios and the truth use exactly the report's angles: yaw 180 means the
// board's x axis points to magnetic north, yaw 90 that it points east.
//
// Scenario file format (text, one item per line, '#' starts a comment):
//   field <total uT> <inclination deg>     Earth's field, positive = downwards
//   gyro-bias <x> <y> <z>                  gyroscope zero-rate bias, deg/s
//   sea-level <Pa>                         pressure at altitude 0
//   <t s> <roll> <pitch> <yaw> <altitude m> <temperature C>   a keyframe
// Keyframe times start at 0 or later and strictly increase; between keyframes
// every value changes linearly (constant rates), before the first and after
// the last keyframe the board holds still. Angles are degrees; yaw may run past
// +-180 to express whole turns (720 = two turns). Pitch lies within +-90.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "board.h"

namespace sim {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

struct Quaternion {
  double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

struct Keyframe {
  double time_s = 0.0;
  double roll_deg = 0.0, pitch_deg = 0.0, yaw_deg = 180.0;
  double altitude_m = 0.0;
  double temperature_c = 25.0;
};

// Fixed properties of the world and of the sensors' imperfections.
struct WorldSettings {
  double field_ut = 50.0;                                // total intensity of the Earth's field
  double inclination_deg = 60.0;                         // dip below the horizontal (northern mid-latitude)
  double sea_level_pa = 101325.0;                        // standard-atmosphere pressure at altitude 0
  Vec3 gyro_bias_dps{0.30, -0.20, 0.15};                 // zero-rate bias at 25 C
  Vec3 gyro_bias_drift_dps_per_c{0.020, -0.015, 0.010};  // bias change per degree from 25 C
  double accel_noise_g = 0.0008;                         // white noise per sample, standard deviation
  double gyro_noise_dps = 0.05;
  double mag_noise_ut = 0.30;
  double pressure_noise_pa = 2.6;      // at oversampling x1; falls with sqrt(oversampling)
  double temperature_noise_c = 0.010;  // at oversampling x1; likewise
};

// A change of the world from a given time (WorldMove): each value given
// moves linearly to its target over the given time, the others hold.
struct WorldMove {
  std::optional<double> roll_deg, pitch_deg, yaw_deg, altitude_m, temperature_c;
};

struct Scenario {
  std::string name;
  std::vector<Keyframe> keyframes;  // at least one, strictly increasing times
  WorldSettings settings;
};

// A scenario file's limits: a longer line is refused ("FILE:LINE: line too
// long"), and so is a longer file.
inline constexpr std::size_t kScenarioMaxLine = 1024;          // bytes, without the line feed
inline constexpr std::size_t kScenarioMaxBytes = 1024 * 1024;  // bytes

// Names of the built-in scenarios, and the scenario of that name (throws
// std::runtime_error for an unknown name).
std::vector<std::string> builtin_scenario_names();
Scenario builtin_scenario(const std::string &name);
bool is_builtin_scenario(const std::string &name);
// Parses the text format above; file_name only names the source in messages.
// Throws std::runtime_error "<file>:<line>: <problem>" for a malformed input.
Scenario parse_scenario(std::istream &in, const std::string &file_name);
// A built-in name, or else the path of a scenario file.
Scenario load_scenario(const std::string &name_or_path);

// What the world is at one instant, in the sensor's axes.
struct Physics {
  Quaternion orientation;                                 // sensor to earth
  double roll_deg = 0.0, pitch_deg = 0.0, yaw_deg = 0.0;  // report angles; yaw within (-180, 180]
  Vec3 rate_dps;                                          // true angular rate about the sensor axes
  Vec3 specific_force_g;  // what an ideal accelerometer reads: +1 on z when flat and still
  Vec3 field_ut;          // the Earth's field along the sensor axes
  double altitude_m = 0.0;
  double pressure_pa = 0.0;
  double temperature_c = 0.0;
};

class World {
 public:
  explicit World(Scenario scenario);

  // The physics at time t. Within a hold (a segment whose two keyframes
  // agree, and before the first and after the last keyframe) they do not
  // change, so the last hold's are kept and handed out again: the chip models
  // ask for them at every sample.
  Physics at(Nanos t) const;
  const WorldSettings &settings() const { return scenario_.settings; }
  const Scenario &scenario() const { return scenario_; }
  // Time of the last keyframe: the scenario's motion is over from then on.
  double duration_s() const { return scenario_.keyframes.back().time_s; }
  // Gyroscope bias at a temperature, deg/s.
  Vec3 gyro_bias_dps(double temperature_c) const;
  // From time `from` on, the scenario's own motion is dropped and the world
  // moves to move's targets over `over` (0: at once, within a microsecond),
  // then holds. What the world was before `from` stays exactly as it was, so
  // chips that sample late see the same past. Yaw turns the short way round.
  // Throws std::invalid_argument for a pitch outside +-90, an altitude
  // outside -500..9000 m or a temperature outside -40..85 C.
  void move(Nanos from, const WorldMove &move, Nanos over);

 private:
  Physics compute(double ts, std::size_t segment) const;
  Keyframe values_at(double ts) const;  // the keyframe values at ts, yaw not wrapped

  Scenario scenario_;
  // The last hold asked for (a World belongs to one board, on one thread).
  static constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);
  mutable std::size_t held_segment_ = kNoSegment;
  mutable Physics held_{};
};

// Standard-atmosphere pressure at an altitude above the level where the
// pressure is sea_level_pa (troposphere formula).
double isa_pressure_pa(double altitude_m, double sea_level_pa = 101325.0);

}  // namespace sim
