// korvel-emu's command line.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace emu {

struct Options {
  std::string elf;
  sim::BoardConfig board;
  uint64_t cycles = 0;    // reports; 0: no limit
  double seconds = 0;     // simulated; 0: no limit
  std::string trace;      // bus events to this file
  std::string record;     // bus answers to this file
  bool profile = false;
  bool quiet = false;
  bool no_console = false;  // console bytes not printed
  bool fast = false;        // not paced to the wall clock
  bool help = false;
};

// Parses the arguments (without the program name) into o; returns what is
// wrong, or an empty string. default_elf is used when no image is named.
std::string parse_options(const std::vector<std::string> &args, const std::string &default_elf, Options &o);
std::string help_text();

}  // namespace emu
