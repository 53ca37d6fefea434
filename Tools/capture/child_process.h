// Runs a program as a child process from an argument vector (searched on
// PATH, never through a shell), handing its standard output over line by
// line and keeping the end of its standard error.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace capture {

struct ChildResult {
  bool started = false;  // false: the program could not be started (problem says why)
  int status = -1;       // exit status; -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  std::string err;       // the last 64 KiB of its standard error
  std::string problem;   // why it could not be started
  bool interrupted = false;  // ended by interrupt_children()
};

// From a signal handler (async-signal-safe): every child run_child runs, now
// or later, is ended, and run_child returns with interrupted set.
void interrupt_children();
bool children_interrupted();

// argv[0] is the program. on_line gets each line of standard output without
// its newline (a last line without one too); returning false stops reading
// and ends the child.
ChildResult run_child(const std::vector<std::string> &argv, const std::function<bool(const std::string &)> &on_line);

}  // namespace capture
