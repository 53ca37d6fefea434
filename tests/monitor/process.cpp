#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace monitor_test {
namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

Child start(const std::vector<std::string> &argv, int in, bool capture, int out_fd) {
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  if (capture && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) return {};
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, STDIN_FILENO);
    ::dup2(out_fd >= 0 ? out_fd : capture ? out[1] : null, STDOUT_FILENO);
    ::dup2(capture ? err[1] : null, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  Child c;
  c.pid = pid;
  if (capture) {
    ::close(out[1]);
    ::close(err[1]);
    c.out = out[0];
    c.err = err[0];
  }
  return c;
}

Pipeline start_pipeline(const std::vector<std::string> &producer, const std::vector<std::string> &consumer) {
  int p[2];
  Pipeline pl;
  if (::pipe2(p, O_CLOEXEC) != 0) return pl;
  // The producer writes into the pipe; its own standard error is not needed.
  std::vector<char *> args;
  for (const std::string &a : producer) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(p[1], STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  pl.producer.pid = pid;
  ::close(p[1]);
  pl.consumer = start(consumer, p[0]);
  ::close(p[0]);
  return pl;
}

std::string read_until(int fd, const std::string &needle, double timeout_s) {
  std::string text;
  Clock::time_point t0 = Clock::now();
  char buf[4096];
  while (since(t0) < timeout_s) {
    pollfd p{fd, POLLIN, 0};
    int left_ms = static_cast<int>((timeout_s - since(t0)) * 1000) + 1;
    if (::poll(&p, 1, left_ms) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (!needle.empty() && text.find(needle) != std::string::npos) break;
  }
  return text;
}

std::string read_all(int fd, double timeout_s) { return read_until(fd, "", timeout_s); }

int wait_for(Child &c, double timeout_s) {
  if (c.pid <= 0) return -1;
  Clock::time_point t0 = Clock::now();
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(c.pid, &status, WNOHANG);
    if (done == c.pid) break;
    if (since(t0) > timeout_s) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, &status, 0);
      c.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  c.pid = -1;
  for (int *fd : {&c.out, &c.err}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void end_pipeline(Pipeline &p) {
  if (p.producer.pid > 0) ::kill(p.producer.pid, SIGTERM);
  wait_for(p.producer, 5);
  if (p.consumer.pid > 0) ::kill(p.consumer.pid, SIGTERM);
  wait_for(p.consumer, 5);
}

std::map<std::string, std::string> verdicts(const std::string &table) {
  std::map<std::string, std::string> out;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 6 || line[0] == ' ') continue;
    std::istringstream words(line);
    std::string verdict, name;
    words >> verdict >> name;
    out[name] = verdict;
  }
  return out;
}

}  // namespace monitor_test
