// Firmware runs for tests, each in a child process: a crash or a sanitizer
// abort inside a run fails the test that made it instead of ending the whole
// test program. (Each run already starts from the firmware's power-on state:
// the host resets its statics.)
#pragma once

#include <functional>
#include <string>

#include "host_run.h"

namespace testing_support {

// Runs body in a child process and returns the bytes it returned. Throws
// std::runtime_error if the child crashes or throws.
std::string in_child(const std::function<std::string()> &body);

struct IsolatedResult : host::RunResult {
  uint32_t core_clock_hz = 0;  // SystemCoreClock at the end
};

// host::run in a child. The options' callbacks run in the child too: their
// effects stay there (use in_child to bring back what they gather).
IsolatedResult run_isolated(const host::RunOptions &options);

// The usual run: still board, given faults, a report or time limit.
host::RunOptions options(const std::string &scenario = "still", uint64_t reports = 0, double seconds = 0,
                         uint64_t seed = 1);

}  // namespace testing_support
