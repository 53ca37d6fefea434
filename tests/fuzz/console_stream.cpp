// Robustness sweep of the console reader: any bytes, split into pieces at
// fuzzer-chosen places, through the byte-stream reader, the whole-text parser
// and the board check built on them. The reader must never read past its
// buffers, must find the same reports however the stream is split, and every
// report it gives must keep the firmware's ranges (16-bit counts, offsets
// inside the stream).
//
// Input: the first byte sets the piece length (1 to 256 bytes), the rest is
// the console stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "board_check.h"
#include "console_report.h"
#include "report_log.h"

namespace {

struct Keep : console::Listener {
  std::vector<console::Report> reports;
  uint64_t detections = 0;
  void detection(console::Sensor, bool) override { ++detections; }
  void report(const console::Report &r) override { reports.push_back(r); }
};

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);

  Keep pieces;
  console::Reader reader(pieces);
  monitor::ReportLog log(10, 64);
  double t = 0;
  for (size_t at = 0; at < stream.size(); at += piece) {
    std::string_view part = stream.substr(at, piece);
    reader.feed(part);
    log.feed(part, t);
    t += 0.05;
  }

  console::Parsed whole = console::parse(stream);
  require(whole.reports.size() == pieces.reports.size());
  require(whole.malformed == reader.counts().malformed);
  for (size_t i = 0; i < pieces.reports.size(); ++i) {
    const console::Report &r = pieces.reports[i];
    require(r.begin < r.end && r.end <= stream.size());
    require(whole.reports[i].begin == r.begin && whole.reports[i].end == r.end);
    require(whole.reports[i].text == stream.substr(r.begin, r.end - r.begin));
    for (const auto *axes : {&r.accel, &r.gyro, &r.magn})
      for (long v : *axes) require(v >= -32768 && v <= 32767);
  }

  monitor::Snapshot s = log.snapshot(t);
  require(s.window.size() <= 64);
  for (bool timed : {true, false}) (void)monitor::format_check(monitor::check_board(s, timed, t));
  return 0;
}
