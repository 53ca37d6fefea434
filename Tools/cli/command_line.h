// The command line of every Korvel program, on the distribution's CLI11: one
// rule for numbers, seconds and file names, one help layout, the parse and
// the exit status it ends with. The options that only running a simulated
// board needs are in common_options.h.
//
// A program adds an option of its own with one line in its make_command_line,
// using the value rules below, for example
//   app.add_option("--vcd", o.vcd, "waveforms of the pins")->type_name("FILE")->check(cli::file_name());
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_status.h"

namespace cli {

// Value rules (CLI11 validators, checked on the text as written).
// Decimal digits only, within 64 bits: no sign, spaces, hex or exponent.
CLI::Validator whole_number();
// A whole number of at least 1.
CLI::Validator positive_whole_number();
// Seconds as parse_seconds reads them (seconds.h), more than zero.
CLI::Validator positive_seconds();
// A file name: not empty.
CLI::Validator file_name();

// A program's command line in the common layout: "Usage: PROGRAM USAGE",
// the description, the options, then the footer (faults, exit statuses).
// --help and --version ("PROGRAM VERSION", the project's version) come with it.
std::unique_ptr<CLI::App> make_app(const std::string &program, const std::string &usage,
                                   const std::string &description);

// What a command line asks for.
struct Outcome {
  enum class Kind { Run, Help, Bad };
  Kind kind = Kind::Run;
  std::string text;  // Help: the help or version text; Bad: what is wrong, one line without newline
};

// Parses the arguments after the program name.
Outcome parse(CLI::App &app, const std::vector<std::string> &args);

// For main: prints the help (standard output) or the problem (standard
// error, after "PROGRAM: ") and returns the status to exit with; nothing
// when the program is to run.
std::optional<int> end_of_parse(const Outcome &outcome, const char *program);

// The "Exit status:" block of a program's --help: the statuses it can return.
std::string exit_status_help(run::Program program);

}  // namespace cli
