// The world: keyframe interpolation, the board's kinematics and the standard
// atmosphere. The built-in scenarios and the scenario file parser live in
// scenario.cpp.
#include "world.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Standard atmosphere (troposphere): lapse rate, sea-level temperature and
// the exponent g0*M/(R*L).
constexpr double kLapseRate = 0.0065;     // K/m
constexpr double kSeaLevelTemp = 288.15;  // K
constexpr double kIsaExponent = 9.80665 * 0.0289644 / (8.3144598 * 0.0065);

double wrap_180(double deg) {
  double r = std::fmod(deg, 360.0);
  if (r > 180.0) r -= 360.0;
  if (r <= -180.0) r += 360.0;
  return r;
}

}  // namespace

double isa_pressure_pa(double altitude_m, double sea_level_pa) {
  return sea_level_pa * std::pow(1.0 - kLapseRate * altitude_m / kSeaLevelTemp, kIsaExponent);
}

World::World(Scenario scenario) : scenario_(std::move(scenario)) {
  if (scenario_.keyframes.empty()) throw std::runtime_error("scenario '" + scenario_.name + "' has no keyframe");
}

Vec3 World::gyro_bias_dps(double temperature_c) const {
  const WorldSettings &s = scenario_.settings;
  const double d = temperature_c - 25.0;
  return {s.gyro_bias_dps.x + s.gyro_bias_drift_dps_per_c.x * d, s.gyro_bias_dps.y + s.gyro_bias_drift_dps_per_c.y * d,
          s.gyro_bias_dps.z + s.gyro_bias_drift_dps_per_c.z * d};
}

Keyframe World::values_at(double ts) const {
  const std::vector<Keyframe> &keys = scenario_.keyframes;
  if (ts <= keys.front().time_s) return keys.front();
  if (ts >= keys.back().time_s) return keys.back();
  const auto next =
      std::upper_bound(keys.begin(), keys.end(), ts, [](double t_s, const Keyframe &k) { return t_s < k.time_s; });
  const Keyframe &a = *(next - 1);
  const Keyframe &b = *next;
  const double u = (ts - a.time_s) / (b.time_s - a.time_s);
  auto lerp = [u](double x, double y) { return x + (y - x) * u; };
  return Keyframe{ts,
                  lerp(a.roll_deg, b.roll_deg),
                  lerp(a.pitch_deg, b.pitch_deg),
                  lerp(a.yaw_deg, b.yaw_deg),
                  lerp(a.altitude_m, b.altitude_m),
                  lerp(a.temperature_c, b.temperature_c)};
}

void World::move(Nanos from, const WorldMove &move, Nanos over) {
  if (move.pitch_deg && !(std::fabs(*move.pitch_deg) <= 90.0))
    throw std::invalid_argument("pitch must lie within +-90 deg");
  if (move.altitude_m && !(*move.altitude_m >= -500.0 && *move.altitude_m <= 9000.0))
    throw std::invalid_argument("altitude must lie between -500 and 9000 m");
  if (move.temperature_c && !(*move.temperature_c >= -40.0 && *move.temperature_c <= 85.0))
    throw std::invalid_argument("temperature must lie between -40 and 85 C");
  const double ts = static_cast<double>(from) / static_cast<double>(kNsPerS);
  Keyframe start = values_at(ts);
  start.time_s = ts;
  Keyframe end = start;
  end.time_s = ts + static_cast<double>(std::max<Nanos>(over, kNsPerUs)) / static_cast<double>(kNsPerS);
  if (move.roll_deg) end.roll_deg = start.roll_deg + wrap_180(*move.roll_deg - start.roll_deg);
  if (move.pitch_deg) end.pitch_deg = *move.pitch_deg;
  if (move.yaw_deg) end.yaw_deg = start.yaw_deg + wrap_180(*move.yaw_deg - start.yaw_deg);
  if (move.altitude_m) end.altitude_m = *move.altitude_m;
  if (move.temperature_c) end.temperature_c = *move.temperature_c;
  // The keyframes up to `from` give the past; the new pair the rest.
  std::vector<Keyframe> &keys = scenario_.keyframes;
  keys.erase(std::lower_bound(keys.begin(), keys.end(), ts,
                              [](const Keyframe &k, double t_s) { return k.time_s < t_s; }),
             keys.end());
  keys.push_back(start);
  keys.push_back(end);
  held_segment_ = kNoSegment;
}

Physics World::at(Nanos t) const {
  const std::vector<Keyframe> &keys = scenario_.keyframes;
  const double ts = static_cast<double>(t) / static_cast<double>(kNsPerS);

  // The segment ts lies in: 0 up to the first keyframe, keys.size() from the
  // last one on, i between keys[i - 1] and keys[i].
  std::size_t segment = 0;
  bool hold = true;
  if (ts > keys.front().time_s && keys.size() > 1) {
    if (ts >= keys.back().time_s) {
      segment = keys.size();
    } else {
      const auto next =
          std::upper_bound(keys.begin(), keys.end(), ts, [](double t_s, const Keyframe &k) { return t_s < k.time_s; });
      segment = static_cast<std::size_t>(next - keys.begin());
      const Keyframe &a = *(next - 1);
      const Keyframe &b = *next;
      hold = a.roll_deg == b.roll_deg && a.pitch_deg == b.pitch_deg && a.yaw_deg == b.yaw_deg &&
             a.altitude_m == b.altitude_m && a.temperature_c == b.temperature_c;
    }
  }
  if (!hold) return compute(ts, segment);
  if (segment != held_segment_) {
    held_ = compute(ts, segment);
    held_segment_ = segment;
  }
  return held_;
}

Physics World::compute(double ts, std::size_t segment) const {
  const std::vector<Keyframe> &keys = scenario_.keyframes;

  // Values at ts, and the angles' rates of change in degrees per second.
  Keyframe now = keys.front();
  double roll_rate = 0.0, pitch_rate = 0.0, yaw_rate = 0.0;
  if (segment != 0) {
    if (segment == keys.size()) {
      now = keys.back();
    } else {
      const Keyframe &a = keys[segment - 1];
      const Keyframe &b = keys[segment];
      const double span = b.time_s - a.time_s;
      const double u = (ts - a.time_s) / span;
      auto lerp = [u](double x, double y) { return x + (y - x) * u; };
      now.roll_deg = lerp(a.roll_deg, b.roll_deg);
      now.pitch_deg = lerp(a.pitch_deg, b.pitch_deg);
      now.yaw_deg = lerp(a.yaw_deg, b.yaw_deg);
      now.altitude_m = lerp(a.altitude_m, b.altitude_m);
      now.temperature_c = lerp(a.temperature_c, b.temperature_c);
      roll_rate = (b.roll_deg - a.roll_deg) / span;
      pitch_rate = (b.pitch_deg - a.pitch_deg) / span;
      yaw_rate = (b.yaw_deg - a.yaw_deg) / span;
    }
  }

  Physics p;
  p.roll_deg = wrap_180(now.roll_deg);
  p.pitch_deg = now.pitch_deg;
  p.yaw_deg = wrap_180(now.yaw_deg);
  p.altitude_m = now.altitude_m;
  p.temperature_c = now.temperature_c;
  p.pressure_pa = isa_pressure_pa(now.altitude_m, scenario_.settings.sea_level_pa);

  const double phi = now.roll_deg * kDegToRad;
  const double theta = now.pitch_deg * kDegToRad;
  const double psi = (now.yaw_deg - 180.0) * kDegToRad;
  const double sf = std::sin(phi), cf = std::cos(phi);
  const double st = std::sin(theta), ct = std::cos(theta);
  const double sp = std::sin(psi), cp = std::cos(psi);

  // Body rates from the Euler-angle rates of R = Rz(psi) Ry(theta) Rx(phi).
  p.rate_dps = {roll_rate - yaw_rate * st, pitch_rate * cf + yaw_rate * sf * ct, -pitch_rate * sf + yaw_rate * cf * ct};

  // Rows 0 and 2 of R (sensor to earth); a vector v in earth axes reads R^T v
  // in sensor axes, and the field has no west component.
  const double r00 = cp * ct, r01 = cp * st * sf - sp * cf, r02 = cp * st * cf + sp * sf;
  const double r20 = -st, r21 = ct * sf, r22 = ct * cf;

  // The accelerometer measures the reaction to gravity, +1 g along earth up.
  // The keyframes move the board at constant rates, so there is no linear
  // acceleration within a segment; the corners are not smoothed.
  p.specific_force_g = {r20, r21, r22};

  const WorldSettings &s = scenario_.settings;
  const double incl = s.inclination_deg * kDegToRad;
  const double bx = s.field_ut * std::cos(incl);   // north
  const double bz = -s.field_ut * std::sin(incl);  // up (negative: the field dips down)
  p.field_ut = {r00 * bx + r20 * bz, r01 * bx + r21 * bz, r02 * bx + r22 * bz};

  const double h = 0.5;
  const double c1 = std::cos(phi * h), s1 = std::sin(phi * h);
  const double c2 = std::cos(theta * h), s2 = std::sin(theta * h);
  const double c3 = std::cos(psi * h), s3 = std::sin(psi * h);
  p.orientation = {c1 * c2 * c3 + s1 * s2 * s3, s1 * c2 * c3 - c1 * s2 * s3, c1 * s2 * c3 + s1 * c2 * s3,
                   c1 * c2 * s3 - s1 * s2 * c3};
  return p;
}

}  // namespace sim
