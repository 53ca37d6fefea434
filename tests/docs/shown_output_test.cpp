// Every output the documentation shows with its command is what the command
// prints now: the runs are deterministic in virtual time, and what is measured
// on the wall clock is compared to within the last digit shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "child_process.h"
#include "doc_commands.h"
#include "markdown.h"

namespace {

namespace fs = std::filesystem;

struct Shown {
  std::string where;
  docs_test::ShownOutput output;
};

std::vector<Shown> every_shown_output() {
  std::vector<Shown> all;
  for (const auto &page : docs_test::pages())
    for (const auto &s : docs_test::shown_outputs(docs_test::read_page(page)))
      all.push_back({page.filename().string() + ":" + std::to_string(s.line), s});
  return all;
}

TEST(DocsOutputs, EveryShownOutputIsWhatItsCommandPrints) {
  const auto all = every_shown_output();
  ASSERT_FALSE(all.empty());
  // All at once: the paced ones take their seconds side by side.
  std::vector<std::future<docs_test::RunResult>> runs;
  for (size_t i = 0; i < all.size(); ++i) {
    const fs::path dir = test_support::temp_path("-shown-" + std::to_string(i));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto commands = docs_test::parse_commands(all[i].output.command);
    runs.push_back(std::async(std::launch::async, [commands, dir] { return docs_test::run_commands(commands, dir, 120); }));
  }
  for (size_t i = 0; i < all.size(); ++i) {
    const auto &[where, shown] = all[i];
    const docs_test::RunResult r = runs[i].get();
    EXPECT_EQ(r.failed, "") << where << ": " << shown.command;
    EXPECT_EQ(r.status, shown.exit_status) << where << ": " << shown.command;
    EXPECT_TRUE(docs_test::output_matches(shown.text, r.output, shown.paced))
        << where << ": " << shown.command << "\nshown:\n" << shown.text << "printed:\n" << r.output;
  }
}

// The comparison itself: "..." for any lines, CR LF as LF, and the wall
// clock's last digit.
TEST(DocsOutputs, ComparisonRules) {
  const struct {
    const char *shown, *printed;
    bool paced, matches;
  } cases[] = {
      {"a\n...\nz\n", "a\r\nb\r\nc\r\nz\r\n", false, true},
      {"a\n...\nz\n", "a\r\nz\r\n", false, true},
      {"a\n...\n", "a\nb\n", false, true},
      {"a\nz\n", "a\nb\nz\n", false, false},
      {"z\n", "z\ny\n", false, false},
      {"56 reports in 10.0 s\n", "57 reports in 10.0 s\n", false, false},
      {"56 reports in 10.0 s\n", "57 reports in   10.1 s\n", true, true},
      {"56 reports in 10.0 s\n", "58 reports in 10.0 s\n", true, false},
      {"off by up to 0.07 m\n", "off by up to 0.08 m\n", true, true},
      {"off by up to 0.07 m\n", "off by up to 0.09 m\n", true, false},
      {"169 ms (median of 20)\n", "168 ms (median of 20)\n", true, true},
      {"PASS  period\n", "FAIL  period\n", true, false},
      {"30 reports; 5.589 s simulated in ...\n", "30 reports; 5.589 s simulated in 0.1 s (43x)\n", false, true},
      {"30 reports; 5.589 s simulated in ...\n", "30 reports; 5.590 s simulated in 0.1 s\n", false, false},
      {"a ... c ... e\n", "a b c d e\n", false, true},
      {"a ... c ... e\n", "a b d e\n", false, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(docs_test::output_matches(c.shown, c.printed, c.paced), c.matches)
        << "shown \"" << c.shown << "\" printed \"" << c.printed << "\" paced " << c.paced;
}

TEST(DocsOutputs, CommandsAreReadWithoutAShell) {
  const auto c = docs_test::parse_commands(
      "korvel-sim --fast --cycles 2 > a.txt; korvel-sim | korvel-monitor --check -; korvel-emu --fast --cycles 1 2>&1");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_TRUE(c[2].pipeline[0].errors_too);
  EXPECT_EQ(c[2].pipeline[0].argv.back(), "1");
  EXPECT_FALSE(c[1].pipeline[1].errors_too);
  EXPECT_EQ(c[0].out_file, "a.txt");
  EXPECT_EQ(c[0].pipeline.size(), 1u);
  ASSERT_EQ(c[1].pipeline.size(), 2u);
  EXPECT_EQ(c[1].pipeline[1].argv, (std::vector<std::string>{"korvel-monitor", "--check", "-"}));
  for (const char *refused : {"korvel-sim $(rm x)", "korvel-sim && ls", "korvel-sim 'a b'", "korvel-sim < in", ";",
                          "korvel-sim 2>&1 --fast"})
    EXPECT_THROW(docs_test::parse_commands(refused), std::invalid_argument) << refused;
}

}  // namespace
