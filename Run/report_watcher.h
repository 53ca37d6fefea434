// The one report watcher: where each report begins and ends in the console
// bytes, the report limit and the stall deadline, for every board. A report
// begins at the '/' of its separator line and ends with the line feed after
// its last label (report_text.h); its mark has the board times of both and,
// on a simulated board, the world's truth when it began.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "report_text.h"
#include "run.h"

namespace run {

class ReportWatcher {
 public:
  enum class Step : uint8_t { None, Began, Ended };

  explicit ReportWatcher(const Limits &limits) : limits_(limits), stall_deadline_(run::stall_deadline(limits, 0)) {}

  // One console byte, in order; Began and Ended say that the caller is to
  // call began() or ended() with the byte's board time.
  Step byte(char c) {
    static constexpr std::string_view kLast = kReportLastLabel;
    static constexpr char kFirst = kReportSeparator[3];  // the separator's '/'
    static_assert(kFirst == '/');
    if (!in_report_) {
      if (c != kFirst) return Step::None;
      in_report_ = true;
      seen_last_label_ = false;
      match_ = 0;
      return Step::Began;
    }
    if (seen_last_label_) {
      if (c != '\n') return Step::None;
      in_report_ = false;
      return Step::Ended;
    }
    if (c == kLast[match_]) {
      if (++match_ == kLast.size()) seen_last_label_ = true;
    } else {
      match_ = (c == kLast[0]) ? 1 : 0;
    }
    return Step::None;
  }

  // The report that began at now, with the world's truth then (none on a real board).
  void began(Nanos now, std::optional<sim::Truth> truth) { current_ = ReportMark{now, 0, truth}; }

  // The report that ended at now: counted; the stall deadline moves on.
  const ReportMark &ended(Nanos now) {
    current_.end = now;
    ++reports_;
    last_end_ = now;
    stall_deadline_ = run::stall_deadline(limits_, last_end_);
    return current_;
  }

  // A report under way is not counted (the board was reset, the console
  // starts again).
  void drop_report() { in_report_ = false; }

  uint64_t reports() const { return reports_; }
  Nanos last_report_end() const { return last_end_; }  // or power-on (0)
  // The report limit is reached.
  bool report_limit_reached() const { return limits_.reports != 0 && reports_ >= limits_.reports; }
  // The board time after which the run is stalled (run_limits.h); never without a report limit.
  Nanos stall_deadline() const { return stall_deadline_; }
  bool stalled_at(Nanos t) const { return t > stall_deadline_; }

 private:
  Limits limits_;
  bool in_report_ = false;
  bool seen_last_label_ = false;
  size_t match_ = 0;
  ReportMark current_{};
  uint64_t reports_ = 0;
  Nanos last_end_ = 0;
  Nanos stall_deadline_;
};

}  // namespace run
