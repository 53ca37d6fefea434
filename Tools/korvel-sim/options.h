// korvel-sim's command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common_options.h"
#include "replay_option.h"

namespace korvel_sim {

struct Options : cli::CommonOptions {
  std::string csv, plot;
  capture::ReplayOptions replay;
  std::string replay_bus;  // --replay: the bus answers korvel-emu --record wrote
};

// Every option of korvel-sim, stored into o (which must outlive the result).
std::unique_ptr<CLI::App> make_command_line(Options &o);

// Parses the arguments after the program name into o.
cli::Outcome parse_options(const std::vector<std::string> &args, Options &o);
std::string help_text();

}  // namespace korvel_sim
