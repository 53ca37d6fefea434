// The reports with their receive times, in a window bounded in time and count.
#include "report_log.h"

namespace monitor {

void ReportLog::feed(std::string_view bytes, double time_s) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    feed_time_s_ = time_s;
    if (!bytes.empty()) last_data_s_ = time_s;
    reader_.feed(bytes);
    trim();
  }
  // Listeners run outside the lock, so they may take snapshots.
  while (!pending_detections_.empty()) {
    auto [sensor, found] = pending_detections_.front();
    pending_detections_.pop_front();
    if (on_detection_) on_detection_(sensor, found);
  }
  while (!pending_.empty()) {
    Received r = std::move(pending_.front());
    pending_.pop_front();
    if (on_report_) on_report_(r);
  }
}

void ReportLog::detection(console::Sensor sensor, bool found) {
  (sensor == console::Sensor::Motion ? motion_found_ : pressure_found_) = found;
  seen_detection_ = true;
  since_reset_ = 0;
  previous_time_s_ = -1;  // a reset: the next report has no period
  if (sensor == console::Sensor::Motion && number_ > 0) ++resets_;
  pending_detections_.emplace_back(sensor, found);
}

void ReportLog::report(const console::Report &r) {
  Received rec;
  rec.report = r;
  rec.number = ++number_;
  rec.time_s = feed_time_s_;
  rec.period_s = previous_time_s_ >= 0 ? feed_time_s_ - previous_time_s_ : 0;
  previous_time_s_ = feed_time_s_;
  rec.since_reset = seen_detection_ ? ++since_reset_ : 0;
  window_.push_back(rec);
  latest_ = rec;
  pending_.push_back(rec);
}

void ReportLog::trim() {
  while (!window_.empty() && (window_.size() > max_reports_ || window_.front().time_s < feed_time_s_ - keep_s_)) {
    window_.pop_front();
  }
}

Snapshot ReportLog::snapshot(double now_s, bool with_window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot s;
  if (with_window) s.window = window_;
  s.motion_found = motion_found_;
  s.pressure_found = pressure_found_;
  s.resets = resets_;
  s.counts = reader_.counts();
  s.now_s = now_s;
  s.last_data_s = last_data_s_;
  return s;
}

std::optional<Received> ReportLog::latest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

}  // namespace monitor
