// Robustness sweep of korvel-test's board test files: any bytes as a file.
// A file the reader refuses must be refused with "FILE:LINE: problem", the
// line within the file; a file it accepts must hold only what a run can
// use: a name, steps, each step on a line of the file, durations within
// their limit. Anything else (another exception, a crash) is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "test_file.h"

namespace {

constexpr const char *kName = "fuzz.yaml";

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "test file finding: %s\n", what.c_str());
  std::abort();
}

int lines_in(std::string_view text) {
  int n = 1;
  for (const char c : text) n += c == '\n' || c == '\r';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  std::vector<ktest::Test> tests;
  try {
    tests = ktest::parse_tests(text, kName);
  } catch (const ktest::TestFileError &e) {
    const std::string message = e.what();
    const std::string prefix = std::string(kName) + ":";
    if (message.rfind(prefix, 0) != 0) finding("refusal without the file: " + message);
    const int line = std::atoi(message.c_str() + prefix.size());
    if (line < 1 || line > lines_in(text)) finding("refusal with a line outside the file: " + message);
    return 0;
  } catch (const std::exception &e) {
    finding(std::string("not a clear refusal: ") + e.what());
  }
  if (tests.empty()) finding("accepted without a test");
  for (const ktest::Test &t : tests) {
    if (t.name.empty() || t.steps.empty() || t.timeout == 0 || t.timeout > ktest::kMaxDuration)
      finding("accepted a test that cannot run: " + t.name);
    for (const ktest::Step &s : t.steps) {
      if (s.line < 1 || s.line > lines_in(text)) finding("a step's line outside the file");
      if (s.duration > ktest::kMaxDuration || (s.within && *s.within > ktest::kMaxDuration))
        finding("a duration past its limit");
      if ((s.kind == ktest::Step::Kind::WaitSerial || s.kind == ktest::Step::Kind::FailSerial) && s.text.empty())
        finding("an empty serial pattern");
    }
  }
  return 0;
}
