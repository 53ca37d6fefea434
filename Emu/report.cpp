#include "report.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace emu {

std::string summary(const Machine &m, const StopInfo &stop, double wall) {
  const double sim_s = static_cast<double>(m.now()) / 1e9;
  char buf[512];
  std::string out;
  std::snprintf(buf, sizeof buf,
                "korvel-emu: %s; %.3f s simulated in %.3f s of wall clock (%.1fx real time), %llu reports\n",
                stop.kind == StopKind::Limit ? stop.message.c_str() : to_string(stop.kind), sim_s, wall,
                wall > 0 ? sim_s / wall : 0.0, static_cast<unsigned long long>(m.reports()));
  out += buf;
  const auto &ends = m.report_end_instructions();
  const unsigned long long per_report =
      ends.size() >= 2 ? (ends.back() - ends.front()) / (ends.size() - 1) : 0ull;
  std::snprintf(buf, sizeof buf,
                "korvel-emu: %llu instructions executed (%llu per report cycle), %.1f %% of the time idle\n",
                static_cast<unsigned long long>(m.instructions()), per_report,
                m.cycles() ? 100.0 * static_cast<double>(m.idle_cycles()) / static_cast<double>(m.cycles()) : 0.0);
  out += buf;
  std::snprintf(buf, sizeof buf,
                "korvel-emu: stack high-water %u bytes (lowest address 0x%08x, top 0x%08x, statics end 0x%08x)\n",
                m.stack_high_water(), m.stack_lowest(), m.stack_top(), m.statics_end());
  out += buf;
  return out;
}

namespace {

// A C++ symbol as written in the source, without its parameter list.
std::string readable(const std::string &name) {
  int status = 0;
  // The demangler returns memory from malloc, hence std::free as the deleter. A name it rejects,
  // as it normally does a plain C name, is returned unchanged.
  std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !d) return name;
  std::string out = d.get();
  const std::string anon = "(anonymous namespace)::";
  // This has to come before the cut at the first parenthesis: "emu::(anonymous namespace)::f(int)"
  // would otherwise shrink to "emu::" instead of "emu::f".
  for (size_t at; (at = out.find(anon)) != std::string::npos;) out.erase(at, anon.size());
  const size_t paren = out.find('(');
  if (paren != std::string::npos && paren > 0) out.resize(paren);
  return out;
}

// Parts of the work, by the functions whose inclusive count stands for them.
struct Part {
  const char *label;
  std::vector<std::string> roots;
};

}  // namespace

std::string profile_table(const Machine &m) {
  const auto per = m.profile_per_report();
  std::string out;
  char buf[256];
  if (per.empty()) return "korvel-emu: profile: fewer than two reports, no per-cycle figures\n";
  std::map<std::string, ProfileEntry> by_name;
  uint64_t total = 0;
  for (const ProfileEntry &e : per) {
    by_name[readable(e.function)] = e;
    total += e.self;
  }
  out += "korvel-emu: profile, instructions per report cycle (steady state, after the first report)\n";
  std::snprintf(buf, sizeof buf, "  %-36s %12s %12s\n", "part", "inclusive", "share");
  out += buf;
  const Part parts[] = {
      {"orientation filter (imuAHRSupdate)", {"imuAHRSupdate"}},
      {"motion reads (accel, gyro, mag)", {"icm20948AccelRead", "icm20948GyroRead", "icm20948MagRead"}},
      {"waiting for I2C flags (all transfers)", {"wait_flag"}},
      {"barometer reads and compensation", {"bmp280TandPGet"}},
      {"  of which compensation", {"bmp280CompensateTemperature", "bmp280CompensatePressure"}},
      {"moving averages", {"icm20948CalAvgValue", "bmp280CalAvgValue"}},
      {"altitude (pow)", {"bmp280CalculateAbsoluteAltitude"}},
      {"angles from the quaternion", {"asin", "atan2"}},
      {"report formatting and output (printf)", {"printf"}},
      {"delays (HAL_Delay)", {"HAL_Delay"}},
      {"tick interrupt (SysTick_Handler)", {"SysTick_Handler"}},
  };
  for (const Part &p : parts) {
    uint64_t sum = 0;
    for (const std::string &r : p.roots) {
      auto it = by_name.find(r);
      if (it != by_name.end()) sum += it->second.inclusive;
    }
    std::snprintf(buf, sizeof buf, "  %-36s %12llu %11.1f%%\n", p.label, static_cast<unsigned long long>(sum),
                  total ? 100.0 * static_cast<double>(sum) / static_cast<double>(total) : 0.0);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "  %-36s %12llu\n", "all", static_cast<unsigned long long>(total));
  out += buf;
  // What is left of the polling loops before the idle detector skips them.
  uint64_t polling = 0;
  for (const char *f : {"wait_flag", "wait_flag_masked", "HAL_GetTick", "HAL_Delay", "HAL_UART_Transmit"}) {
    auto it = by_name.find(f);
    if (it != by_name.end()) polling += it->second.self;
  }
  std::snprintf(buf, sizeof buf, "  %-36s %12llu\n", "all but the polling loops' own counts",
                static_cast<unsigned long long>(total - std::min(total, polling)));
  out += buf;
  std::snprintf(buf, sizeof buf, "  %-36s %12s %12s\n", "function", "self", "inclusive");
  out += buf;
  const size_t shown = std::min<size_t>(per.size(), 30);
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(buf, sizeof buf, "  %-36s %12llu %12llu\n", readable(per[i].function).c_str(),
                  static_cast<unsigned long long>(per[i].self), static_cast<unsigned long long>(per[i].inclusive));
    out += buf;
  }
  return out;
}

}  // namespace emu
