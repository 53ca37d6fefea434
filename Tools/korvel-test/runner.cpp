#include "runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;

// The child's result on its pipe: a line "R verdict board_ns status", then
// one "D text" line per detail (details are single lines).
std::string serialise(const Outcome &o) {
  std::string out = "R " + std::to_string(static_cast<int>(o.verdict)) + " " + std::to_string(o.board_time) + " " +
                    std::to_string(o.board_status) + "\n";
  for (std::string d : o.details) {
    for (char &c : d)
      if (c == '\n' || c == '\r') c = ' ';
    out += "D " + d + "\n";
  }
  return out;
}

bool deserialise(const std::string &text, Outcome &o) {
  std::istringstream in(text);
  std::string line;
  bool head = false;
  while (std::getline(in, line)) {
    if (line.rfind("R ", 0) == 0) {
      int verdict = 0;
      unsigned long long board = 0;
      int status = 0;
      if (std::sscanf(line.c_str() + 2, "%d %llu %d", &verdict, &board, &status) != 3) return false;
      o.verdict = static_cast<Verdict>(verdict);
      o.board_time = board;
      o.board_status = status;
      head = true;
    } else if (line.rfind("D ", 0) == 0) {
      o.details.push_back(line.substr(2));
    }
  }
  return head;
}

bool write_all(int fd, const std::string &s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// mkdir -p
bool make_folders(const std::string &path) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string slug(const std::string &s) {
  std::string out;
  for (const char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? c : '_';
  }
  return out.substr(0, 80);
}

// In the child: the failed run's files. A file that cannot be written is
// named among the details.
void write_artifacts(const Run &run, const std::string &dir, Outcome &o) {
  const std::string folder = dir + "/" + artifact_folder(run);
  if (!make_folders(folder)) {
    o.details.push_back("artifacts: cannot make " + folder + ": " + std::strerror(errno));
    return;
  }
  const std::pair<const char *, const std::string *> files[] = {
      {"console.txt", &o.artifacts.console},
      {"reports.csv", &o.artifacts.reports_csv},
      {"bus-trace.txt", &o.artifacts.bus_trace},
  };
  for (const auto &[name, text] : files) {
    const std::string path = folder + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << *text;
    out.close();
    if (!out) o.details.push_back("artifacts: cannot write " + path);
  }
  o.details.push_back("artifacts in " + folder);
}

[[noreturn]] void child(const Run &run, const RunnerSetup &setup, int fd) {
  BoardSetup board = setup.board;
  board.artifacts = !setup.artifacts_dir.empty();
  const std::string folder = setup.artifacts_dir + "/" + artifact_folder(run);
  // The folder is there for what the board writes as its run ends; a test
  // that passes leaves it empty, and it goes again.
  if (board.artifacts && make_folders(folder)) board.artifact_folder = folder;
  Outcome o = run_test(*run.test, run.seed, board);
  if (board.artifacts && (o.verdict == Verdict::Fail || o.verdict == Verdict::Error))
    write_artifacts(run, setup.artifacts_dir, o);
  else if (!board.artifact_folder.empty())
    ::rmdir(folder.c_str());
  std::fflush(nullptr);
  const bool ok = write_all(fd, serialise(o));
  ::_exit(ok ? 0 : 1);
}

struct Running {
  std::size_t index;
  int fd;
  Clock::time_point start;
  double limit_s;
  std::string buffer;
  bool killed = false;
};

}  // namespace

double watchdog_for(const Test &test, BoardKind board) {
  const double timeout_s = static_cast<double>(test.timeout) / 1e9;
  return board == kSerial ? timeout_s + 30.0 : 60.0 + timeout_s;
}

std::string artifact_folder(const Run &run) {
  std::string file = run.test->file;
  const std::size_t slash = file.rfind('/');
  if (slash != std::string::npos) file = file.substr(slash + 1);
  return slug(file) + "-" + std::to_string(run.test->index + 1) + "-" + slug(run.test->name) + "-seed" +
         std::to_string(run.seed);
}

void run_all(const std::vector<Run> &runs, const RunnerSetup &setup,
             const std::function<void(std::size_t, const RunResult &)> &done) {
  std::map<pid_t, Running> running;
  std::map<std::size_t, RunResult> finished;
  std::size_t next_start = 0, next_report = 0;
  const unsigned parallel = setup.parallel == 0 ? 1 : setup.parallel;
  std::fflush(nullptr);

  auto finish = [&](pid_t pid, Running &r, int status) {
    RunResult result;
    result.wall_s = std::chrono::duration<double>(Clock::now() - r.start).count();
    Outcome &o = result.outcome;
    if (r.killed) {
      o.verdict = Verdict::Error;
      char limit[32];
      std::snprintf(limit, sizeof limit, "%.1f", r.limit_s);
      o.details = {std::string("the board hung: the wall-clock watchdog ended it after ") + limit + " s"};
    } else if (!deserialise(r.buffer, o)) {
      o = Outcome{};
      o.verdict = Verdict::Error;
      std::string why = WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(WEXITSTATUS(status));
      o.details = {"the board's run ended without a verdict (" + why + ")"};
    }
    (void)pid;
    finished.emplace(r.index, std::move(result));
  };

  while (next_report < runs.size()) {
    while (next_start < runs.size() && running.size() < parallel) {
      int fds[2];
      if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
      const pid_t pid = ::fork();
      if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
      if (pid == 0) {
        ::close(fds[0]);
        child(runs[next_start], setup, fds[1]);
      }
      ::close(fds[1]);
      const double limit = setup.watchdog_s > 0 ? setup.watchdog_s : watchdog_for(*runs[next_start].test, setup.board.kind);
      running.emplace(pid, Running{next_start, fds[0], Clock::now(), limit, {}, false});
      ++next_start;
    }
    // Wait for output from any child, at most 50 ms, then look at the clocks.
    std::vector<pollfd> polls;
    std::vector<pid_t> pids;
    for (auto &[pid, r] : running) {
      polls.push_back(pollfd{r.fd, POLLIN, 0});
      pids.push_back(pid);
    }
    if (!polls.empty()) ::poll(polls.data(), polls.size(), 50);
    for (std::size_t i = 0; i < polls.size(); ++i) {
      Running &r = running.at(pids[i]);
      bool closed = false;
      if (polls[i].revents != 0) {
        char buf[4096];
        const ssize_t n = ::read(r.fd, buf, sizeof buf);
        if (n > 0) r.buffer.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) closed = true;
      }
      const double wall = std::chrono::duration<double>(Clock::now() - r.start).count();
      if (!closed && wall > r.limit_s) {
        ::kill(pids[i], SIGKILL);
        r.killed = true;
        closed = true;
      }
      if (closed) {
        ::close(r.fd);
        int status = 0;
        while (::waitpid(pids[i], &status, 0) < 0 && errno == EINTR) {
        }
        finish(pids[i], r, status);
        running.erase(pids[i]);
      }
    }
    while (finished.contains(next_report)) {
      done(next_report, finished.at(next_report));
      finished.erase(next_report);
      ++next_report;
    }
  }
}

}  // namespace ktest
