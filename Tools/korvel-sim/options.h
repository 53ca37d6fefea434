// korvel-sim's command line.
#pragma once

#include <string>
#include <vector>

#include "common_options.h"

namespace korvel_sim {

struct Options : cli::CommonOptions {
  std::string csv, plot;
};

// Parses the arguments after the program name; returns "" or what is wrong.
std::string parse_options(const std::vector<std::string> &args, Options &options);
std::string help_text();

}  // namespace korvel_sim
