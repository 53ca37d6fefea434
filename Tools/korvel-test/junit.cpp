#include "junit.h"

#include <cstdio>

namespace ktest {
namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

std::string case_name(const Run &run) { return run.test->name + " (seed " + std::to_string(run.seed) + ")"; }

// "tests/board/tilt.yaml" -> "tests.board.tilt": the class name CI tools group by.
std::string class_name(const std::string &file) {
  std::string s = file;
  const std::size_t dot = s.rfind('.');
  if (dot != std::string::npos && s.find('/', dot) == std::string::npos) s.erase(dot);
  while (s.rfind("./", 0) == 0) s.erase(0, 2);
  for (char &c : s)
    if (c == '/') c = '.';
  return s;
}

}  // namespace

std::string xml_escape(std::string_view text) { return xml_escape(text, true); }

std::string xml_escape(std::string_view text, bool attribute) {
  std::string out;
  for (const char c : text) {
    if (c == '\n' && !attribute) {
      out += c;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += "&#9;"; break;
      default:
        // XML 1.0 has no other control characters, even escaped.
        out += u < 0x20 || u == 0x7f ? '?' : c;
    }
  }
  return out;
}

std::string junit_xml(const std::vector<std::string> &files, const std::vector<CaseResult> &cases) {
  struct Totals {
    int tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
    void add(const RunResult &r) {
      ++tests;
      time += r.wall_s;
      if (r.outcome.verdict == Verdict::Fail) ++failures;
      if (r.outcome.verdict == Verdict::Error) ++errors;
      if (r.outcome.verdict == Verdict::Skip) ++skipped;
    }
    std::string attributes() const {
      return " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
             std::to_string(errors) + "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + number(time) + "\"";
    }
  };
  Totals all;
  for (const CaseResult &c : cases) all.add(c.result);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"korvel-test\"" + all.attributes() +
                    ">\n";
  for (const std::string &file : files) {
    Totals t;
    for (const CaseResult &c : cases)
      if (c.run->test->file == file) t.add(c.result);
    if (t.tests == 0) continue;
    out += "  <testsuite name=\"" + xml_escape(file) + "\"" + t.attributes() + ">\n";
    for (const CaseResult &c : cases) {
      if (c.run->test->file != file) continue;
      const Outcome &o = c.result.outcome;
      out += "    <testcase name=\"" + xml_escape(case_name(*c.run)) + "\" classname=\"" + xml_escape(class_name(file)) +
             "\" file=\"" + xml_escape(file) + "\" line=\"" + std::to_string(c.run->test->line) + "\" time=\"" +
             number(c.result.wall_s) + "\">\n";
      std::string text;
      for (const std::string &d : o.details) text += d + "\n";
      const std::string first = o.details.empty() ? std::string() : o.details.front();
      switch (o.verdict) {
        case Verdict::Fail: {
          // The message: the step and its line, then what went wrong.
          std::string message = first;
          if (o.details.size() > 2) message += ": " + o.details[2];
          out += "      <failure message=\"" + xml_escape(message) + "\" type=\"step\">" + xml_escape(text, false) +
                 "</failure>\n";
          break;
        }
        case Verdict::Error:
          out += "      <error message=\"" + xml_escape(first) + "\" type=\"board\">" + xml_escape(text, false) + "</error>\n";
          break;
        case Verdict::Skip:
          out += "      <skipped message=\"" + xml_escape(first) + "\"/>\n";
          break;
        default:
          break;
      }
      // Board time is what the test's times mean; the wall time is in time=.
      std::string log = "board time " + number(static_cast<double>(o.board_time) / 1e9) + " s\n";
      if (o.verdict == Verdict::Pass) log += text;
      out += "      <system-out>" + xml_escape(log, false) + "</system-out>\n";
      out += "    </testcase>\n";
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

}  // namespace ktest
