// JUnit XML as CI systems read it: <testsuites>, a <testsuite> per file, a
// <testcase> per test and seed with <failure>, <error> or <skipped>; the
// failure's message names the step and its line, its text holds the details.
#pragma once

#include <string>
#include <vector>

#include "runner.h"

namespace ktest {

struct CaseResult {
  const Run *run;
  RunResult result;
};

std::string junit_xml(const std::vector<std::string> &files, const std::vector<CaseResult> &cases);
// For an attribute (line breaks as &#10;), or for element text (kept).
std::string xml_escape(std::string_view text);
std::string xml_escape(std::string_view text, bool attribute);

}  // namespace ktest
