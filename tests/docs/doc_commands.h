// The commands the documentation shows, run as a user runs them but without a
// shell: "A | B > FILE; C 2>&1" is two commands run one after the other, the
// first a pipeline of two programs whose output goes to FILE, the second's
// standard error joining its output. The programs are Korvel's own (by name
// or as build/host/bin/NAME, the image as build/arm/bin/Korvel.elf, the
// image's build as build/arm, the example files as docs/examples/FILE) and,
// by name, any other on the PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace docs_test {

struct Stage {
  std::vector<std::string> argv;
  bool errors_too = false;  // "2>&1": the standard error joins the standard output
};
struct Command {
  std::vector<Stage> pipeline;
  std::string out_file;  // "> FILE"; empty: the standard output is the result
};

// Throws std::invalid_argument for what it does not take (quotes, "<", "&&").
std::vector<Command> parse_commands(const std::string &line);

struct RunResult {
  int status = -1;     // the last command's exit status (128 + signal when killed)
  std::string output;  // what the commands without "> FILE" printed, one after the other
  std::string failed;  // an earlier command that did not exit 0, with its status
};

// Runs the commands in dir, one after the other; stops at the first that
// does not end with 0 but the last. Every command is bounded by timeout_s.
RunResult run_commands(const std::vector<Command> &commands, const std::filesystem::path &dir, int timeout_s);

// A block of output in the documentation against what the command printed.
// Lines are compared without their CR; a line "..." stands for any number of
// lines, and "..." within a line any text. With paced (output measured on the wall clock), each number may
// differ by one in its last digit and runs of spaces count as one.
bool output_matches(const std::string &shown, const std::string &printed, bool paced);

}  // namespace docs_test
