// Running the firmware on the host: korvel_main() over a simulated board, in
// virtual time, until a report limit, a time limit, the firmware's error stop
// or an interrupt from the user ends it. The firmware's endless loop ends by a
// host::Stop thrown from inside the HAL (HAL_Delay, time advance, __NOP with
// interrupts masked), caught here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "host_state.h"

namespace host {

enum class EndReason : uint8_t {
  ReportLimit,  // max_reports reports were complete; ended at the HAL_Delay after the last one
  TimeLimit,    // max_time of simulated time has passed
  ErrorStop,    // the firmware entered its error stop (__NOP with interrupts masked)
  Interrupted,  // interrupt() was called (Ctrl-C)
  Stalled,      // a report limit was set but no report completed for run::kReportStallLimit
};
const char *to_string(EndReason reason);

// One report on the console: when its first byte left and when its last line
// ended, and the truth of the world when it began.
struct ReportMark {
  sim::Nanos start = 0;
  sim::Nanos end = 0;
  sim::Truth truth{};
};

struct RunOptions {
  sim::BoardConfig board;                                // scenario, seed, faults
  uint64_t max_reports = 0;                              // 0: no report limit
  sim::Nanos max_time = 0;                               // 0: no time limit
  bool pace = false;                                     // hold virtual time to the wall clock
  bool keep_console = true;                              // collect the console bytes in RunResult::console
  bool keep_marks = true;                                // collect every report's mark in RunResult::marks
  std::function<void(char)> console;                     // every console byte as it leaves the transmitter
  std::function<void(const sim::BusEvent &)> trace;      // every bus event
  std::function<void(sim::BusEvent &)> answer_override;  // lets a caller decide the chips' answers
  std::function<void(const ReportMark &)> on_report;     // each completed report
  std::function<void(sim::Board &)> on_start;            // the fresh board, before the firmware starts
  std::function<void(sim::Nanos)> on_busy_gave_up;       // an I2C transfer gave up on a busy bus (HAL_BUSY), when
  // Disturbances a caller injects while the firmware runs (the robustness
  // sweep), each asked as the HAL meets its occasion; 0 means none.
  std::function<sim::Nanos()> bus_hold;       // each I2C transfer: a line held low this long from its start
  std::function<sim::Nanos()> clock_stretch;  // each START and byte: the target stretches the clock this long
  std::function<sim::Nanos()> console_stall;  // each console byte: the transmitter stays full this long first
};

struct RunResult {
  EndReason reason = EndReason::TimeLimit;
  std::string message;                   // why it ended, one line
  std::string console;                   // the console bytes (if keep_console)
  sim::Nanos sim_time = 0;               // simulated time at the end
  uint64_t reports = 0;                  // completed reports
  std::vector<ReportMark> marks;         // one per completed report (if keep_marks)
  BoardState board;                      // the board set-up as recorded
  std::vector<std::string> diagnostics;  // what the chips would not honour or the models do not cover
};

// Runs the firmware from reset. Throws std::runtime_error if the board cannot
// be built (a bad scenario file) and std::invalid_argument for options that
// would never end (no limit and no pacing).
//
// Every run (and every Session) first puts the firmware's statics back to
// their power-on state (firmware_state.ld gathers them), so runs in one
// process are independent: same options, same bytes.
RunResult run(const RunOptions &options);

// Ends the current run at the next advance of virtual time (safe to call from
// a signal handler).
void interrupt();

// Thrown inside the HAL to end a run; run() catches it.
struct Stop {
  EndReason reason;
  std::string message;
};

// A host platform over a fresh board without running the firmware: tests call
// the HAL operations directly. One at a time; run() makes its own.
class Session {
 public:
  explicit Session(const RunOptions &options);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  sim::Board &board();
  const BoardState &state() const;
  const std::string &console() const;
  sim::Nanos now() const;
  uint64_t reports() const;
  const std::vector<ReportMark> &marks() const;
};

}  // namespace host
