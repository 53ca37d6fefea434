#include "common_options.h"

#include <charconv>
#include <cmath>

namespace cli {
namespace {

bool to_u64(const std::string &s, uint64_t &out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

// A positive, finite number of seconds that still fits in nanoseconds.
bool to_seconds(const std::string &s, double &out) {
  if (s.empty()) return false;
  try {
    size_t used = 0;
    out = std::stod(s, &used);
    return used == s.size() && std::isfinite(out) && out > 0 && out < 1e9;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool parse_common_option(const std::vector<std::string> &args, size_t &i, CommonOptions &o, std::string &error) {
  const std::string &a = args[i];
  error.clear();
  if (a == "--fast") {
    o.fast = true;
    return true;
  }
  if (a == "--help" || a == "-h") {
    o.help = true;
    return true;
  }
  if (a != "--scenario" && a != "--seed" && a != "--cycles" && a != "--seconds" && a != "--fault" &&
      a != "--trace")
    return false;
  if (i + 1 >= args.size()) {
    error = "option " + a + " needs a value";
    return true;
  }
  const std::string &v = args[++i];
  if (a == "--scenario") {
    if (v.empty()) error = "--scenario needs a name or a file";
    else o.board.scenario = v;
  } else if (a == "--seed") {
    if (!to_u64(v, o.board.seed)) error = "--seed: not a whole number: '" + v + "'";
  } else if (a == "--cycles") {
    if (!to_u64(v, o.cycles) || o.cycles == 0) error = "--cycles: not a positive whole number: '" + v + "'";
  } else if (a == "--seconds") {
    if (!to_seconds(v, o.seconds)) error = "--seconds: not a positive number of seconds: '" + v + "'";
  } else if (a == "--fault") {
    const std::string problem = sim::parse_fault(v, o.board.faults);
    if (!problem.empty()) error = "--fault " + v + ": " + problem;
  } else {  // --trace
    if (v.empty()) error = "--trace needs a file name";
    else o.trace = v;
  }
  return true;
}

std::string common_help() {
  return R"(  --scenario NAME|FILE  the world the board lives in (default: still). Built in:
                        still, tilt, turn, tumble, climb, warmup; or a scenario
                        file of timed keyframes (see the README)
  --seed N              noise seed (default 1)
  --cycles N            stop after N complete reports
  --seconds T           stop after T seconds of simulated time (decimals allowed);
                        with --cycles, whichever comes first
  --fast                do not pace to the wall clock: run as fast as possible
                        (default: paced to real time, until Ctrl-C or a limit)
  --fault FAULT         inject a fault; repeatable (list below)
  --trace FILE          every bus event (START, byte written, byte read, STOP,
                        busy bus) with its simulated time
)";
}

sim::Nanos time_limit(const CommonOptions &o) {
  if (o.seconds <= 0) return 0;
  const auto ns = static_cast<sim::Nanos>(o.seconds * 1e9);
  return ns == 0 ? 1 : ns;
}

}  // namespace cli
