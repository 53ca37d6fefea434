// `cmake --install` into a prefix of its own: the programs under bin/, each
// answering --version with the project's version, and a man page for each
// under share/man/man1/ that help2man made from its --help, every option an
// entry of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "program_help.h"

namespace {

namespace fs = std::filesystem;

// The man page's text without roff's font changes and escaped hyphens.
std::string plain_roff(const std::string &roff) {
  std::string out;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff.compare(i, 3, "\\fB") == 0 || roff.compare(i, 3, "\\fR") == 0 || roff.compare(i, 3, "\\fI") == 0) {
      i += 2;
    } else if (roff.compare(i, 2, "\\-") == 0) {
      out += '-';
      ++i;
    } else {
      out += roff[i];
    }
  }
  return out;
}

// The tags of the page's tagged paragraphs (the line after each ".TP").
std::vector<std::string> tags(const std::string &page) {
  std::vector<std::string> all;
  std::istringstream in(plain_roff(page));
  for (std::string line; std::getline(in, line);)
    if (line == ".TP" && std::getline(in, line)) all.push_back(line);
  return all;
}

TEST(Install, ProgramsAndManPagesUnderThePrefix) {
  const fs::path prefix = test_support::temp_path("-prefix");
  fs::remove_all(prefix);
  test_support::SpawnOptions o;
  o.argv = {KORVEL_CMAKE_COMMAND, "--install", KORVEL_BINARY_DIR, "--prefix", prefix.string()};
  o.out_file = test_support::temp_path("-install.out");
  o.err_file = test_support::temp_path("-install.err");
  test_support::Child install(o);
  ASSERT_EQ(install.wait(std::chrono::seconds(60)), 0) << test_support::read_file(o.err_file);

  for (const std::string name : {"korvel-sim", "korvel-emu", "korvel-monitor", "korvel-test"}) {
    const fs::path program = prefix / "bin" / name;
    ASSERT_TRUE(fs::exists(program)) << program;
    EXPECT_EQ(docs_test::run_program(program.string(), {"--version"}), name + " " KORVEL_VERSION "\n");

    const fs::path man = prefix / "share/man/man1" / (name + ".1");
    ASSERT_TRUE(fs::exists(man)) << man;
    const std::string page = test_support::read_file(man.string());
    EXPECT_NE(plain_roff(page).find("\"" + name + " " KORVEL_VERSION "\""), std::string::npos)
        << name << ".1 does not give the version";
    const auto entries = tags(page);
    const std::string help = docs_test::run_program(program.string(), {"--help"});
    for (const char *block : {"Positionals:", "Options:"})
      for (const auto &e : docs_test::help_block(help, block))
        EXPECT_NE(std::find(entries.begin(), entries.end(), e.usage), entries.end())
            << name << ".1 has no entry for " << e.usage;
  }
  fs::remove_all(prefix);
}

}  // namespace
