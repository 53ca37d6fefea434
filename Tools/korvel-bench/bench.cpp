// korvel-bench: how fast the host build runs the still board, what one
// report cycle costs, all of it and the simulated board alone, and the peak
// memory of korvel-sim and korvel-emu after short and long runs (the same
// within a few MB: nothing grows with the length of a run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "host_run.h"
#include "outputs.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a program with its standard output on the null device; its peak
// resident memory in MiB, or a negative number if it did not end well.
double peak_memory_mib(std::vector<std::string> args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), nullptr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void memory_after(const char *program, const std::vector<std::string> &args, const char *short_run,
                  const std::string &short_seconds, const char *long_run, const std::string &long_seconds) {
  std::vector<std::string> a = args;
  a.insert(a.end(), {"--seconds", short_seconds});
  const double first = peak_memory_mib(a);
  a = args;
  a.insert(a.end(), {"--seconds", long_seconds});
  const double second = peak_memory_mib(a);
  std::printf("%s peak memory: %.1f MiB after %s, %.1f MiB after %s simulated\n", program, first, short_run, second,
              long_run);
}

}  // namespace

int main() {
  // Long enough (about a third of a second a run) that a shared machine's
  // moments of load do not decide the figure.
  constexpr double kSimSeconds = 3000;
  constexpr int kRepeats = 5;

  // 1. The firmware on the still board as korvel-sim --fast runs it, its
  //    console written the way korvel-sim writes it, to the null device
  //    instead of a terminal.
  cli::Output null_out("/dev/null", "console");
  double best = 1e300;
  host::RunResult last;
  for (int i = 0; i < kRepeats; ++i) {
    host::RunOptions o;
    o.limits.time = static_cast<sim::Nanos>(kSimSeconds * 1e9);
    o.keep_console = false;
    o.observe.console = [&null_out](char c) { null_out.put(c); };
    auto t0 = Clock::now();
    last = host::run(o);
    best = std::min(best, seconds_since(t0));
  }
  std::printf(
      "host build, still board, --fast: %.0f s simulated in %.3f s wall (best of %d): "
      "%.0f simulated seconds per second (goal: 10000)\n",
      kSimSeconds, best, kRepeats, kSimSeconds / best);
  std::printf("one report cycle (%.1f ms simulated): %.1f us wall for firmware, host HAL and board (%llu cycles)\n",
              kSimSeconds * 1e3 / static_cast<double>(last.reports), best * 1e6 / static_cast<double>(last.reports),
              static_cast<unsigned long long>(last.reports));

  // 2. The board alone: replay one cycle's bus events, at their times.
  std::vector<sim::BusEvent> events;
  host::RunOptions o;
  o.limits.reports = 12;
  o.observe.bus = [&](const sim::BusEvent &e) { events.push_back(e); };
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
  null_out.close();

  // 3. Memory over long runs: korvel-sim a simulated day and a week with
  //    --csv (the rows streamed), korvel-emu a minute and ten.
  memory_after("korvel-sim --fast --csv", {KORVEL_SIM_PATH, "--fast", "--csv", "/dev/null"}, "a day", "86400", "a week",
               "604800");
  memory_after("korvel-emu --fast", {KORVEL_EMU_PATH, KORVEL_ELF_PATH, "--fast", "--quiet"}, "1 min", "60", "10 min",
               "600");
  return 0;
}
