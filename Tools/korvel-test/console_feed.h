// The console, byte by byte with each byte's board time, into the engine's
// events: whole lines (CR LF or LF ended, the CR dropped) and complete
// reports (read by the console-report reader), each report with its begin
// and end times and, on a simulated board, the world's truth when it began.
//
// On a real board the feed first finds its place: bytes left from before
// the run are dropped by the port, a line cut at the start is no line, and
// the test starts at the first detection line (a reset) or after the first
// complete report, whichever comes first. Nothing before that is matched.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "console_report.h"
#include "engine.h"

namespace ktest {

class ConsoleFeed : private console::Listener {
 public:
  // truth_at: the world at a past board time; empty on a real board, where
  // the feed finds its place and starts the engine itself (a simulated
  // board's run starts it at power-on).
  ConsoleFeed(Engine &engine, std::function<sim::Truth(Nanos)> truth_at);
  void byte(Nanos t, char c);
  // Each complete report as the engine saw it (artifacts).
  std::function<void(const ReportEvent &)> on_report;

 private:
  void detection(console::Sensor, bool) override {}
  void report(const console::Report &r) override;
  void line_done(Nanos t);

  Engine &engine_;
  std::function<sim::Truth(Nanos)> truth_at_;
  console::Reader reader_;
  // Board time of the last bytes by stream offset: a report's first byte is
  // known only once its separator line is through.
  static constexpr std::size_t kTimes = 1024;
  std::array<Nanos, kTimes> times_{};
  uint64_t offset_ = 0;
  Nanos now_ = 0;
  std::string line_;
  static constexpr std::size_t kMaxLine = 4096;  // longer lines are cut here
  bool seen_line_end_ = false;                   // the current line began with its first byte
};

}  // namespace ktest
