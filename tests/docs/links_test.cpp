// Every relative link of the front page and of the pages behind it leads to a
// file that is there, and every #anchor to a heading of that page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "markdown.h"

namespace {

using docs_test::anchors;

bool is_external(const std::string &target) {
  return target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0 || target.rfind("mailto:", 0) == 0;
}

TEST(DocsLinks, EveryRelativeLinkResolves) {
  for (const auto &page : docs_test::pages()) {
    const std::string text = docs_test::read_page(page);
    for (const auto &link : docs_test::links(text)) {
      if (is_external(link.target)) continue;
      const std::string where = page.filename().string() + ":" + std::to_string(link.line) + ": " + link.target;
      const size_t hash = link.target.find('#');
      const std::string file = link.target.substr(0, hash);
      const std::filesystem::path resolved = file.empty() ? page : page.parent_path() / file;
      if (!std::filesystem::exists(resolved)) {
        ADD_FAILURE() << where << ": no such file";
        continue;
      }
      if (hash == std::string::npos) continue;
      if (resolved.extension() != ".md") {
        ADD_FAILURE() << where << ": an anchor into a file that is not a page";
        continue;
      }
      const auto known = anchors(docs_test::read_page(resolved));
      EXPECT_NE(std::find(known.begin(), known.end(), link.target.substr(hash + 1)), known.end())
          << where << ": no such heading";
    }
  }
}

// Every page is reachable from the front page, so none is left behind unread.
TEST(DocsLinks, EveryPageIsLinkedFromTheFrontPage) {
  const auto all = docs_test::pages();
  const std::string front = docs_test::read_page(all.front());
  for (size_t i = 1; i < all.size(); ++i) {
    const std::string target = "docs/" + all[i].filename().string();
    const auto found = docs_test::links(front);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [&](const docs_test::Link &l) { return l.target.rfind(target, 0) == 0; }))
        << target << " is not linked from README.md";
  }
}

// The anchors as GitHub renders them, on the headings these pages use.
TEST(DocsLinks, AnchorsFollowTheRenderer) {
  const struct {
    const char *heading, *anchor;
  } cases[] = {
      {"korvel-monitor: reading a board", "korvel-monitor-reading-a-board"},
      {"A real board's bus capture replayed", "a-real-boards-bus-capture-replayed"},
      {"The cost on the Cortex-M3", "the-cost-on-the-cortex-m3"},
      {"The `--help` of korvel_sim", "the---help-of-korvel_sim"},
  };
  for (const auto &c : cases) EXPECT_EQ(docs_test::anchor(c.heading), c.anchor) << c.heading;
  EXPECT_EQ(anchors("# A\n\n```\n# not a heading\n```\n## A\n### A\n"),
            (std::vector<std::string>{"a", "a-1", "a-2"}));
}

// The report period is quoted, never restated: a link to the measurements
// whose text is a period gives one the measurements state (the host build's
// account, or the emulated board's cycle).
TEST(DocsLinks, PeriodsAreQuotedFromTheMeasurements) {
  const std::string measured = docs_test::section(
      docs_test::read_page(std::filesystem::path(KORVEL_SOURCE_DIR) / "docs/measurements.md"),
      "Measured on the simulated board");
  std::smatch host, emulated;
  ASSERT_TRUE(std::regex_search(measured, host, std::regex(R"(Period on the still board: (\d+) ms)")));
  ASSERT_TRUE(std::regex_search(measured, emulated, std::regex(R"(a report cycle takes (\d+) ms)")));
  const std::set<std::string> periods = {host[1].str() + " ms", emulated[1].str() + " ms"};
  const std::regex quote(R"(\[([^\]]*)\]\(((\.\./)?docs/|)measurements\.md#measured-on-the-simulated-board\))");
  int quotes = 0;
  for (const auto &page : docs_test::pages()) {
    const std::string text = docs_test::read_page(page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quote); it != std::sregex_iterator(); ++it) {
      const std::string shown = (*it)[1].str();
      if (!std::regex_match(shown, std::regex(R"(\d+ ms)"))) continue;
      ++quotes;
      EXPECT_EQ(periods.count(shown), 1u) << page.filename() << " quotes " << shown << " as the measured period";
    }
  }
  EXPECT_GT(quotes, 0);
}

// The front page's table of make targets holds every target the Makefile
// documents (its "## target:" lines), and only targets the Makefile has.
TEST(DocsLinks, MakeTargetsTableMatchesTheMakefile) {
  const std::filesystem::path root = KORVEL_SOURCE_DIR;
  const std::string makefile = docs_test::read_page(root / "Makefile");
  std::set<std::string> documented, rules;
  std::smatch m;
  for (auto it = makefile.cbegin(); std::regex_search(it, makefile.cend(), m, std::regex(R"((^|\n)## ([a-z-]+):)"));
       it = m[0].second)
    documented.insert(m[2].str());
  for (auto it = makefile.cbegin(); std::regex_search(it, makefile.cend(), m, std::regex(R"((^|\n)([a-z-]+):)"));
       it = m[0].second)
    rules.insert(m[2].str());
  ASSERT_FALSE(documented.empty());
  const auto rows = docs_test::first_table(docs_test::section(docs_test::read_page(root / "README.md"), "The make targets"));
  std::set<std::string> listed;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::string cell = rows[i].at(0);
    for (auto it = cell.cbegin(); std::regex_search(it, cell.cend(), m, std::regex(R"(`make ([a-z-]+)`)")); it = m[0].second)
      listed.insert(m[1].str());
  }
  for (const std::string &t : documented) EXPECT_EQ(listed.count(t), 1u) << "make " << t << " is not in README.md's table";
  for (const std::string &t : listed) EXPECT_EQ(rules.count(t), 1u) << "README.md lists make " << t << ", which the Makefile lacks";
}

}  // namespace
