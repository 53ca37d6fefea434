// The options korvel-sim and korvel-emu share: the board (--scenario, --seed,
// --fault), the limits of a run (--cycles, --seconds), pacing (--fast), the
// bus trace (--trace) and -h/--help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace cli {

struct CommonOptions {
  sim::BoardConfig board;  // --scenario, --seed, --fault
  uint64_t cycles = 0;     // reports; 0: no limit
  double seconds = 0;      // simulated; 0: no limit
  bool fast = false;       // not paced to the wall clock
  std::string trace;       // bus events to this file; empty: none
  bool help = false;       // -h, --help: the program's help text instead of a run
};

// If args[i] is one of the shared options, takes it (and its value, leaving i
// on the value) into o and returns true; error is then empty or says what is
// wrong. Returns false for any other argument, i and o untouched.
bool parse_common_option(const std::vector<std::string> &args, size_t &i, CommonOptions &o, std::string &error);

// The --seconds limit in simulated nanoseconds; 0: no limit. A positive limit
// too small to count in nanoseconds is one nanosecond, not "no limit".
sim::Nanos time_limit(const CommonOptions &o);

// The help lines of the shared options but -h/--help (which each program puts
// last), in the layout of both programs' help.
std::string common_help();

}  // namespace cli
