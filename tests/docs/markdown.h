// What the documentation tests read from a Markdown page: its headings' anchors
// as the GitHub renderer makes them, its links, its tables and its code blocks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace docs_test {

// The pages: README.md at the top and every docs/*.md.
std::vector<std::filesystem::path> pages();
std::string read_page(const std::filesystem::path &page);

struct Link {
  std::string target;  // as written: "docs/korvel-sim.md#scenario-files"
  int line;
};
// Links and images outside code blocks and code spans.
std::vector<Link> links(const std::string &text);

// The anchor GitHub gives a heading's text: lower case, punctuation other than
// '-' and '_' dropped, spaces made '-'.
std::string anchor(const std::string &heading);
// Every heading's anchor, a repeated one with "-1", "-2", ... as GitHub numbers them.
std::vector<std::string> anchors(const std::string &text);

// The section of a page from the heading with this text (any level) to the next
// heading of the same or a higher level; empty when there is none.
std::string section(const std::string &text, const std::string &heading);

// The rows of the first table in text, each a list of trimmed cells ("a \| b"
// is one cell "a | b"); the header row first, the delimiter row left out.
std::vector<std::vector<std::string>> first_table(const std::string &text);

// An output the page shows with the command that prints it, marked by a
// comment on the line before its fenced block:
//   <!-- output of: korvel-sim --fast --cycles 20 -->
//   <!-- output of (paced, exit 1): korvel-sim | korvel-monitor --check - -->
struct ShownOutput {
  int line;                 // the marker's
  std::string command;      // as written
  bool paced = false;       // measured on the wall clock
  int exit_status = 0;      // the status the command ends with
  std::string text;         // the block's lines
};
// Throws std::runtime_error for a marker without its block or with an attribute it does not know.
std::vector<ShownOutput> shown_outputs(const std::string &text);

}  // namespace docs_test
