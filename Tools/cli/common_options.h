// The options korvel-sim and korvel-emu share, the ones that run a simulated
// board: the board (--scenario, --seed, --fault), the limits of a run
// (--cycles, --seconds), pacing (--fast), the bus trace (--trace) and the
// console on a pseudo-terminal (--console, --console-link, --console-wait).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board.h"
#include "command_line.h"
#include "pty_console.h"

namespace cli {

struct CommonOptions {
  sim::BoardConfig board;       // --scenario, --seed, --fault
  uint64_t cycles = 0;          // --cycles: complete reports; 0: no limit
  sim::Nanos max_time = 0;      // --seconds, in simulated nanoseconds; 0: no limit
  bool fast = false;            // --fast: not paced to the wall clock
  std::string trace;            // --trace: bus events to this file; empty: none
  bool console_pty = false;     // --console pty: the console on a new pseudo-terminal
  std::string console_link;     // --console-link: a symbolic link to that terminal
  bool console_wait = false;    // --console-wait: hold the board in reset until a reader opens it
  bool ends_by_itself = false;  // something else ends the run (a replayed capture): --fast needs no limit
};

// Adds the shared options to app, storing into o (which must outlive app).
// --fast without --cycles or --seconds is refused: such a run never ends.
void add_common_options(CLI::App &app, CommonOptions &o);

// With --console pty: the new terminal (and its link), named on standard
// error as "PROGRAM: console on /dev/pts/N"; nullptr for standard output.
// Throws std::runtime_error.
std::unique_ptr<pty_console::PtyConsole> open_console(const CommonOptions &o, const std::string &program);

// The faults and the program's exit statuses, for the end of its help.
std::string faults_and_exit_statuses(run::Program program);

}  // namespace cli
