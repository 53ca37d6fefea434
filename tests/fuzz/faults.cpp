// Robustness sweep of the --fault syntax and of times in seconds: the input is
// one --fault argument. Whatever it is, the parser answers with an empty
// string or a one-line reason; what it accepts names a fault its help lists.
// Its time part is checked against the written rule: plain decimal digits
// with an optional fraction, at most kMaxSeconds, read to the nanosecond
// (within double rounding). Anything else is a finding (abort).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "board.h"
#include "fault_option.h"
#include "seconds.h"

namespace {

[[noreturn]] void finding(const std::string &what, std::string_view input) {
  std::fprintf(stderr, "faults finding: %s (input '%.*s')\n", what.c_str(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The rule as written: [0-9]*(.[0-9]*)? with at least one digit. Its value in
// nanoseconds, rounded half up on the tenth decimal, or -1 if it breaks the rule.
long double expected_nanos(std::string_view text) {
  size_t digits = 0, dots = 0;
  long double whole = 0, fraction = 0, scale = 1e8L;
  bool round_up = false;
  for (char c : text) {
    if (c == '.') {
      if (++dots > 1) return -1;
      continue;
    }
    if (!is_digit(c)) return -1;
    ++digits;
    const int d = c - '0';
    if (dots == 0) {
      whole = whole * 10 + d;
    } else if (scale >= 1) {
      fraction += d * scale;
      scale /= 10;
    } else if (scale > 0.01L) {
      round_up = d >= 5;
      scale = 0;
    }
  }
  if (digits == 0) return -1;
  return whole * 1e9L + fraction + (round_up ? 1 : 0);
}

void check_seconds(std::string_view text) {
  sim::Nanos got = 0;
  const bool ok = cli::parse_seconds(text, got);
  const long double want = expected_nanos(text);
  const bool allowed = want >= 0 && want <= static_cast<long double>(cli::kMaxSeconds) * 1e9L;
  // At the limit itself a value may read either way.
  const bool at_limit = want >= 0 && std::fabs(want - static_cast<long double>(cli::kMaxSeconds) * 1e9L) < 1e3L;
  if (ok != allowed && !at_limit) finding(ok ? "seconds accepted against the rule" : "seconds refused", text);
  if (ok && std::fabs(static_cast<long double>(got) - want) > 1 + want * 4e-16L)
    finding("seconds read as " + std::to_string(got) + " ns", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  check_seconds(text);

  sim::Faults faults;
  const std::string problem = cli::parse_fault(text, faults);
  if (!problem.empty()) {
    // (The input's own line breaks are echoed in the reason as they are.)
    if (problem.find('\n') != std::string::npos && text.find_first_of("\r\n") == std::string::npos)
      finding("a reason of more than one line: " + problem, text);
    return 0;
  }
  const std::string name = text.substr(0, text.find('='));
  const std::string help = sim::fault_help();
  if (help.find("  " + name + " ") == std::string::npos && help.find("  " + name + "=") == std::string::npos)
    finding("accepted a fault the help does not list", text);
  const size_t eq = text.find('=');
  if (eq != std::string::npos) {
    // Each time of the value was read by the rule above.
    const std::string value = text.substr(eq + 1);
    const size_t colon = value.find(':');
    check_seconds(std::string_view(value).substr(0, colon));
    if (colon != std::string::npos) check_seconds(std::string_view(value).substr(colon + 1));
  }
  return 0;
}
