// korvel-sim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace korvel_sim {

struct Options {
  std::string scenario = "still";
  uint64_t seed = 1;
  uint64_t cycles = 0;       // 0: no report limit
  double seconds = 0;        // 0: no time limit
  bool fast = false;         // no real-time pacing
  sim::Faults faults;
  std::vector<std::string> fault_args;
  std::string csv, plot, trace;
  bool help = false;
};

// Parses the arguments after the program name; returns "" or what is wrong.
std::string parse_options(const std::vector<std::string> &args, Options &options);
std::string help_text();

}  // namespace korvel_sim
