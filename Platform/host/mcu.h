// The microcontroller around the firmware on the host: virtual time over one
// simulated board, the SysTick, the console and the record of the board
// set-up. The HAL's peripheral files (hal_*.cpp) and the run loop (run.cpp)
// share it; nothing outside the platform includes this header.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "host_run.h"
#include "host_state.h"
#include "i2c_timing.h"
#include "report_watcher.h"

namespace host::detail {

inline constexpr sim::Nanos kNever = UINT64_MAX;
inline constexpr sim::Nanos kTickPeriod = sim::kNsPerMs;
// One instruction at 72 MHz: what an idle __NOP costs.
inline constexpr sim::Nanos kNopTime = 14;

extern volatile std::sig_atomic_t g_interrupted;

class Mcu {
 public:
  explicit Mcu(const RunOptions &options);
  ~Mcu();
  Mcu(const Mcu &) = delete;
  Mcu &operator=(const Mcu &) = delete;

  sim::Board board;
  RunOptions options;
  BoardState state;
  std::string console;
  std::vector<run::ReportMark> marks;
  uint64_t uart_carry = 0;  // ns fraction of the console's frames so far, in units of 1/baud
  // The UART last transmitted on and its setting in state.uart (whose
  // entries stay where they are), so that a byte costs no lookup.
  uintptr_t last_uart = 0;
  const UartSetting *last_uart_setting = nullptr;
  // The same for I2C, with the bus timing that setting gives; HAL_I2C_Init
  // drops it.
  uintptr_t last_i2c = 0;
  const I2cSetting *last_i2c_setting = nullptr;
  sim::I2cTiming last_i2c_timing{};
  sim::Nanos bus_held_until = 0;  // a line held low by RunOptions::bus_hold until then

  sim::Nanos now() const { return board.now(); }
  // Moves virtual time forward, firing the tick at every millisecond boundary
  // it crosses; throws Stop at the time limit or on interrupt().
  void advance(sim::Nanos dt) { advance_to(board.now() + dt); }
  void advance_to(sim::Nanos t) {
    // Most steps (a console byte, a bus byte) cross no tick, limit or stall
    // deadline: only the board's time moves.
    if (t < next_tick_ && t < next_action_ && t <= time_limit_ && t <= watch_.stall_deadline() &&
        !options.limits.pace && g_interrupted == 0) {
      board.advance_to(t);
      return;
    }
    advance_to_slowly(t);
  }
  // Whether the tick fires: armed, and interrupts not masked.
  bool tick_running() const { return next_tick_ != kNever && !state.irq_masked; }
  // Moves to the next millisecond boundary (a tick, if interrupts allow).
  void advance_to_next_tick();

  // Waits, as a HAL flag wait does, until ready() or until more than timeout_ms
  // ticks have passed since start_tick; polls every step (0: every tick).
  template <class Ready>
  bool wait_until(Ready ready, uint32_t start_tick, uint32_t timeout_ms, sim::Nanos step);

  void arm_systick(uint32_t load);
  void set_irq_masked(bool masked);
  void console_byte(uint8_t byte) {
    const char c = static_cast<char>(byte);
    if (options.keep_console) console.push_back(c);
    if (options.observe.console) options.observe.console(c);
    switch (watch_.byte(c)) {
      case run::ReportWatcher::Step::None: return;
      case run::ReportWatcher::Step::Began: watch_.began(board.now(), board.truth()); return;
      case run::ReportWatcher::Step::Ended: end_report(); return;
    }
  }
  uint64_t reports() const { return watch_.reports(); }
  void record(std::string name, std::string detail = {});
  // A set-up step the chip would not honour, in the board's diagnostics.
  void anomaly(const std::string &text) { board.diagnostics().note(text); }
  // The report limit is checked where the firmware waits after a report.
  void check_report_limit();

 private:
  void advance_to_slowly(sim::Nanos t);
  void end_report();
  void take_action();
  void fire_tick(sim::Nanos at);
  void pace();
  [[noreturn]] void stop(run::EndReason reason, std::string message);

  sim::Nanos next_tick_ = kNever;
  bool tick_pending_ = false;
  run::ReportWatcher watch_;
  // The time limit (kNever where none applies): the latest time a step may
  // reach without a check, with the stall deadline (watch_).
  sim::Nanos time_limit_ = kNever;
  // The setup's actions in time order, and the time of the next one.
  std::vector<run::Action> actions_;
  size_t next_action_index_ = 0;
  sim::Nanos next_action_ = kNever;
  // Pacing
  std::chrono::steady_clock::time_point wall_start_;
  sim::Nanos sim_start_ = 0;
};

extern Mcu *g_mcu;
[[noreturn]] void no_mcu();
inline Mcu &mcu() {
  if (g_mcu == nullptr) no_mcu();
  return *g_mcu;
}

template <class Ready>
bool Mcu::wait_until(Ready ready, uint32_t start_tick, uint32_t timeout_ms, sim::Nanos step) {
  for (;;) {
    if (ready()) return true;
    if (static_cast<uint32_t>(uwTick - start_tick) > timeout_ms) return false;
    if (!tick_running()) stop(run::EndReason::ErrorStop, "a time-out wait with the tick stopped would never end");
    if (step == 0) {
      advance_to_next_tick();
    } else {
      advance(step);
    }
  }
}

}  // namespace host::detail
