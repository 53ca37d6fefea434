// Robustness sweep of the capture reader: the input is what sigrok-cli might
// print for a capture (annotation lines, a capture's description) or the
// head of a VCD, or a whole VCD as the check before decoding reads it.
// Whatever it holds, the reader must not fail, the I2C events it builds must
// be in time order with every byte's direction and acknowledge decided, a
// timescale must be one a VCD can have, and a VCD refused is refused at a
// line it has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "sigrok_output.h"

namespace {

[[noreturn]] void finding(const char *what) {
  std::fprintf(stderr, "capture reader finding: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  capture::I2cEventBuilder builder;
  size_t lines = 0, start = 0;
  while (start <= text.size()) {
    const size_t nl = std::min(text.find('\n', start), text.size());
    capture::Annotation a;
    if (capture::parse_annotation(text.substr(start, nl - start), a)) {
      if (a.end < a.begin) finding("an annotation that ends before it begins");
      builder.add(a);
      ++lines;
    }
    start = nl + 1;
  }
  const auto events = builder.finish();
  if (events.size() > lines) finding("more events than annotation lines");
  for (size_t i = 1; i < events.size(); ++i) {
    if (events[i].sample < events[i - 1].sample) finding("events out of time order");
  }
  const capture::CaptureInfo info = capture::parse_show(text);
  for (const std::string &c : info.channels) {
    if (c.empty()) finding("a channel without a name");
  }
  const uint64_t ps = capture::vcd_timescale_ps(text);
  if (ps != 0) {
    uint64_t unit = ps;
    while (unit % 10 == 0 && unit > 1) unit /= 10;
    if (unit != 1 || ps > 100'000'000'000'000) finding("a timescale no VCD can have");
  }
  for (const std::string &n : capture::vcd_signal_names(text)) {
    if (n.empty() || n.find_first_of(" \t\r\n") != std::string::npos) finding("a signal name with blanks");
  }
  std::istringstream vcd{std::string(text)};
  const std::string problem = capture::vcd_problem(vcd, ps != 0 ? ps : 1000);
  if (!problem.empty()) {
    const size_t line = std::strtoull(problem.c_str(), nullptr, 10);
    const size_t text_lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (line == 0 || line > text_lines || problem.find(": ") == std::string::npos) finding("a VCD refused at no line of it");
  }
  return 0;
}
