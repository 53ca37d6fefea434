#include "markdown.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace docs_test {
namespace {

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_fence(const std::string &line) {
  const size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && line.compare(at, 3, "```") == 0;
}

// A heading line's level (0: not a heading) and its text.
int heading_level(const std::string &line, std::string *text) {
  size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6 || level >= line.size() || line[level] != ' ') return 0;
  if (text) *text = line.substr(level + 1);
  return static_cast<int>(level);
}

// Lines outside fenced code blocks, with their numbers; indented code blocks
// hold no headings or links in these pages' style either way.
template <typename F>
void for_each_prose_line(const std::string &text, F f) {
  bool in_fence = false;
  int number = 0;
  for (const std::string &line : split_lines(text)) {
    ++number;
    if (is_fence(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (!in_fence && line.rfind("    ", 0) != 0) f(line, number);
  }
}

}  // namespace

std::vector<std::filesystem::path> pages() {
  const std::filesystem::path root = KORVEL_SOURCE_DIR;
  std::vector<std::filesystem::path> all{root / "README.md"};
  for (const auto &entry : std::filesystem::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") all.push_back(entry.path());
  std::sort(all.begin() + 1, all.end());
  return all;
}

std::string read_page(const std::filesystem::path &page) {
  std::ifstream in(page);
  if (!in) throw std::runtime_error("cannot read " + page.string());
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<Link> links(const std::string &text) {
  std::vector<Link> found;
  for_each_prose_line(text, [&](const std::string &line, int number) {
    bool in_code = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '`') in_code = !in_code;
      if (in_code || line[i] != ']' || i + 1 >= line.size() || line[i + 1] != '(') continue;
      const size_t end = line.find(')', i + 2);
      if (end == std::string::npos) continue;
      found.push_back({line.substr(i + 2, end - i - 2), number});
      i = end;
    }
  });
  return found;
}

std::string anchor(const std::string &heading) {
  std::string out;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_')
      out += static_cast<char>(std::tolower(c));
    else if (c == ' ')
      out += '-';
  }
  return out;
}

std::vector<std::string> anchors(const std::string &text) {
  std::vector<std::string> all;
  std::map<std::string, int> seen;
  for_each_prose_line(text, [&](const std::string &line, int) {
    std::string heading;
    if (heading_level(line, &heading) == 0) return;
    const std::string base = anchor(heading);
    const int n = seen[base]++;
    all.push_back(n == 0 ? base : base + "-" + std::to_string(n));
  });
  return all;
}

std::string section(const std::string &text, const std::string &heading) {
  std::string out;
  int level = 0;
  bool in_fence = false;
  for (const std::string &line : split_lines(text)) {
    if (is_fence(line)) in_fence = !in_fence;
    std::string h;
    const int l = in_fence ? 0 : heading_level(line, &h);
    if (level > 0 && l > 0 && l <= level) break;
    if (level == 0 && l > 0 && h == heading) level = l;
    if (level > 0) out += line + "\n";
  }
  return out;
}

std::vector<std::vector<std::string>> first_table(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  for (const std::string &line : split_lines(text)) {
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (line.rfind("|---", 0) == 0 || line.rfind("| ---", 0) == 0) continue;
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
        cell += '|';
        ++i;
      } else if (line[i] == '|') {
        const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
        cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        cell.clear();
      } else {
        cell += line[i];
      }
    }
    rows.push_back(cells);
  }
  return rows;
}

std::vector<ShownOutput> shown_outputs(const std::string &text) {
  static const std::regex marker(R"(^<!-- output of( \(([^)]*)\))?: (.*) -->$)");
  std::vector<ShownOutput> found;
  const auto lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    if (!std::regex_match(lines[i], m, marker)) continue;
    ShownOutput s;
    s.line = static_cast<int>(i + 1);
    s.command = m[3].str();
    std::istringstream attributes(m[2].str());
    for (std::string a; std::getline(attributes, a, ',');) {
      a.erase(0, a.find_first_not_of(' '));
      if (a == "paced")
        s.paced = true;
      else if (a.rfind("exit ", 0) == 0)
        s.exit_status = std::stoi(a.substr(5));
      else
        throw std::runtime_error("line " + std::to_string(s.line) + ": unknown attribute '" + a + "'");
    }
    if (i + 1 >= lines.size() || !is_fence(lines[i + 1]))
      throw std::runtime_error("line " + std::to_string(s.line) + ": no fenced block after the marker");
    size_t j = i + 2;
    for (; j < lines.size() && !is_fence(lines[j]); ++j) s.text += lines[j] + "\n";
    if (j == lines.size()) throw std::runtime_error("line " + std::to_string(s.line) + ": the block does not end");
    found.push_back(s);
    i = j;
  }
  return found;
}

}  // namespace docs_test
