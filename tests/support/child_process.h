// Programs started from tests as a user starts them, without a shell: the
// arguments go to the program as given. Every wait is bounded, and a child
// still running when its Child goes away is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string out_file;           // standard output to this file; empty: /dev/null
  std::string err_file;           // standard error likewise
  bool out_pipe = false;          // standard output to a pipe instead (Child::out_fd)
  bool in_pipe = false;           // standard input from a pipe (Child::send); else /dev/null
};

class Child {
 public:
  explicit Child(const SpawnOptions &o);  // throws std::runtime_error
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_fd_; }  // with out_pipe; -1 otherwise
  // Writes to the child's standard input (in_pipe); false once it is closed.
  bool send(const std::string &text);
  // The exit status once the child ended within timeout (killed by a signal:
  // 128 + signal); nullopt if it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::optional<int> status_;
};

// Reads what arrives on fd until it closes or timeout passes; each chunk is
// passed to on_chunk with the time it arrived.
void read_until_closed(int fd, std::chrono::milliseconds timeout,
                       const std::function<void(const std::string &, std::chrono::steady_clock::time_point)> &on_chunk);

std::string read_file(const std::string &path);
// Calls cond every 20 ms until it is true or timeout passes.
bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds timeout);
// A path of its own for this test under the test temp directory.
std::string temp_path(const std::string &suffix);

}  // namespace test_support
