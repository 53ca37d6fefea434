// Running many tests: each run (a test on one seed) in a process of its own,
// up to a number at a time, each under a wall-clock watchdog that ends a
// hung board; results handed back in the order the runs were listed.
// A process per run keeps runs apart: the host build's firmware has one set
// of statics per process, and a crash or hang takes only its own run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board_run.h"
#include "test_file.h"

namespace ktest {

struct Run {
  const Test *test;
  uint64_t seed;
};

struct RunResult {
  Outcome outcome;
  double wall_s = 0;  // from the process's start to its verdict
};

struct RunnerSetup {
  BoardSetup board;
  unsigned parallel = 1;
  double watchdog_s = 0;       // 0: from each test's timeout (watchdog_for)
  std::string artifacts_dir;   // empty: none
};

// The wall-clock limit of one run: a simulated board runs far faster than
// real time, a real board at real time; both get a wide margin.
double watchdog_for(const Test &test, BoardKind board);

// The folder a run's artifacts go to, inside the artifacts folder.
std::string artifact_folder(const Run &run);

// Runs them all; done(i, result) is called for each in list order.
void run_all(const std::vector<Run> &runs, const RunnerSetup &setup,
             const std::function<void(std::size_t, const RunResult &)> &done);

}  // namespace ktest
