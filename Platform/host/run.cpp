// The host microcontroller (virtual time, tick, console, pacing) and the run loop
// around the firmware's main.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "i2c.h"
#include "mcu.h"
#include "report_text.h"
#include "stm32f1xx_it.h"
#include "usart.h"

int korvel_main(void);  // the firmware's main, renamed at compile time

extern "C" {
// Bounds of the firmware's writable data, set by firmware_state.ld; absent
// (null) in a program linked without it.
extern char korvel_firmware_state_start[] __attribute__((weak));
extern char korvel_firmware_state_end[] __attribute__((weak));
}

namespace host {
namespace detail {

Mcu *g_mcu = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

void no_mcu() { throw std::logic_error("host HAL used outside a host::Session or host::run"); }

namespace {

// Byte by byte through volatile: the region also holds the address
// sanitizer's red zones around the firmware's globals, which a checked copy
// would refuse.
__attribute__((no_sanitize("address"))) void copy_state(volatile char *dst, const volatile char *src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = src[i];
}

// Puts the firmware's statics back to what they held before its first run in
// this process: its power-on state, so that every run starts like a reset.
void restore_firmware_state() {
  static std::vector<char> power_on;
  char *start = korvel_firmware_state_start;
  char *end = korvel_firmware_state_end;
  if (start == nullptr || end == nullptr || end <= start) return;
  size_t n = static_cast<size_t>(end - start);
  if (power_on.empty()) {
    power_on.resize(n);
    copy_state(power_on.data(), start, n);
  } else {
    copy_state(start, power_on.data(), n);
  }
}

}  // namespace

Mcu::Mcu(const RunOptions &opts) : board(opts.board), options(opts), watch_(opts.limits) {
  if (g_mcu != nullptr) throw std::logic_error("one host microcontroller at a time");
  restore_firmware_state();
  if (options.observe.bus) board.set_trace(options.observe.bus);
  if (options.observe.answer) board.set_answer_override(options.observe.answer);
  wall_start_ = std::chrono::steady_clock::now();
  sim_start_ = board.now();
  if (options.limits.time != 0) time_limit_ = options.limits.time;
  actions_ = options.actions;
  std::stable_sort(actions_.begin(), actions_.end(),
                   [](const run::Action &a, const run::Action &b) { return a.at < b.at; });
  if (!actions_.empty()) next_action_ = actions_.front().at;
  g_interrupted = 0;
  // Power-on state of what the firmware sees of the core.
  uwTick = 0;
  SystemCoreClock = stm32::HSI_HZ;
  // The firmware's peripheral handles start in reset state, as after power-on.
  std::memset(static_cast<void *>(&hi2c1), 0, sizeof hi2c1);
  std::memset(static_cast<void *>(&huart2), 0, sizeof huart2);
  g_mcu = this;
}

Mcu::~Mcu() { g_mcu = nullptr; }

void Mcu::stop(run::EndReason reason, std::string message) { throw Stop{reason, std::move(message)}; }

void Mcu::fire_tick(sim::Nanos at) {
  if (state.irq_masked) {
    tick_pending_ = true;  // taken when interrupts are unmasked again
    return;
  }
  board.advance_to(at);
  SysTick_Handler();
}

void Mcu::advance_to_slowly(sim::Nanos t) {
  if (g_interrupted != 0) stop(run::EndReason::Interrupted, "interrupted");
  if (watch_.stalled_at(t)) stop(run::EndReason::Stalled, run::stall_message());
  bool limit = options.limits.time != 0 && t > options.limits.time;
  if (limit) t = options.limits.time;
  // Ticks and actions in time order; at the same time the tick first.
  while (next_tick_ <= t || next_action_ <= t) {
    if (next_action_ < next_tick_) {
      board.advance_to(next_action_);
      take_action();
      continue;
    }
    sim::Nanos at = next_tick_;
    next_tick_ += kTickPeriod;
    fire_tick(at);
  }
  board.advance_to(t);
  if (options.limits.pace) pace();
  if (limit) stop(run::EndReason::TimeLimit, "time limit reached");
}

void Mcu::take_action() {
  const run::Action &a = actions_[next_action_index_++];
  next_action_ = next_action_index_ < actions_.size() ? actions_[next_action_index_].at : kNever;
  if (a.act) a.act(board);
}

void Mcu::advance_to_next_tick() {
  if (next_tick_ == kNever) stop(run::EndReason::ErrorStop, "waiting for a tick that is not armed");
  advance_to(next_tick_);
}

void Mcu::arm_systick(uint32_t load) {
  // Writing VAL restarts the count: the first tick comes one period later.
  state.systick_armed = true;
  state.systick_load = load;
  next_tick_ = board.now() + kTickPeriod;
}

void Mcu::set_irq_masked(bool masked) {
  state.irq_masked = masked;
  if (!masked && tick_pending_) {
    tick_pending_ = false;
    SysTick_Handler();
  }
}

void Mcu::pace() {
  using namespace std::chrono;
  auto target = wall_start_ + nanoseconds(board.now() - sim_start_);
  if (target > steady_clock::now() + milliseconds(1)) std::this_thread::sleep_until(target);
}

void Mcu::record(std::string name, std::string detail) {
  state.calls.push_back(SetupCall{std::move(name), std::move(detail), board.now()});
}

void Mcu::check_report_limit() {
  if (watch_.report_limit_reached()) stop(run::EndReason::ReportLimit, "report limit reached");
}

void Mcu::end_report() {
  const run::ReportMark &mark = watch_.ended(board.now());
  if (options.keep_marks) marks.push_back(mark);
  if (options.observe.report) options.observe.report(mark);
}

}  // namespace detail

void interrupt() { detail::g_interrupted = 1; }

RunResult run(const RunOptions &options) {
  if (options.limits.reports == 0 && options.limits.time == 0 && !options.limits.pace)
    throw std::invalid_argument("a run needs a report limit, a time limit or real-time pacing");
  detail::Mcu m(options);
  if (options.on_start) options.on_start(m.board);
  RunResult result;
  try {
    korvel_main();
    result.reason = run::EndReason::ErrorStop;
    result.message = "the firmware's main returned";
  } catch (const Stop &s) {
    result.reason = s.reason;
    result.message = s.message;
  }
  result.console = std::move(m.console);
  result.sim_time = m.now();
  result.reports = m.reports();
  result.marks = std::move(m.marks);
  result.board = std::move(m.state);
  result.diagnostics = m.board.diagnostics().notes();
  return result;
}

// Session keeps its microcontroller in the global slot; its members only forward.
Session::Session(const RunOptions &options) { (void)new detail::Mcu(options); }
Session::~Session() { delete detail::g_mcu; }
sim::Board &Session::board() { return detail::mcu().board; }
const BoardState &Session::state() const { return detail::mcu().state; }
const std::string &Session::console() const { return detail::mcu().console; }
sim::Nanos Session::now() const { return detail::mcu().now(); }
uint64_t Session::reports() const { return detail::mcu().reports(); }
const std::vector<run::ReportMark> &Session::marks() const { return detail::mcu().marks; }

}  // namespace host
