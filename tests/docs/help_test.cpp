// The documentation's tables of options, faults and exit statuses say what the
// programs themselves say in their --help, so that neither can change alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "markdown.h"
#include "program_help.h"

namespace {

using docs_test::plain;

struct Program {
  const char *name;
  const char *path;
  const char *page;  // its page in docs/
};

const Program kPrograms[] = {
    {"korvel-sim", KORVEL_SIM_PATH, "korvel-sim.md"},
    {"korvel-emu", KORVEL_EMU_PATH, "korvel-emu.md"},
    {"korvel-monitor", KORVEL_MONITOR_PATH, "korvel-monitor.md"},
    {"korvel-test", KORVEL_TEST_PATH, "korvel-test.md"},
};

std::string page(const char *name) {
  return docs_test::read_page(std::filesystem::path(KORVEL_SOURCE_DIR) / "docs" / name);
}

// The first column of the first table in a page's section, as plain text.
std::vector<std::string> first_column(const char *page_name, const std::string &heading) {
  const std::string text = docs_test::section(page(page_name), heading);
  EXPECT_FALSE(text.empty()) << page_name << " has no section \"" << heading << "\"";
  auto rows = docs_test::first_table(text);
  std::vector<std::string> column;
  for (size_t i = 1; i < rows.size(); ++i) column.push_back(plain(rows[i].at(0)));
  return column;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Every option and positional of --help is a row of the page's "Options"
// table, with its value as the help names it, and no row is an option the
// program does not have.
TEST(DocsHelp, OptionTablesListWhatHelpLists) {
  for (const Program &p : kPrograms) {
    const std::string help = docs_test::run_program(p.path, {"--help"});
    std::vector<std::string> from_help;
    for (const char *block : {"Positionals:", "Options:"})
      for (const auto &e : docs_test::help_block(help, block)) from_help.push_back(docs_test::long_form(e.usage));
    ASSERT_FALSE(from_help.empty()) << p.name << " --help lists no options:\n" << help;
    EXPECT_EQ(sorted(first_column(p.page, "Options")), sorted(from_help))
        << "docs/" << p.page << "'s option table against " << p.name << " --help";
  }
}

// korvel-sim's fault table names the faults both programs' --help list.
TEST(DocsHelp, FaultTableListsWhatHelpLists) {
  for (const Program &p : {kPrograms[0], kPrograms[1]}) {
    std::vector<std::string> from_help;
    for (const auto &e : docs_test::help_block(docs_test::run_program(p.path, {"--help"}), "Faults"))
      from_help.push_back(e.usage);
    ASSERT_FALSE(from_help.empty()) << p.name;
    EXPECT_EQ(sorted(first_column("korvel-sim.md", "Faults")), sorted(from_help)) << p.name;
  }
}

// The exit-status page holds, for every program, exactly the statuses its
// --help lists, each row beginning with the meaning the help gives.
TEST(DocsHelp, ExitStatusTableSaysWhatHelpSays) {
  const auto rows = docs_test::first_table(page("exit-statuses.md"));
  ASSERT_GT(rows.size(), 1u);
  for (const Program &p : kPrograms) {
    std::map<std::string, std::string> documented;  // status -> meaning
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string programs = rows[i].at(1);
      const bool applies = programs == "all" || (", " + programs + ",").find(", " + std::string(p.name) + ",") !=
                                                    std::string::npos;
      if (!applies) continue;
      EXPECT_EQ(documented.count(rows[i][0]), 0u) << p.name << ": status " << rows[i][0] << " twice";
      documented[rows[i][0]] = plain(rows[i].at(2));
    }
    const auto from_help = docs_test::help_block(docs_test::run_program(p.path, {"--help"}), "Exit status:");
    ASSERT_FALSE(from_help.empty()) << p.name;
    std::set<std::string> listed;
    for (const auto &e : from_help) {
      listed.insert(e.usage);
      const auto it = documented.find(e.usage);
      if (it == documented.end()) {
        ADD_FAILURE() << p.name << " can end with " << e.usage << " (" << e.meaning << "); the page does not say so";
        continue;
      }
      EXPECT_EQ(it->second.rfind(e.meaning, 0), 0u)
          << p.name << " status " << e.usage << ": the help says \"" << e.meaning << "\", the page \"" << it->second
          << "\"";
    }
    for (const auto &[status, meaning] : documented)
      EXPECT_EQ(listed.count(status), 1u) << "the page gives " << p.name << " status " << status
                                          << ", which its --help does not list";
  }
}

// The reader of help blocks on the layout's cases: a long usage on a line of
// its own, continuation lines, the closing note of the faults.
TEST(DocsHelp, HelpBlocksReadAsTheLayoutWritesThem) {
  const std::string help =
      "Options:\n"
      "  -h,--help              this text\n"
      "  --capture-channels scl=NAME,sda=NAME\n"
      "                         the channels\n"
      "                         (default SCL)\n"
      "\n"
      "Faults (--fault FAULT):\n"
      "  icm-absent           never acknowledges\n"
      "  (T: seconds)\n";
  const auto options = docs_test::help_block(help, "Options:");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(docs_test::long_form(options[0].usage), "--help");
  EXPECT_EQ(options[1].usage, "--capture-channels scl=NAME,sda=NAME");
  EXPECT_EQ(options[1].meaning, "the channels (default SCL)");
  const auto faults = docs_test::help_block(help, "Faults");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].usage, "icm-absent");
  EXPECT_EQ(plain("`--scenario NAME\\|FILE`"), "--scenario NAME|FILE");
}

}  // namespace
