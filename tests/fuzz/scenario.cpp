// Robustness sweep of scenario files: the input is a scenario file. A file
// the parser refuses must be refused with a message naming the file and the
// line; a file it accepts is then sampled by the world at every keyframe, in
// the middle of every segment, just around each keyframe and after the end,
// and every sample must be physical: finite, angles in the report's ranges,
// gravity and the Earth's field of the settings' size, a positive pressure.
// Anything else is a finding (abort).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "world.h"

namespace {

constexpr const char *kName = "fuzz.scn";

[[noreturn]] void finding(const char *what, double t_s, double value) {
  std::fprintf(stderr, "scenario finding: %s at t=%.9f s: %.17g\n", what, t_s, value);
  std::abort();
}

void expect(bool ok, const char *what, double t_s, double value) {
  if (!ok) finding(what, t_s, value);
}

double norm(const sim::Vec3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
bool finite(const sim::Vec3 &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void check(const sim::World &world, sim::Nanos t) {
  const sim::Physics p = world.at(t);
  const double t_s = static_cast<double>(t) / static_cast<double>(sim::kNsPerS);
  expect(std::isfinite(p.roll_deg) && p.roll_deg > -180.0 && p.roll_deg <= 180.0, "roll", t_s, p.roll_deg);
  expect(std::isfinite(p.yaw_deg) && p.yaw_deg > -180.0 && p.yaw_deg <= 180.0, "yaw", t_s, p.yaw_deg);
  expect(std::isfinite(p.pitch_deg) && std::fabs(p.pitch_deg) <= 90.0, "pitch", t_s, p.pitch_deg);
  expect(finite(p.rate_dps), "angular rate", t_s, norm(p.rate_dps));
  expect(finite(p.specific_force_g) && std::fabs(norm(p.specific_force_g) - 1.0) < 1e-9, "specific force", t_s,
         norm(p.specific_force_g));
  const double field = world.settings().field_ut;
  expect(finite(p.field_ut) && std::fabs(norm(p.field_ut) - field) < 1e-9 * field, "field", t_s, norm(p.field_ut));
  expect(std::isfinite(p.pressure_pa) && p.pressure_pa > 0.0, "pressure", t_s, p.pressure_pa);
  expect(std::isfinite(p.altitude_m) && p.altitude_m >= -500.0 && p.altitude_m <= 9000.0, "altitude", t_s,
         p.altitude_m);
  expect(std::isfinite(p.temperature_c) && p.temperature_c >= -40.0 && p.temperature_c <= 85.0, "temperature", t_s,
         p.temperature_c);
  const sim::Quaternion &q = p.orientation;
  const double qn = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  expect(std::isfinite(qn) && std::fabs(qn - 1.0) < 1e-9, "orientation norm", t_s, qn);
}

sim::Nanos to_nanos(double s) { return static_cast<sim::Nanos>(std::llround(s * static_cast<double>(sim::kNsPerS))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  sim::Scenario scenario;
  try {
    scenario = sim::parse_scenario(in, kName);
  } catch (const std::runtime_error &e) {
    // A clear refusal names the file and the line.
    const std::string message = e.what();
    if (message.rfind(std::string(kName) + ":", 0) != 0) {
      std::fprintf(stderr, "scenario finding: refusal without file and line: %s\n", message.c_str());
      std::abort();
    }
    return 0;
  }
  const sim::World world(scenario);
  const std::vector<sim::Keyframe> &keys = scenario.keyframes;
  check(world, 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    const sim::Nanos t = to_nanos(keys[i].time_s);
    check(world, t);
    if (t > 0) check(world, t - 1);
    check(world, t + 1);
    if (i + 1 < keys.size()) check(world, to_nanos((keys[i].time_s + keys[i + 1].time_s) / 2.0));
  }
  check(world, to_nanos(world.duration_s()) + sim::kNsPerS);
  return 0;
}
