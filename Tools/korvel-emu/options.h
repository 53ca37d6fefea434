// korvel-emu's command line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common_options.h"
#include "replay_option.h"

namespace emu {

struct Options : cli::CommonOptions {
  std::string elf;
  std::string record;  // bus answers to this file
  bool profile = false;
  bool quiet = false;
  bool no_console = false;             // console bytes not printed
  capture::ReplayOptions replay;       // --replay-capture
  int gdb_port = -1;                   // --gdb PORT: a GDB remote server (0: any free port); -1: none
  std::string gdb_bind = "127.0.0.1";  // --gdb-bind: the server's address
  std::string vcd;                     // pin waveforms to this file
  sim::Nanos vcd_from = 0;             // the waveform's window starts here ...
  sim::Nanos vcd_length = 0;           // ... and lasts this long (0: to the end)
};

// Every option of korvel-emu, stored into o (which must outlive the result);
// default_elf is the image run when none is named.
std::unique_ptr<CLI::App> make_command_line(Options &o, const std::string &default_elf);

// Parses the arguments (without the program name) into o.
cli::Outcome parse_options(const std::vector<std::string> &args, const std::string &default_elf, Options &o);
std::string help_text();

}  // namespace emu
