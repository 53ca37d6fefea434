#include "serial_board.h"

#include "report_watcher.h"

namespace serial {

SerialBoard::SerialBoard(std::unique_ptr<Source> source, int read_timeout_ms)
    : source_(std::move(source)), read_timeout_ms_(read_timeout_ms) {}

run::Nanos SerialBoard::now() const {
  if (!started_) return end_time_;
  return static_cast<run::Nanos>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
}

run::End SerialBoard::run(const run::Setup &setup) {
  run::require_capabilities(*this, setup);
  const run::Limits &limits = setup.limits;
  const run::Observers &observe = setup.observe;
  run::ReportWatcher watch(limits);
  start_ = std::chrono::steady_clock::now();
  started_ = true;
  reports_ = 0;
  const auto end = [this](run::EndReason reason, std::string message) {
    end_time_ = now();
    started_ = false;
    return run::End{reason, std::move(message)};
  };
  char buffer[4096];
  for (;;) {
    if (interrupted_) return end(run::EndReason::Interrupted, "interrupted");
    const run::Nanos t = now();
    if (limits.time != 0 && t >= limits.time) return end(run::EndReason::TimeLimit, "time limit reached");
    if (watch.stalled_at(t)) return end(run::EndReason::Stalled, run::stall_message());
    if (before_read) before_read();
    const long n = source_->read(buffer, sizeof buffer, read_timeout_ms_);
    if (n < 0) return end(run::EndReason::SourceEnded, "the console ended");
    const run::Nanos at = now();
    const std::string_view bytes(buffer, static_cast<size_t>(n));
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (observe.console) observe.console(c);
      switch (watch.byte(c)) {
        case run::ReportWatcher::Step::None: break;
        case run::ReportWatcher::Step::Began: watch.began(at, std::nullopt); break;
        case run::ReportWatcher::Step::Ended: {
          const run::ReportMark &mark = watch.ended(at);
          reports_ = watch.reports();
          if (observe.report) observe.report(mark);
          if (watch.report_limit_reached()) {
            if (after_read) after_read(bytes.substr(0, i + 1), at);
            return end(run::EndReason::ReportLimit, "report limit reached");
          }
          break;
        }
      }
    }
    if (after_read) after_read(bytes, at);
  }
}

}  // namespace serial
