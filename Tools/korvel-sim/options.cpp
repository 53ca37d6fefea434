#include "options.h"

#include <cmath>
#include <string>

#include "report_period.h"

namespace korvel_sim {
namespace {

// The size test comes first because the subtraction is unsigned: for a name shorter than the tail
// it would wrap, and compare would throw.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::unique_ptr<CLI::App> make_command_line(Options &o) {
  auto app = cli::make_app("korvel-sim", "korvel-sim [options]",
                           R"(Runs the Korvel firmware, compiled for this computer, on a simulated board
(ICM-20948 with its AK09916 magnetometer and a BMP280 on one I2C bus) in
virtual time. The console text goes to standard output exactly as the board
sends it: two detection lines, then one report per cycle, about every )" +
                               std::to_string(std::lround(console::kStillReportPeriodS * 1e3)) + R"( ms
on the still board when paced to real time. The same scenario and seed give
the same bytes on every run; --fast needs --cycles or --seconds.
)");
  cli::add_common_options(*app, o);
  app->add_option("--csv", o.csv,
                  "one row per report: simulated time, the true roll,\n"
                  "pitch, yaw, pressure, altitude and temperature when the\n"
                  "report began, and the reported values read back from\n"
                  "the console text")
      ->type_name("FILE")
      ->check(cli::file_name());
  app->add_option("--plot", o.plot,
                  "a picture (FILE.png or FILE.svg) of reported against\n"
                  "true roll, pitch, yaw, altitude and temperature over\n"
                  "time, drawn by gnuplot")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string &name) -> std::string {
            return ends_with(name, ".png") || ends_with(name, ".svg")
                       ? ""
                       : "the file name must end in .png or .svg: '" + name + "'";
          },
          ""));
  capture::add_replay_options(*app, o.replay, o);
  app->add_option("--replay", o.replay_bus,
                  "the bus answers that korvel-emu --record wrote, in place of\n"
                  "the chips': with the same options as the recorded run the\n"
                  "console equals the image's byte for byte")
      ->type_name("FILE")
      ->check(cli::file_name())
      ->excludes("--replay-capture");
  app->footer(cli::faults_and_exit_statuses(run::kSim));
  return app;
}

cli::Outcome parse_options(const std::vector<std::string> &args, Options &o) {
  return cli::parse(*make_command_line(o), args);
}

std::string help_text() {
  // Only gives the options something to bind to; nothing is parsed into it.
  Options o;
  return make_command_line(o)->help();
}

}  // namespace korvel_sim
