// A real board behind the run interface (run_board.h), read through its
// console (source.h): console bytes and reports, in wall-clock time from the
// start of the run. It has no world to choose, no truth, no faults and no bus
// to watch: can() says so, and run() refuses a setup that asks for them
// (run::Unavailable). Board time is the time since the run began; the report
// and time limits and the stall rule apply to it as on any board; pacing is
// what a real board always does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "run_board.h"
#include "source.h"

namespace serial {

class SerialBoard : public run::Board {
 public:
  // read_timeout_ms: how long one read waits, so how soon interrupt() and
  // the limits are noticed.
  explicit SerialBoard(std::unique_ptr<Source> source, int read_timeout_ms = 100);

  std::string name() const override { return "serial board"; }
  bool can(run::Capability) const override { return false; }
  // Reads until a limit, interrupt() or the console's end (SourceEnded). A
  // report limit ends the run at the line feed that completes the report:
  // bytes after it in the same read are not shown.
  run::End run(const run::Setup &setup) override;
  void interrupt() override { interrupted_ = true; }
  run::Nanos now() const override;
  uint64_t reports() const override { return reports_; }

  // Called before each read, and after each with the bytes it gave (none
  // after a time-out) and their receive time: the program's own work between
  // reads (a page to serve, outputs to flush).
  std::function<void()> before_read;
  std::function<void(std::string_view bytes, run::Nanos at)> after_read;

  const Source &source() const { return *source_; }

 private:
  std::unique_ptr<Source> source_;
  int read_timeout_ms_;
  std::atomic<bool> interrupted_{false};
  std::chrono::steady_clock::time_point start_{};
  bool started_ = false;
  run::Nanos end_time_ = 0;
  uint64_t reports_ = 0;
};

}  // namespace serial
