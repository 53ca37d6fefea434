// A value change dump (IEEE 1364 VCD) of one-bit signals, streamed to a file
// as the changes come: nanosecond timescale, absolute times, only the changes
// inside a time window written (the values at the window's start in
// $dumpvars); the first write error is kept, and told at once to whoever
// asked (on_failure), so that a run can end there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"

namespace emu {

using sim::Nanos;

class VcdWriter {
 public:
  struct Signal {
    std::string name;  // the variable's reference name
    bool initial;      // level before the first change
  };
  struct Window {
    Nanos from = 0;             // first time written
    Nanos length = UINT64_MAX;  // how long from there (UINT64_MAX: to the end)
  };

  // Creates the file; throws std::runtime_error naming it when it cannot.
  // comment goes into the header ($comment).
  VcdWriter(const std::string &path, const std::string &comment, std::vector<Signal> signals, Window window);
  ~VcdWriter();
  VcdWriter(const VcdWriter &) = delete;
  VcdWriter &operator=(const VcdWriter &) = delete;

  // Signal s takes level at time t; times never decrease (a smaller one is
  // taken as the last time written).
  void change(Nanos t, unsigned s, bool level);
  // The dump ends at time end (its last timestamp); the file is flushed and
  // closed. Returns false after a write error (error() says which).
  bool finish(Nanos end);

  bool failed() const { return !error_.empty(); }
  // Called once, at the first write error.
  void on_failure(std::function<void()> f) { on_failure_ = std::move(f); }
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }

 private:
  Nanos window_end() const;
  void open_window();  // the values at the window's start
  void timestamp(Nanos t);
  void put_value(unsigned s, bool level);
  void drain(bool all);
  void fail();

  std::string path_;
  std::FILE *file_ = nullptr;
  std::vector<Signal> signals_;
  std::vector<bool> level_;
  Window window_;
  bool opened_ = false;  // the window's start has been written
  bool closed_ = false;  // past the window's end
  Nanos last_ = 0;       // last timestamp written
  std::string buf_;
  std::string error_;
  std::function<void()> on_failure_;
};

}  // namespace emu
