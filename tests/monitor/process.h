// Child processes for the monitor's tests: programs started directly (no
// shell), optionally chained by a pipe, their output collected, every wait
// bounded.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace monitor_test {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, or -1
  int err = -1;  // its standard error, or -1
};

// Starts argv[0] with those arguments. in: a descriptor for its standard
// input (-1: /dev/null). capture: its standard output and error to pipes.
// out: a descriptor for its standard output instead (a terminal, say).
Child start(const std::vector<std::string> &argv, int in = -1, bool capture = true, int out = -1);

// Starts producer | consumer; returns the consumer (the producer is ended
// with it by wait_pipeline).
struct Pipeline {
  Child producer, consumer;
};
Pipeline start_pipeline(const std::vector<std::string> &producer, const std::vector<std::string> &consumer);

// Reads fd until its end or timeout_s; returns what came.
std::string read_all(int fd, double timeout_s);
// Reads fd until the text holds needle (or its end, or timeout_s).
std::string read_until(int fd, const std::string &needle, double timeout_s);

// Waits up to timeout_s for the child; kills it after that. Returns the exit
// status, or -1 if it had to be killed or died of a signal.
int wait_for(Child &c, double timeout_s);
void end_pipeline(Pipeline &p);

// The board check's table as verdict per check:
// "FAIL  period   535 ms ..." -> {"period": "FAIL"}.
std::map<std::string, std::string> verdicts(const std::string &table);

}  // namespace monitor_test
