#include "options.h"

#include <charconv>
#include <cmath>

namespace korvel_sim {
namespace {

bool to_u64(const std::string &s, uint64_t &out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
}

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

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string parse_options(const std::vector<std::string> &args, Options &o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&](std::string &out) -> std::string {
      if (i + 1 >= args.size()) return "option " + a + " needs a value";
      out = args[++i];
      return {};
    };
    std::string v, err;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--fast") {
      o.fast = true;
    } else if (a == "--scenario") {
      if (!(err = value(o.scenario)).empty()) return err;
      if (o.scenario.empty()) return "--scenario needs a name or a file";
    } else if (a == "--seed") {
      if (!(err = value(v)).empty()) return err;
      if (!to_u64(v, o.seed)) return "--seed: not a whole number: '" + v + "'";
    } else if (a == "--cycles") {
      if (!(err = value(v)).empty()) return err;
      if (!to_u64(v, o.cycles) || o.cycles == 0) return "--cycles: not a positive whole number: '" + v + "'";
    } else if (a == "--seconds") {
      if (!(err = value(v)).empty()) return err;
      if (!to_seconds(v, o.seconds)) return "--seconds: not a positive number of seconds: '" + v + "'";
    } else if (a == "--fault") {
      if (!(err = value(v)).empty()) return err;
      std::string problem = sim::parse_fault(v, o.faults);
      if (!problem.empty()) return "--fault " + v + ": " + problem;
      o.fault_args.push_back(v);
    } else if (a == "--csv") {
      if (!(err = value(o.csv)).empty()) return err;
    } else if (a == "--plot") {
      if (!(err = value(o.plot)).empty()) return err;
      if (!ends_with(o.plot, ".png") && !ends_with(o.plot, ".svg"))
        return "--plot: the file name must end in .png or .svg: '" + o.plot + "'";
    } else if (a == "--trace") {
      if (!(err = value(o.trace)).empty()) return err;
    } else {
      return "unknown argument '" + a + "' (see --help)";
    }
  }
  return {};
}

std::string help_text() {
  return R"(Usage: korvel-sim [options]

Runs the Korvel firmware, compiled for this computer, on a simulated board
(ICM-20948 with its AK09916 magnetometer and a BMP280 on one I2C bus) in
virtual time. The console text goes to standard output exactly as the board
sends it: two detection lines, then one report per cycle.

Options:
  --scenario NAME|FILE  the world the board lives in (default: still). Built in:
                        still, tilt, turn, tumble, climb, warmup; or a scenario
                        file of timed keyframes (see the README)
  --seed N              noise seed (default 1); same scenario and seed give
                        the same bytes on every run
  --cycles N            stop after N complete reports
  --seconds T           stop after T seconds of simulated time (decimals allowed);
                        with --cycles, whichever comes first
  --fast                do not pace to the wall clock: run as fast as possible;
                        needs --cycles or --seconds (default: paced to real
                        time, a report about every 167 ms on the still board,
                        until Ctrl-C or a limit)
  --fault FAULT         inject a fault; repeatable (list below)
  --csv FILE            one row per report: simulated time, the true roll,
                        pitch, yaw, pressure, altitude and temperature when the
                        report began, and the reported values read back from
                        the console text
  --plot FILE           a picture (FILE.png or FILE.svg) of reported against
                        true roll, pitch, yaw, altitude and temperature over
                        time, drawn by gnuplot
  --trace FILE          every bus event (START, byte written, byte read, STOP,
                        busy bus) with its simulated time
  -h, --help            this text

Faults (--fault FAULT; times in simulated seconds):
)" + sim::fault_help() +
         R"(
Exit status: 0 when a limit is reached or on Ctrl-C; 2 for a bad option,
scenario or file; 3 when the firmware entered its error stop (a message on
standard error says so).
)";
}

}  // namespace korvel_sim
