// The command line of every Korvel program, on the distribution's CLI11: one
// rule for numbers and file names, one help layout, and the options
// korvel-sim and korvel-emu share: the board (--scenario, --seed, --fault),
// the limits of a run (--cycles, --seconds), pacing (--fast), the bus
// trace (--trace) and the console on a pseudo-terminal (--console,
// --console-link, --console-wait).
//
// A program adds an option of its own with one line in its make_command_line,
// using the value rules below, for example
//   app.add_option("--vcd", o.vcd, "waveforms of the pins")->type_name("FILE")->check(cli::file_name());
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "exit_status.h"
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

// Value rules (CLI11 validators, checked on the text as written).
// Decimal digits only, within 64 bits: no sign, spaces, hex or exponent.
CLI::Validator whole_number();
// A whole number of at least 1.
CLI::Validator positive_whole_number();
// Seconds as sim::parse_seconds reads them, more than zero.
CLI::Validator positive_seconds();
// A file name: not empty.
CLI::Validator file_name();

// A program's command line in the common layout: "Usage: PROGRAM USAGE",
// the description, the options, then the footer (faults, exit statuses).
std::unique_ptr<CLI::App> make_app(const std::string &program, const std::string &usage,
                                   const std::string &description);

// Adds the shared options to app, storing into o (which must outlive app).
// --fast without --cycles or --seconds is refused: such a run never ends.
void add_common_options(CLI::App &app, CommonOptions &o);

// With --console pty: the new terminal (and its link), named on standard
// error as "PROGRAM: console on /dev/pts/N"; nullptr for standard output.
// Throws std::runtime_error.
std::unique_ptr<pty_console::PtyConsole> open_console(const CommonOptions &o, const std::string &program);

// The faults and the program's exit statuses, for the end of its help.
std::string faults_and_exit_statuses(Program program);

// What a command line asks for.
struct Outcome {
  enum class Kind { Run, Help, Bad };
  Kind kind = Kind::Run;
  std::string text;  // Help: the help text; Bad: what is wrong, one line without newline
};

// Parses the arguments after the program name.
Outcome parse(CLI::App &app, const std::vector<std::string> &args);

// For main: prints the help (standard output) or the problem (standard
// error, after "PROGRAM: ") and returns the status to exit with; nothing
// when the program is to run.
std::optional<int> end_of_parse(const Outcome &outcome, const char *program);

}  // namespace cli
