#include "console_feed.h"

namespace ktest {

ConsoleFeed::ConsoleFeed(Engine &engine, std::function<sim::Truth(Nanos)> truth_at)
    : engine_(engine), truth_at_(std::move(truth_at)), reader_(*this) {
  // On a simulated board every byte is the test's (the run starts the
  // engine at power-on, once the board is there).
  if (truth_at_) seen_line_end_ = true;
}

void ConsoleFeed::byte(Nanos t, char c) {
  now_ = t;
  times_[offset_ % kTimes] = t;
  ++offset_;
  if (c == '\n') {
    line_done(t);
  } else if (line_.size() < kMaxLine) {
    line_ += c;
  }
  reader_.feed(std::string_view(&c, 1));
}

void ConsoleFeed::line_done(Nanos t) {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  if (!engine_.started()) {
    // A board that has just been reset: its detection lines begin the test.
    // Before the first line end only a whole detection line counts (a line
    // cut at the start could end like one).
    const std::string_view l = line_;
    const bool whole = l == console::kMotionFound || l == console::kMotionNull;
    const bool detection = l.starts_with(console::kMotionFound.substr(0, 13)) ||
                           l.starts_with(console::kPressureFound.substr(0, 15));
    if (whole || (seen_line_end_ && detection)) engine_.start(t);
  }
  seen_line_end_ = true;
  engine_.line(t, line_);
  line_.clear();
}

void ConsoleFeed::report(const console::Report &r) {
  if (!engine_.started()) {
    // The first complete report on a real board: the test starts after it.
    engine_.start(now_);
    return;
  }
  ReportEvent e;
  e.report = r;
  e.end = now_;
  e.begin = offset_ - r.begin <= kTimes ? times_[r.begin % kTimes] : now_;
  if (truth_at_) e.truth = truth_at_(e.begin);
  if (on_report) on_report(e);
  engine_.report(e);
}

}  // namespace ktest
