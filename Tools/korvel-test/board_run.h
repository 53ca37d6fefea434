// One test on one board: the board adapter that runs the host build, the
// emulated board or a real board on a serial port, feeds the console to the
// step engine and ends the run when the engine has its verdict or the test's
// board-time limit has passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "test_file.h"

namespace ktest {

struct BoardSetup {
  BoardKind kind = kHost;
  std::string elf;   // the emulated board's image
  std::string port;  // a real board's serial port
  int baud = 115200;
  bool artifacts = false;  // keep the console, reports and bus trace for a failure
  // An existing folder for a failed test's files written as the run ends
  // (the emulated board's VCD of the last seconds); empty: none.
  std::string artifact_folder;
};

// How much of a failed run's end the emulated board's VCD shows.
inline constexpr Nanos kVcdSeconds = 5 * sim::kNsPerS;

// A failed test's artifacts, as the run kept them.
struct Artifacts {
  std::string console;
  std::string reports_csv;
  std::string bus_trace;
};

struct Outcome {
  Verdict verdict = Verdict::Error;
  Nanos board_time = 0;  // board time when the verdict was reached
  std::vector<std::string> details;  // what a failure shows, and what was skipped
  // A board that cannot run (a bad image, a port that cannot be opened): the
  // program's exit status for it, else 0.
  int board_status = 0;
  Artifacts artifacts;
};

Outcome run_test(const Test &test, uint64_t seed, const BoardSetup &setup);

// The failure's lines as the output shows them.
std::vector<std::string> failure_details(const Failure &failure);

}  // namespace ktest
