// korvel-test's command line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_run.h"

namespace ktest {

struct Options {
  std::vector<std::string> paths;  // files and folders
  BoardSetup board;
  unsigned jobs = 1;
  std::optional<std::pair<uint64_t, uint64_t>> seeds;  // --seeds A..B
  uint64_t shard_index = 1, shard_count = 1;           // --shard K/N
  std::string junit;
  std::string artifacts;
  double watchdog_s = 0;
  bool list = false;
};

// The default image and parallelism are filled in; returns the status to
// exit with when the program is not to run (help, version, a bad option).
std::optional<int> parse_options(const std::vector<std::string> &args, Options &o);
std::string help_text();

}  // namespace ktest
