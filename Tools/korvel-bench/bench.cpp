// korvel-bench: how fast the host build runs the still board, and what one
// report cycle costs, all of it and the simulated board alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "board.h"
#include "host_run.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  constexpr double kSimSeconds = 600;
  constexpr int kRepeats = 3;

  // 1. The firmware on the still board as korvel-sim --fast runs it, its
  //    console written to the null device instead of a terminal.
  std::FILE *null_out = std::fopen("/dev/null", "w");
  double best = 1e300;
  host::RunResult last;
  for (int i = 0; i < kRepeats; ++i) {
    host::RunOptions o;
    o.max_time = static_cast<sim::Nanos>(kSimSeconds * 1e9);
    o.keep_console = false;
    if (null_out != nullptr) o.console = [null_out](char c) { std::fputc(static_cast<unsigned char>(c), null_out); };
    auto t0 = Clock::now();
    last = host::run(o);
    best = std::min(best, seconds_since(t0));
  }
  std::printf("host build, still board, --fast: %.0f s simulated in %.3f s wall (best of %d): "
              "%.0f simulated seconds per second (goal: 10000)\n",
              kSimSeconds, best, kRepeats, kSimSeconds / best);
  std::printf("one report cycle (%.1f ms simulated): %.1f us wall for firmware, host HAL and board (%llu cycles)\n",
              kSimSeconds * 1e3 / static_cast<double>(last.reports), best * 1e6 / static_cast<double>(last.reports),
              static_cast<unsigned long long>(last.reports));

  // 2. The board alone: replay one cycle's bus events, at their times.
  std::vector<sim::BusEvent> events;
  host::RunOptions o;
  o.max_reports = 12;
  o.trace = [&](const sim::BusEvent &e) { events.push_back(e); };
  host::RunResult r = host::run(o);
  const sim::Nanos from = r.marks[10].end, to = r.marks[11].end;
  std::vector<sim::BusEvent> cycle;
  for (const auto &e : events)
    if (e.time > from && e.time <= to) cycle.push_back(e);
  size_t transfers = static_cast<size_t>(std::count_if(
      cycle.begin(), cycle.end(), [](const sim::BusEvent &e) { return e.kind == sim::BusEvent::Kind::Stop; }));
  sim::Board board(sim::BoardConfig{});
  board.advance(from);
  constexpr int kCycles = 20000;
  sim::Nanos period = to - from;
  auto t0 = Clock::now();
  for (int c = 0; c < kCycles; ++c) {
    sim::Nanos base = from + static_cast<sim::Nanos>(c) * period;
    for (const auto &e : cycle) {
      sim::Nanos at = base + (e.time - from);
      board.advance_to(at);
      switch (e.kind) {
        case sim::BusEvent::Kind::Start: (void)board.start(e.addr7, e.byte != 0); break;
        case sim::BusEvent::Kind::Write: (void)board.write(e.byte); break;
        case sim::BusEvent::Kind::Read: (void)board.read(e.ack); break;
        case sim::BusEvent::Kind::Stop: board.stop(); break;
        default: break;
      }
    }
  }
  double wall = seconds_since(t0);
  std::printf("simulated board alone: %.2f us per cycle (%zu transfers, %zu bus events, replayed %d times)\n",
              wall * 1e6 / kCycles, transfers, cycle.size(), kCycles);
  if (null_out != nullptr) std::fclose(null_out);
  return 0;
}
