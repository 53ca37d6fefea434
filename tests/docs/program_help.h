// What a program's --help says, read the way a user reads it: the option and
// positional entries, the faults and the exit statuses, each block in the
// common layout of Tools/cli.
#pragma once

#include <string>
#include <vector>

namespace docs_test {

// The program's standard output for these arguments (it must exit with 0).
std::string run_program(const std::string &path, const std::vector<std::string> &args);

struct HelpEntry {
  std::string usage;     // as the help writes it: "--seconds T", "-h,--help", "SOURCE", "bus-busy=T:D", "3"
  std::string meaning;  // its text, continuation lines joined by one space
};

// The entries of the block that begins with a line starting with `title`
// ("Options:", "Positionals:", "Faults", "Exit status:").
std::vector<HelpEntry> help_block(const std::string &help, const std::string &title);

// "-h,--help" -> "--help": the long name with its value, as the documentation writes it.
std::string long_form(const std::string &usage);

// A table cell as the reader sees it: no backticks, "\|" as "|".
std::string plain(const std::string &cell);

}  // namespace docs_test
