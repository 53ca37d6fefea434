#include "options.h"

namespace korvel_sim {
namespace {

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
    std::string err;
    if (cli::parse_common_option(args, i, o, err)) {
      if (!err.empty()) return err;
    } else if (a == "--csv") {
      if (!(err = value(o.csv)).empty()) return err;
    } else if (a == "--plot") {
      if (!(err = value(o.plot)).empty()) return err;
      if (!ends_with(o.plot, ".png") && !ends_with(o.plot, ".svg"))
        return "--plot: the file name must end in .png or .svg: '" + o.plot + "'";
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
sends it: two detection lines, then one report per cycle, about every 167 ms
on the still board when paced to real time. The same scenario and seed give
the same bytes on every run; --fast needs --cycles or --seconds.

Options:
)" + cli::common_help() + R"(  --csv FILE            one row per report: simulated time, the true roll,
                        pitch, yaw, pressure, altitude and temperature when the
                        report began, and the reported values read back from
                        the console text
  --plot FILE           a picture (FILE.png or FILE.svg) of reported against
                        true roll, pitch, yaw, altitude and temperature over
                        time, drawn by gnuplot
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
