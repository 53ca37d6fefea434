#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace capture {
namespace {

constexpr size_t kErrKeep = 64 * 1024;
constexpr int kCheckMs = 50;  // how soon an interruption is noticed

volatile sig_atomic_t g_interrupted = 0;

// Ends the child: SIGTERM, then SIGKILL if it has not gone within a second.
void end_child(pid_t pid, int &st) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    const pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
}

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  void close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

void interrupt_children() { g_interrupted = 1; }
bool children_interrupted() { return g_interrupted != 0; }

ChildResult run_child(const std::vector<std::string> &argv, const std::function<bool(const std::string &)> &on_line) {
  ChildResult r;
  if (argv.empty()) {
    r.problem = "no program named";
    return r;
  }
  Pipe out, err;
  if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
    r.problem = std::string("cannot make a pipe: ") + std::strerror(errno);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.problem = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  if (g_interrupted != 0) {  // interrupted before it started
    int st = 0;
    end_child(pid, st);
    r.started = true;
    r.interrupted = true;
    return r;
  }
  r.started = true;
  out.close_end(1);
  err.close_end(1);

  std::string line;
  bool reading = true;
  char buf[65536];
  pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (g_interrupted != 0) {
      r.interrupted = true;
      break;
    }
    const int ready = poll(fds, 2, kCheckMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      const auto len = static_cast<size_t>(n);
      if (i == 1) {
        r.err.append(buf, len);
        if (r.err.size() > kErrKeep) r.err.erase(0, r.err.size() - kErrKeep);
        continue;
      }
      if (!reading) continue;
      for (size_t k = 0; k < len && reading; ++k) {
        if (buf[k] != '\n') {
          line += buf[k];
          continue;
        }
        reading = on_line(line);
        line.clear();
      }
      if (!reading) {
        kill(pid, SIGTERM);
        fds[0].fd = -1;
      }
    }
  }
  int st = 0;
  if (r.interrupted) {
    end_child(pid, st);
    return r;
  }
  if (reading && !line.empty()) on_line(line);
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

}  // namespace capture
