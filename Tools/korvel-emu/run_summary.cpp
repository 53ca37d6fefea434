#include "run_summary.h"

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
                "korvel-emu: %s; %.3f s simulated in %.3f s of wall clock (%.1fx real time), %llu report%s\n",
                run::ended_as_asked(stop.kind) ? stop.message.c_str() : to_string(stop.kind), sim_s, wall,
                wall > 0 ? sim_s / wall : 0.0, static_cast<unsigned long long>(m.reports()), m.reports() == 1 ? "" : "s");
  out += buf;
  const unsigned long long per_report = m.reports() >= 2 ? m.instructions_between_reports() / (m.reports() - 1) : 0ull;
  std::snprintf(buf, sizeof buf,
                "korvel-emu: %llu instructions executed (%llu per report cycle), %.1f %% of the time idle\n",
                static_cast<unsigned long long>(m.instructions()), per_report,
                m.cycles() ? 100.0 * static_cast<double>(m.idle_cycles()) / static_cast<double>(m.cycles()) : 0.0);
  out += buf;
  out += "korvel-emu: store path: " + m.store_path().describe() + "\n";
  if (m.stack_measured()) {
    std::snprintf(buf, sizeof buf,
                  "korvel-emu: stack high-water %u bytes (lowest address 0x%08x, top 0x%08x, statics end 0x%08x)\n",
                  m.stack_high_water(), m.stack_lowest(), m.stack_top(), m.statics_end());
    out += buf;
  } else {
    out += "korvel-emu: stack high-water not measured (the image does not say where its statics end)\n";
  }
  return out;
}

namespace {

// A C++ symbol as written in the source, without its parameter list.
std::string readable(const std::string &name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  if (status != 0 || !d) return name;
  std::string out = d.get();
  const std::string anon = "(anonymous namespace)::";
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
  uint64_t total_cycles = 0;
  for (const ProfileEntry &e : per) {
    by_name[readable(e.function)] = e;
    total += e.self;
    total_cycles += e.self_cycles;
  }
  const double us_per_cycle = 1e6 / static_cast<double>(m.core_clock_hz());
  auto count = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  auto share = [](uint64_t part, uint64_t whole) {
    return whole != 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  };
  out +=
      "korvel-emu: profile per report cycle (steady state, after the first report); cycles with the\n"
      "  pipeline refill and flash wait states of every block, as virtual time counts them\n";
  out += "  store path: " + m.store_path().describe() + "\n";
  std::snprintf(buf, sizeof buf, "  %-38s %12s %12s %7s\n", "part", "instructions", "cycles", "share");
  out += buf;
  const Part parts[] = {
      {"orientation filter (imuAHRSupdate)", {"imuAHRSupdate"}},
      {"motion reads (accel, gyro, mag)", {"icm20948AccelRead", "icm20948GyroRead", "icm20948MagRead"}},
      {"waiting for I2C flags (all transfers)", {"wait_flag"}},
      {"barometer reads and compensation", {"bmp280TandPGet"}},
      {"  of which compensation", {"bmp280CompensateTemperature", "bmp280CompensatePressure"}},
      {"moving averages", {"icm20948CalAvgValue", "bmp280CalAvgValue"}},
      {"altitude (pow)", {"pow"}},
      {"angles from the quaternion", {"asin", "atan2"}},
      {"report formatting and output (printf)", {"printf", "puts"}},
      {"delays (HAL_Delay)", {"HAL_Delay"}},
      {"tick interrupt (SysTick_Handler)", {"SysTick_Handler"}},
  };
  for (const Part &p : parts) {
    uint64_t sum = 0;
    uint64_t sum_cycles = 0;
    bool found = false;
    for (const std::string &r : p.roots) {
      auto it = by_name.find(r);
      if (it != by_name.end()) {
        found = true;
        sum += it->second.inclusive;
        sum_cycles += it->second.inclusive_cycles;
      }
    }
    if (!found) {  // inlined by the whole-image optimisation: no count of its own
      std::snprintf(buf, sizeof buf, "  %-38s %33s\n", p.label, "(inlined: no function of its own)");
    } else {
      std::snprintf(buf, sizeof buf, "  %-38s %12llu %12llu %6.1f%%\n", p.label, count(sum), count(sum_cycles),
                    share(sum_cycles, total_cycles));
    }
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "  %-38s %12llu %12llu\n", "all", count(total), count(total_cycles));
  out += buf;
  // What is left of the polling loops before the idle detector skips them.
  uint64_t polling = 0;
  uint64_t polling_cycles = 0;
  for (const char *f : {"wait_flag", "wait_flag_masked", "HAL_GetTick", "HAL_Delay", "HAL_UART_Transmit"}) {
    auto it = by_name.find(f);
    if (it != by_name.end()) {
      polling += it->second.self;
      polling_cycles += it->second.self_cycles;
    }
  }
  const uint64_t busy = total - std::min(total, polling);
  const uint64_t busy_cycles = total_cycles - std::min(total_cycles, polling_cycles);
  std::snprintf(buf, sizeof buf, "  %-38s %12llu %12llu  = %.0f us busy\n", "all but the polling loops' own counts",
                count(busy), count(busy_cycles), static_cast<double>(busy_cycles) * us_per_cycle);
  out += buf;
  if (auto it = by_name.find("imuAHRSupdate"); it != by_name.end() && it->second.calls != 0) {
    const ProfileEntry &e = it->second;
    std::snprintf(buf, sizeof buf, "  imuAHRSupdate per call: %llu instructions, %llu cycles (%.1f us)\n",
                  count(e.inclusive / e.calls), count(e.inclusive_cycles / e.calls),
                  static_cast<double>(e.inclusive_cycles / e.calls) * us_per_cycle);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "  %-38s %12s %12s %12s %12s %6s\n", "function", "self", "inclusive", "self cyc",
                "incl cyc", "calls");
  out += buf;
  const size_t shown = std::min<size_t>(per.size(), 30);
  for (size_t i = 0; i < shown; ++i) {
    const ProfileEntry &e = per[i];
    std::snprintf(buf, sizeof buf, "  %-38s %12llu %12llu %12llu %12llu %6llu\n", readable(e.function).c_str(),
                  count(e.self), count(e.inclusive), count(e.self_cycles), count(e.inclusive_cycles), count(e.calls));
    out += buf;
  }
  return out;
}

}  // namespace emu
