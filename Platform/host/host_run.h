// Running the firmware on the host: korvel_main() over a simulated board, in
// virtual time, until a report limit, a time limit, the firmware's error stop
// or an interrupt from the user ends it (run.h: the end reasons, limits and
// observers every board shares; host_board.h: this board behind run::Board).
// The firmware's endless loop ends by a host::Stop thrown from inside the HAL
// (HAL_Delay, time advance, __NOP with interrupts masked), caught here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board.h"
#include "host_state.h"
#include "run.h"

namespace host {

// A run of the firmware on the host: the run's setup (run.h: the world,
// limits, observers and actions) and what only the host build offers.
struct RunOptions : run::Setup {
  bool keep_console = true;                         // collect the console bytes in RunResult::console
  bool keep_marks = true;                           // collect every report's mark in RunResult::marks
  std::function<void(sim::Board &)> on_start;       // the fresh board, before the firmware starts
  std::function<void(sim::Nanos)> on_busy_gave_up;  // an I2C transfer gave up on a busy bus (HAL_BUSY), when
  // Disturbances a caller injects while the firmware runs (the robustness
  // sweep), each asked as the HAL meets its occasion; 0 means none.
  std::function<sim::Nanos()> bus_hold;       // each I2C transfer: a line held low this long from its start
  std::function<sim::Nanos()> clock_stretch;  // each START and byte: the target stretches the clock this long
  std::function<sim::Nanos()> console_stall;  // each console byte: the transmitter stays full this long first
};

// How a run ended (run::End: the reason and a line saying why) and what it left.
struct RunResult : run::End {
  std::string console;                   // the console bytes (if keep_console)
  sim::Nanos sim_time = 0;               // simulated time at the end
  uint64_t reports = 0;                  // completed reports
  std::vector<run::ReportMark> marks;    // one per completed report (if keep_marks)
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
  run::EndReason reason;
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
  const std::vector<run::ReportMark> &marks() const;
};

}  // namespace host
