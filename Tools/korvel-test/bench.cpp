// make bench: korvel-test's speed. One test of 60 s board time on the host
// build, in this process (the median of several); then the board test files
// through the program, files per second on one core and on all, on the host
// build and the emulated board.
//
// Usage: korvel-test-bench KORVEL_TEST ELF FILE...
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board_run.h"
#include "test_file.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs the program with its output to /dev/null; its status.
int run_quietly(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s KORVEL_TEST ELF FILE...\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1], elf = argv[2];
  const std::vector<std::string> files(argv + 3, argv + argc);

  // One test of 60 s board time: a steady board checked against the truth.
  const std::vector<ktest::Test> tests = ktest::parse_tests(
      "name: a minute on the still board\ntimeout: 70s\nsteps:\n  - wait-reports: 20\n"
      "  - expect-truth: {roll: 1, pitch: 1, pressure: 0.2, for: 56s}\n",
      "bench.yaml");
  std::vector<double> times;
  ktest::Nanos board = 0;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    const ktest::Outcome o = ktest::run_test(tests[0], 1, ktest::BoardSetup{});
    times.push_back(seconds_since(start));
    board = o.board_time;
    if (o.verdict != ktest::Verdict::Pass) {
      std::fprintf(stderr, "korvel-test-bench: the minute's test did not pass\n");
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("korvel-test: a test of %.1f s board time on the host build: %.2f ms (median of %zu)\n",
              static_cast<double>(board) / 1e9, times[times.size() / 2] * 1e3, times.size());

  // The files, repeated so that each measurement lasts long enough to time.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (const char *where : {"host", "emulator"}) {
    const int repeat = std::string(where) == "host" ? 40 : 4;
    double one_core = 0;
    for (const unsigned jobs : {1u, cores}) {
      std::vector<std::string> args{program, "--board", where, "--elf", elf, "-j", std::to_string(jobs)};
      for (int r = 0; r < repeat; ++r) args.insert(args.end(), files.begin(), files.end());
      const auto start = Clock::now();
      const int status = run_quietly(args);
      const double wall = seconds_since(start);
      if (status != 0) {
        std::fprintf(stderr, "korvel-test-bench: korvel-test on the %s board ended with %d\n", where, status);
        return 1;
      }
      const double rate = static_cast<double>(files.size() * static_cast<std::size_t>(repeat)) / wall;
      if (jobs == 1) one_core = rate;
      std::printf("korvel-test: %s board, -j %u: %.1f files/s", where, jobs, rate);
      if (jobs != 1) std::printf(" (%.1fx one core's, on %u cores)", rate / one_core, cores);
      std::printf("\n");
    }
  }
  return 0;
}
