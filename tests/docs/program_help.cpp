#include "program_help.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace docs_test {

std::string run_program(const std::string &path, const std::vector<std::string> &args) {
  test_support::SpawnOptions o;
  o.argv = {path};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.out_file = test_support::temp_path(".out");
  test_support::Child child(o);
  const auto status = child.wait(std::chrono::seconds(30));
  if (status != 0) throw std::runtime_error(path + " ended with " + (status ? std::to_string(*status) : "no exit"));
  return test_support::read_file(o.out_file);
}

std::vector<HelpEntry> help_block(const std::string &help, const std::string &title) {
  std::vector<HelpEntry> entries;
  std::istringstream in(help);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!inside) {
      inside = line.rfind(title, 0) == 0;
      continue;
    }
    if (line.empty() || line[0] != ' ') break;  // the next block
    const size_t text = line.find_first_not_of(' ');
    if (text >= 3) {  // a continuation of the entry's meaning
      if (entries.empty()) continue;
      std::string &meaning = entries.back().meaning;
      meaning += (meaning.empty() ? "" : " ") + line.substr(text);
      continue;
    }
    if (line[text] == '(') break;  // a closing note: "(T, D: seconds ...)"
    const size_t gap = line.find("  ", text);
    HelpEntry e;
    e.usage = line.substr(text, gap == std::string::npos ? std::string::npos : gap - text);
    if (gap != std::string::npos) e.meaning = line.substr(line.find_first_not_of(' ', gap));
    entries.push_back(e);
  }
  return entries;
}

std::string long_form(const std::string &usage) {
  const size_t comma = usage.find(",--");
  return usage[0] == '-' && usage[1] != '-' && comma != std::string::npos ? usage.substr(comma + 1) : usage;
}

std::string plain(const std::string &cell) {
  std::string out;
  for (size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] == '`') continue;
    if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '|') continue;
    out += cell[i];
  }
  return out;
}

}  // namespace docs_test
