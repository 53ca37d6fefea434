#include "fault_option.h"

#include <string_view>

#include "seconds.h"

namespace cli {

std::string parse_fault(const std::string &text, sim::Faults &faults) {
  const std::string_view all(text);
  const std::size_t eq = all.find('=');
  const std::string_view name = all.substr(0, eq);
  const std::string_view args = eq == std::string_view::npos ? std::string_view() : all.substr(eq + 1);
  for (const sim::FaultEntry &f : sim::fault_table()) {
    if (name != f.name) continue;
    const std::string_view kind(f.args);
    if (kind.empty()) {
      if (eq != std::string_view::npos) return "fault '" + std::string(name) + "' takes no value";
      faults.*(f.flag) = true;
      return {};
    }
    if (eq == std::string_view::npos || args.empty()) {
      return "fault '" + std::string(name) + "' needs a value: " + f.name + "=" + f.args + " (seconds)";
    }
    if (kind == "T") {
      sim::Nanos t = 0;
      if (!parse_seconds(args, t)) {
        return "fault '" + std::string(name) + "': '" + std::string(args) + "' is not a time in seconds";
      }
      faults.*(f.time) = t;
      return {};
    }
    const std::size_t colon = args.find(':');
    sim::Nanos from = 0, span = 0;
    if (colon == std::string_view::npos || !parse_seconds(args.substr(0, colon), from) ||
        !parse_seconds(args.substr(colon + 1), span)) {
      return "fault '" + std::string(name) + "': '" + std::string(args) +
             "' is not FROM:FOR in seconds (e.g. bus-busy=1.0:0.2)";
    }
    faults.*(f.time) = from;
    faults.*(f.span_length) = span;
    return {};
  }
  return "unknown fault '" + std::string(name) + "' (see --help for the list)";
}

}  // namespace cli
