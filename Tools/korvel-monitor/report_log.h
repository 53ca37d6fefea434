// What the monitor has seen of a board: the reports with their receive times,
// the detection lines and the reader's counts. Fed by the console reader on the
// reading thread, read by the outputs and the web page's threads.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "console_report.h"

namespace monitor {

// Reports an averaged value needs before it leaves the firmware's start-up
// ramp: its eight-sample moving averages start from zero. Altitude is
// averaged twice (from the averaged pressure), so it needs twice as many.
inline constexpr uint64_t kSettleReports = 8;
inline constexpr uint64_t kAltitudeSettleReports = 16;

struct Received {
  console::Report report;
  uint64_t number = 0;  // 1 for the first report the monitor read
  double time_s = 0;    // receive time, seconds since the monitor started
  double period_s = 0;  // since the previous report of the same run of the board; 0 if none
  // Reports since the last detection lines, 1 for the first after them; 0 when
  // no detection lines have been seen (the monitor joined mid-stream).
  uint64_t since_reset = 0;

  // True when the averages holding the values have filled (or when the
  // monitor joined mid-stream and cannot tell).
  bool settled(uint64_t reports = kSettleReports) const { return since_reset == 0 || since_reset > reports; }
};

// Everything the check and the page need, copied out under the lock.
struct Snapshot {
  std::deque<Received> window;                       // the latest reports, oldest first
  std::optional<bool> motion_found, pressure_found;  // the last detection lines
  uint64_t resets = 0;                               // board resets seen after reports had begun
  console::Counts counts;
  double now_s = 0;         // the receive clock when the snapshot was taken
  double last_data_s = -1;  // receive time of the last byte; -1: none yet
};

class ReportLog : public console::Listener {
 public:
  // keep_s: reports older than this (receive time) leave the window; at most
  // max_reports stay, so memory does not grow with the run's length.
  ReportLog(double keep_s, size_t max_reports) : keep_s_(keep_s), max_reports_(max_reports) {}

  // Feeds bytes received at time_s (seconds since the monitor started).
  void feed(std::string_view bytes, double time_s);
  // Called for each new report, on the feeding thread, outside the lock.
  void on_report(std::function<void(const Received &)> f) { on_report_ = std::move(f); }
  void on_detection(std::function<void(console::Sensor, bool)> f) { on_detection_ = std::move(f); }

  // with_window false leaves the window out (for the live view, per report).
  Snapshot snapshot(double now_s, bool with_window = true) const;
  std::optional<Received> latest() const;

  void detection(console::Sensor sensor, bool found) override;
  void report(const console::Report &r) override;

 private:
  void trim();

  console::Reader reader_{*this};
  double keep_s_;
  size_t max_reports_;
  mutable std::mutex mutex_;
  std::deque<Received> window_;
  std::optional<Received> latest_;
  std::optional<bool> motion_found_, pressure_found_;
  uint64_t resets_ = 0;
  double feed_time_s_ = 0;
  double last_data_s_ = -1;
  double previous_time_s_ = -1;  // the last report's receive time in this run of the board; -1 none
  uint64_t since_reset_ = 0;
  bool seen_detection_ = false;
  uint64_t number_ = 0;
  std::function<void(const Received &)> on_report_;
  std::function<void(console::Sensor, bool)> on_detection_;
  std::deque<Received> pending_;  // reports of the current feed, announced after it
  std::deque<std::pair<console::Sensor, bool>> pending_detections_;
};

}  // namespace monitor
