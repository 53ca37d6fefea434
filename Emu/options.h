// korvel-emu's command line.
#pragma once

#include <string>
#include <vector>

#include "common_options.h"

namespace emu {

struct Options : cli::CommonOptions {
  std::string elf;
  std::string record;  // bus answers to this file
  bool profile = false;
  bool quiet = false;
  bool no_console = false;  // console bytes not printed
};

// Parses the arguments (without the program name) into o; returns what is
// wrong, or an empty string. default_elf is used when no image is named.
std::string parse_options(const std::vector<std::string> &args, const std::string &default_elf, Options &o);
std::string help_text();

}  // namespace emu
