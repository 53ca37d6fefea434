#include "doc_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace docs_test {
namespace {

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Korvel's programs and image as the documentation names them, in this build.
std::string resolve(const std::string &word) {
  static const std::map<std::string, std::string> ours = {
      {"korvel-sim", KORVEL_SIM_PATH},
      {"korvel-emu", KORVEL_EMU_PATH},
      {"korvel-monitor", KORVEL_MONITOR_PATH},
      {"korvel-test", KORVEL_TEST_PATH},
      {"build/host/bin/korvel-sim", KORVEL_SIM_PATH},
      {"build/host/bin/korvel-emu", KORVEL_EMU_PATH},
      {"build/host/bin/korvel-monitor", KORVEL_MONITOR_PATH},
      {"build/host/bin/korvel-test", KORVEL_TEST_PATH},
      {"build/arm/bin/Korvel.elf", KORVEL_ELF_PATH},
      {"build/arm", KORVEL_SOURCE_DIR "/build/arm"},
  };
  const auto it = ours.find(word);
  if (it != ours.end()) return it->second;
  // The documentation's example files, in the source tree.
  if (word.rfind("docs/examples/", 0) == 0) return KORVEL_SOURCE_DIR "/" + word;
  return word;
}

std::vector<std::string> split(const std::string &text, char at) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == at) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs one pipeline; the last stage's output to out_path. Its exit status.
int run_pipeline(const Command &c, const std::filesystem::path &dir, const std::string &out_path, int timeout_s) {
  std::vector<pid_t> pids;
  int in_fd = -1;
  for (size_t i = 0; i < c.pipeline.size(); ++i) {
    const bool last = i + 1 == c.pipeline.size();
    int fds[2] = {-1, -1};
    if (!last && ::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    if (in_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (last)
      posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (c.pipeline[i].errors_too)
      posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = c.pipeline[i].argv;
    for (std::string &a : argv) a = resolve(a);
    std::vector<char *> args;
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int e = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (in_fd >= 0) ::close(in_fd);
    if (!last) {
      ::close(fds[1]);
      in_fd = fds[0];
    }
    if (e != 0) {
      if (!last) ::close(in_fd);
      for (pid_t p : pids) ::kill(p, SIGKILL);
      for (pid_t p : pids) ::waitpid(p, nullptr, 0);
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(e));
    }
    pids.push_back(pid);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  int status = -1;
  for (size_t i = 0; i < pids.size(); ++i) {
    int st = 0;
    while (::waitpid(pids[i], &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        for (size_t j = i; j < pids.size(); ++j) ::kill(pids[j], SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return status;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  for (std::string line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the final line feed
  return lines;
}

// Two lines of wall-clock output: the same words, each number within one of
// the shown one's last digit.
bool paced_line_matches(const std::string &shown, const std::string &printed) {
  static const std::regex number(R"(-?\d+(\.\d+)?)");
  const auto a = words(shown), b = words(printed);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    std::smatch ma, mb;
    const std::string skeleton_a = std::regex_replace(a[i], number, "#"), skeleton_b = std::regex_replace(b[i], number, "#");
    if (skeleton_a != skeleton_b) return false;
    auto ia = std::sregex_iterator(a[i].begin(), a[i].end(), number), ib = std::sregex_iterator(b[i].begin(), b[i].end(), number);
    for (; ia != std::sregex_iterator(); ++ia, ++ib) {
      const std::string x = ia->str(), y = ib->str();
      const size_t dot = x.find('.');
      const int decimals = dot == std::string::npos ? 0 : static_cast<int>(x.size() - dot - 1);
      if (std::fabs(std::stod(x) - std::stod(y)) > std::pow(10.0, -decimals) * 1.0001) return false;
    }
  }
  return true;
}

// A shown line against a printed one, "..." within it standing for any text.
bool line_matches(const std::string &shown, const std::string &printed) {
  const size_t gap = shown.find("...");
  if (gap == std::string::npos) return shown == printed;
  if (printed.compare(0, gap, shown, 0, gap) != 0) return false;
  const std::string rest = shown.substr(gap + 3);
  for (size_t k = gap; k <= printed.size(); ++k)
    if (line_matches(rest, printed.substr(k))) return true;
  return false;
}

bool lines_match(const std::vector<std::string> &shown, size_t i, const std::vector<std::string> &printed, size_t j,
                 bool paced) {
  if (i == shown.size()) return j == printed.size();
  if (shown[i] == "...") {
    for (size_t k = j; k <= printed.size(); ++k)
      if (lines_match(shown, i + 1, printed, k, paced)) return true;
    return false;
  }
  if (j == printed.size()) return false;
  const bool same = paced ? paced_line_matches(shown[i], printed[j]) : line_matches(shown[i], printed[j]);
  return same && lines_match(shown, i + 1, printed, j + 1, paced);
}

}  // namespace

std::vector<Command> parse_commands(const std::string &line) {
  std::string plain = line;
  for (size_t at; (at = plain.find(" 2>&1")) != std::string::npos;) plain.replace(at, 5, " ");
  if (plain.find_first_of("'\"<&`$\\") != std::string::npos)
    throw std::invalid_argument("not a plain command: " + line);
  std::vector<Command> commands;
  for (const std::string &text : split(line, ';')) {
    if (words(text).empty()) continue;
    Command c;
    std::string run = text;
    const size_t redirect = text.find(" > ");
    if (redirect != std::string::npos) {
      const auto target = words(text.substr(redirect + 3));
      if (target.size() != 1) throw std::invalid_argument("one file after '>': " + text);
      c.out_file = target[0];
      run = text.substr(0, redirect);
    }
    for (const std::string &stage : split(run, '|')) {
      Stage s{words(stage)};
      const auto joined = std::find(s.argv.begin(), s.argv.end(), "2>&1");
      if (joined != s.argv.end()) {
        if (joined + 1 != s.argv.end()) throw std::invalid_argument("2>&1 ends a stage: " + text);
        s.argv.erase(joined);
        s.errors_too = true;
      }
      if (s.argv.empty()) throw std::invalid_argument("an empty stage: " + text);
      c.pipeline.push_back(s);
    }
    commands.push_back(c);
  }
  if (commands.empty()) throw std::invalid_argument("no command");
  return commands;
}

RunResult run_commands(const std::vector<Command> &commands, const std::filesystem::path &dir, int timeout_s) {
  RunResult r;
  const std::string captured = (dir / ".output").string();
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command &c = commands[i];
    const std::string out = c.out_file.empty() ? captured : (dir / c.out_file).string();
    r.status = run_pipeline(c, dir, out, timeout_s);
    if (c.out_file.empty()) r.output += read_all(captured);
    if (i + 1 == commands.size()) break;
    if (r.status != 0) {
      r.failed = c.pipeline.front().argv.front() + " ... ended with " + std::to_string(r.status);
      return r;
    }
  }
  return r;
}

bool output_matches(const std::string &shown, const std::string &printed, bool paced) {
  return lines_match(lines_of(shown), 0, lines_of(printed), 0, paced);
}

}  // namespace docs_test
